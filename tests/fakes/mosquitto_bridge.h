// Two real mosquitto brokers joined by mosquitto's own bridge: one broker
// dials the other and carries every "plovex/#" topic both ways at QoS 1, so a
// relay publishing on one reaches daemons attached to the other, and their
// answers come back.
#pragma once

#include <chrono>
#include <string>

#include "internal/base/error.h"

namespace fakes {

// The configuration section that makes a broker dial `remote` ("host:port")
// as the bridge `name`, with every "plovex/#" topic carried both ways.
std::string BridgeConfig(const std::string& name, const std::string& remote);

// "host:port" of an "mqtt://host:port" URL.
std::string BrokerHostPort(const std::string& url);

// Waits until a message published on each broker reaches a subscriber on the
// other (the bridge is up and subscribed on both sides); an error after `limit`.
base::Error WaitBridged(const std::string& urlA, const std::string& urlB,
                        std::chrono::milliseconds limit = std::chrono::seconds(15));

}  // namespace fakes
