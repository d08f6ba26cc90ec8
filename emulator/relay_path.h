// The emulator's remote-execution path: a real mosquitto broker (unless one
// is given) and the relay service that publishes instructions through it.
#pragma once

#include <memory>
#include <string>

#include "fakes/mosquitto_broker.h"
#include "fakes/mqtt_relay.h"

namespace emulator {

struct RelayPath {
  std::unique_ptr<fakes::MosquittoBroker> broker;  // ours, when no broker was given
  std::unique_ptr<fakes::MqttRelay> relay;
  std::string brokerURL;
};

// Starts the broker (when `brokerURL` is empty) and the relay on a free port.
base::Result<std::unique_ptr<RelayPath>> StartRelayPath(const std::string& brokerURL, const std::string& apiKey);

}  // namespace emulator
