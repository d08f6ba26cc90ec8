#include "fakes/mosquitto_bridge.h"

#include <atomic>

#include "fakes/mqtt_peer.h"
#include "internal/text/format.h"

namespace fakes {

std::string BridgeConfig(const std::string& name, const std::string& remote) {
  return "connection " + name + "\n" +        //
         "address " + remote + "\n" +         //
         "topic plovex/# both 1\n"            // instructions one way, chunks and wills the other
         "bridge_protocol_version mqttv50\n"  // the daemons' protocol: no echo of the bridge's own messages
         "cleansession true\n"
         "restart_timeout 1\n"  // back within a second after the other broker restarts
         "notifications false\n";
}

std::string BrokerHostPort(const std::string& url) {
  size_t p = url.find("://");
  return p == std::string::npos ? url : url.substr(p + 3);
}

base::Error WaitBridged(const std::string& urlA, const std::string& urlB, std::chrono::milliseconds limit) {
  // Each side listens for the probe the other side sends; a probe sent before
  // the bridge subscribed is lost, so both are sent again until seen.
  std::atomic<bool> reachedA{false}, reachedB{false};
  auto peer = [](const std::string& url, const std::string& id, const std::string& want, std::atomic<bool>& seen) {
    return std::make_unique<MqttPeer>(MqttPeer::Options{
        .brokerURL = url,
        .clientID = id,
        .filters = {"plovex/bridge-probe/#"},
        .onMessage = [&seen, want](const std::string& topic, const std::string&) {
          if (topic == want) seen = true;
        }});
  };
  auto a = peer(urlA, "bridge-probe-a", "plovex/bridge-probe/to-a", reachedA);
  auto b = peer(urlB, "bridge-probe-b", "plovex/bridge-probe/to-b", reachedB);
  if (base::Error e = a->Start(limit)) return e;
  if (base::Error e = b->Start(limit)) return e;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!(reachedA && reachedB)) {
    if (std::chrono::steady_clock::now() > deadline) {
      return base::Errorf("the bridge between %s and %s did not carry messages within %d ms", urlA, urlB,
                          static_cast<int>(limit.count()));
    }
    if (!reachedA) (void)b->Publish("plovex/bridge-probe/to-a", "probe");
    if (!reachedB) (void)a->Publish("plovex/bridge-probe/to-b", "probe");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {};
}

}  // namespace fakes
