#include "fakes/mqtt_peer.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <cstdlib>

#include "internal/dynlib/dynlib.h"
#include "internal/text/format.h"

namespace fakes {
namespace {

MqttPeer* peerOf(void* obj) { return static_cast<MqttPeer*>(obj); }

void onConnectCb(mosquitto*, void* obj, int rc, int, const mosquitto_property*) { peerOf(obj)->onConnected(rc); }

void onSubscribeCb(mosquitto*, void* obj, int, int, const int*, const mosquitto_property*) {
  peerOf(obj)->onSubscribed();
}

void onPublishCb(mosquitto*, void* obj, int mid, int reason, const mosquitto_property*) {
  peerOf(obj)->onPublished(mid, reason);
}

void onMessageCb(mosquitto*, void* obj, const mosquitto_message* m, const mosquitto_property*) {
  if (m != nullptr && m->topic != nullptr) peerOf(obj)->onMessage(m->topic, m->payload, m->payloadlen);
}

}  // namespace

MqttPeer::MqttPeer(Options opts) : opts_(std::move(opts)) {
  std::string rest = opts_.brokerURL.substr(opts_.brokerURL.find("://") == std::string::npos
                                                ? 0
                                                : opts_.brokerURL.find("://") + 3);
  size_t colon = rest.rfind(':');
  host_ = rest.substr(0, colon);
  port_ = colon == std::string::npos ? 1883 : std::atoi(rest.c_str() + colon + 1);
}

MqttPeer::~MqttPeer() { Stop(); }

base::Error MqttPeer::Start(std::chrono::milliseconds wait) {
  if (base::Error e = base::dynlib::Mosquitto().Load()) return e;
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
  if (host_.empty() || port_ <= 0) return base::Errorf("mqtt peer: bad broker URL %q", opts_.brokerURL);
  thread_ = std::thread([this] { run(); });
  if (!firstReady_.WaitFor(wait)) {
    return base::Errorf("mqtt peer %s: no connection to %s within %d ms", opts_.clientID, opts_.brokerURL,
                        static_cast<int>(wait.count()));
  }
  return {};
}

void MqttPeer::Stop() {
  if (stop_.exchange(true)) return;
  if (thread_.joinable()) thread_.join();
}

base::Error MqttPeer::Publish(const std::string& topic, const std::string& payload) {
  std::lock_guard<std::mutex> lk(mu_);
  if (mosq_ == nullptr || !ready_) return base::Errorf("mqtt peer %s: not connected", opts_.clientID);
  int rc = mosquitto_publish_v5(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1,
                                false, nullptr);
  if (rc != MOSQ_ERR_SUCCESS) return base::Errorf("mqtt peer publish: %s", mosquitto_strerror(rc));
  return {};
}

base::Result<int> MqttPeer::PublishAcked(const std::string& topic, const std::string& payload,
                                         std::chrono::milliseconds limit) {
  int mid = 0;
  std::uint64_t connection = 0;
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (mosq_ == nullptr || !ready_) return base::Fail(base::Errorf("mqtt peer %s: not connected", opts_.clientID));
    // The PUBACK may come before publish returns: the wait is recorded under
    // the lock the acknowledgement takes.
    std::lock_guard<std::mutex> ack(ackMu_);
    int rc = mosquitto_publish_v5(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1,
                                  false, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) return base::Fail(base::Errorf("mqtt peer publish: %s", mosquitto_strerror(rc)));
    acks_[mid] = -1;
    connection = connection_;
  }
  std::unique_lock<std::mutex> lk(ackMu_);
  bool answered = ackCv_.wait_for(lk, limit, [&] {
    auto it = acks_.find(mid);
    return connection_ != connection || (it != acks_.end() && it->second != -1);
  });
  auto it = acks_.find(mid);
  int reason = it != acks_.end() ? it->second : -1;
  if (it != acks_.end()) acks_.erase(it);
  if (!answered || reason < 0) {
    return base::Fail(base::Errorf("mqtt peer %s: no acknowledgement of %s", opts_.clientID, topic));
  }
  return reason;
}

void MqttPeer::onPublished(int mid, int reason) {
  {
    std::lock_guard<std::mutex> lk(ackMu_);
    auto it = acks_.find(mid);
    if (it == acks_.end()) return;  // a publish nobody waits for
    it->second = reason;
  }
  ackCv_.notify_all();
}

void MqttPeer::onConnected(int rc) {
  if (rc != 0) return;
  pendingSubs_ = static_cast<int>(opts_.filters.size());
  if (opts_.filters.empty()) onSubscribed();
  for (const auto& f : opts_.filters) {
    // Called on the network task while mosq_ is alive; no lock needed.
    mosquitto_subscribe_v5(mosq_, nullptr, f.c_str(), 1, 0, nullptr);
  }
}

void MqttPeer::onSubscribed() {
  if (--pendingSubs_ > 0) return;
  ready_ = true;
  firstReady_.Close();
}

void MqttPeer::onMessage(const char* topic, const void* payload, int len) {
  if (!opts_.onMessage) return;
  std::string p;
  if (payload != nullptr && len > 0) p.assign(static_cast<const char*>(payload), static_cast<size_t>(len));
  opts_.onMessage(topic, p);
}

void MqttPeer::run() {
  while (!stop_) {
    mosquitto* m = mosquitto_new(opts_.clientID.c_str(), true, this);
    if (m == nullptr) return;
    mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_int_option(m, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_threaded_set(m, true);
    mosquitto_connect_v5_callback_set(m, onConnectCb);
    mosquitto_subscribe_v5_callback_set(m, onSubscribeCb);
    mosquitto_message_v5_callback_set(m, onMessageCb);
    mosquitto_publish_v5_callback_set(m, onPublishCb);
    {
      std::lock_guard<std::mutex> lk(mu_);
      mosq_ = m;
    }
    if (mosquitto_connect_async(m, host_.c_str(), port_, 30) == MOSQ_ERR_SUCCESS) {
      while (!stop_ && mosquitto_loop(m, 100, 1) == MOSQ_ERR_SUCCESS) {
      }
    }
    ready_ = false;
    {
      std::lock_guard<std::mutex> lk(mu_);
      if (stop_) mosquitto_disconnect_v5(m, 0, nullptr);
      mosq_ = nullptr;
    }
    {
      // No acknowledgement comes on a connection that ended.
      std::lock_guard<std::mutex> lk(ackMu_);
      ++connection_;
      acks_.clear();
    }
    ackCv_.notify_all();
    if (stop_) (void)mosquitto_loop(m, 50, 1);  // let the DISCONNECT out
    mosquitto_destroy(m);
    for (auto waited = std::chrono::milliseconds(0); !stop_ && waited < opts_.retry;
         waited += std::chrono::milliseconds(20)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

}  // namespace fakes
