#include "relay_path.h"

namespace emulator {

base::Result<std::unique_ptr<RelayPath>> StartRelayPath(const std::string& brokerURL, const std::string& apiKey) {
  auto p = std::make_unique<RelayPath>();
  p->brokerURL = brokerURL;
  if (p->brokerURL.empty()) {
    p->broker = std::make_unique<fakes::MosquittoBroker>();
    if (base::Error err = p->broker->Start()) return base::Fail(err);
    p->brokerURL = p->broker->URL();
  }
  p->relay = std::make_unique<fakes::MqttRelay>(p->brokerURL, apiKey);
  if (base::Error err = p->relay->Start()) return base::Fail(err);
  return p;
}

}  // namespace emulator
