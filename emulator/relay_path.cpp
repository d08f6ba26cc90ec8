/*
 * Brings up the remote-execution path in dependency order: the daemons' broker, then optionally a
 * second broker bridged to it, then the relay. Each step needs the URL the previous one settled.
 * The returned RelayPath owns whatever was started, and a failure at any step drops it all.
 */
#include "relay_path.h"

#include "fakes/mosquitto_bridge.h"

namespace emulator {

base::Result<std::unique_ptr<RelayPath>> StartRelayPath(const std::string& brokerURL, const std::string& apiKey,
                                                        bool twoBrokers) {
  auto p = std::make_unique<RelayPath>();
  p->brokerURL = brokerURL;
  if (p->brokerURL.empty()) {
    p->broker = std::make_unique<fakes::MosquittoBroker>();
    if (base::Error err = p->broker->Start()) return base::Fail(err);
    p->brokerURL = p->broker->URL();
  }
  p->relayBrokerURL = p->brokerURL;
  if (twoBrokers) {
    // The relay's broker dials the daemons' one, so a given broker needs no
    // bridge settings of its own.
    p->relayBroker = std::make_unique<fakes::MosquittoBroker>();
    p->relayBroker->AddConfig(fakes::BridgeConfig("plovex-bridge", fakes::BrokerHostPort(p->brokerURL)));
    if (base::Error err = p->relayBroker->Start()) return base::Fail(err);
    p->relayBrokerURL = p->relayBroker->URL();
    // Waits before the relay exists, so that its first instruction cannot be published while the
    // bridge is still down.
    if (base::Error err = fakes::WaitBridged(p->brokerURL, p->relayBrokerURL)) return base::Fail(err);
  }
  p->relay = std::make_unique<fakes::MqttRelay>(p->relayBrokerURL, apiKey);
  if (base::Error err = p->relay->Start()) return base::Fail(err);
  return p;
}

}  // namespace emulator
