// The emulator's remote-execution path: a real mosquitto broker for the
// daemons (unless one is given) and the relay service that publishes
// instructions through it. With two brokers the relay gets a broker of its
// own, joined to the daemons' broker by mosquitto's bridge.
#pragma once

#include <memory>
#include <string>

#include "fakes/mosquitto_broker.h"
#include "fakes/mqtt_relay.h"

namespace emulator {

struct RelayPath {
  std::unique_ptr<fakes::MosquittoBroker> broker;       // the daemons' broker, when none was given
  std::unique_ptr<fakes::MosquittoBroker> relayBroker;  // the relay's own broker (two brokers only)
  std::unique_ptr<fakes::MqttRelay> relay;
  std::string brokerURL;       // where daemons attach
  std::string relayBrokerURL;  // where the relay publishes (brokerURL with one broker)
};

// Starts the daemons' broker (when `brokerURL` is empty), with `twoBrokers` a
// second broker for the relay that bridges to it (waiting until the bridge
// carries messages both ways), and the relay on a free port.
base::Result<std::unique_ptr<RelayPath>> StartRelayPath(const std::string& brokerURL, const std::string& apiKey,
                                                        bool twoBrokers);

}  // namespace emulator
