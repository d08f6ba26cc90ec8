// A test double of the broker connection: records publishes and
// subscriptions, lets the test deliver messages and losses, and can be told
// to refuse connects or subscriptions. Like a real connection, a lost one
// publishes nothing until the next Connect.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cmd/daemon/mqtt_client.h"

namespace daemon_test {

struct Published {
  std::string topic, payload;
  bool pipelined = false;  // sent without waiting for its acknowledgement
};

class FakeMQTT : public cmd::daemon::MQTTClient {
 public:
  // Errors the next Connect calls return, in order (then success).
  std::deque<base::Error> connectErrors;
  // Error of every Subscribe on this topic.
  std::map<std::string, base::Error> subscribeErrors;

  base::Error Connect(const base::Context&, const std::string& machine, const std::string& key) override {
    std::lock_guard<std::mutex> lk(mu_);
    connects_.push_back(machine + "/" + key);
    cv_.notify_all();
    if (stopped_) return base::Error::New("mqtt: transport stopped");
    if (!connectErrors.empty()) {
      base::Error e = connectErrors.front();
      connectErrors.pop_front();
      return e;
    }
    connected_ = true;
    down_ = false;
    handlers_.clear();
    return {};
  }
  void Disconnect() override {
    std::lock_guard<std::mutex> lk(mu_);
    connected_ = false;
    ++disconnects_;
  }
  base::Error Publish(const std::string& topic, const std::string& payload) override {
    return publish({topic, payload});
  }
  base::Error PublishPipelined(const std::string& topic, const std::string& payload) override {
    return publish({topic, payload, true});
  }
  // Records how many messages had been published when each flush came.
  base::Error Flush() override {
    std::lock_guard<std::mutex> lk(mu_);
    flushes_.push_back(pubs_.size());
    if (down_) return base::Error::New("mqtt publish: connection lost");
    return {};
  }
  void SetOnConnectionLost(cmd::daemon::LossCallback cb) override {
    std::lock_guard<std::mutex> lk(mu_);
    onLost_ = std::move(cb);
  }
  void StopTransport() override {
    std::lock_guard<std::mutex> lk(mu_);
    stopped_ = true;
    ++stops_;
    connected_ = false;
  }
  base::Error Subscribe(const std::string& topic, cmd::daemon::MessageHandler h) override {
    std::lock_guard<std::mutex> lk(mu_);
    subs_.push_back(topic);
    cv_.notify_all();
    if (auto it = subscribeErrors.find(topic); it != subscribeErrors.end()) return it->second;
    handlers_[topic] = std::move(h);
    return {};
  }

  // While held, every Publish waits until released.
  void HoldPublishes(bool held) {
    {
      std::lock_guard<std::mutex> lk(mu_);
      held_ = held;
    }
    cv_.notify_all();
  }

  // Delivers a message to the handler of `topic` (false when none).
  bool Deliver(const std::string& topic, const std::string& payload) {
    cmd::daemon::MessageHandler h;
    {
      std::lock_guard<std::mutex> lk(mu_);
      auto it = handlers_.find(topic);
      if (it == handlers_.end()) return false;
      h = it->second;
    }
    h(payload);
    return true;
  }
  // The connection is lost: nothing is published until the next Connect.
  void Lose(cmd::daemon::LossReason r) {
    cmd::daemon::LossCallback cb;
    {
      std::lock_guard<std::mutex> lk(mu_);
      down_ = true;
      cb = onLost_;
    }
    if (cb) cb(r);
  }
  // Down (publishes fail) or up again, without the loss callback.
  void SetDown(bool down) {
    std::lock_guard<std::mutex> lk(mu_);
    down_ = down;
  }
  // Publishes for which this returns true fail as on a lost connection.
  void RefuseWhen(std::function<bool(const Published&)> refuse) {
    std::lock_guard<std::mutex> lk(mu_);
    refuse_ = std::move(refuse);
  }
  // Every publish tried, including those that failed.
  std::vector<Published> Attempts() {
    std::lock_guard<std::mutex> lk(mu_);
    return attempts_;
  }

  std::vector<Published> Pubs() {
    std::lock_guard<std::mutex> lk(mu_);
    return pubs_;
  }
  std::vector<size_t> Flushes() {
    std::lock_guard<std::mutex> lk(mu_);
    return flushes_;
  }
  std::vector<std::string> Subs() {
    std::lock_guard<std::mutex> lk(mu_);
    return subs_;
  }
  std::vector<std::string> Connects() {
    std::lock_guard<std::mutex> lk(mu_);
    return connects_;
  }
  int Stops() {
    std::lock_guard<std::mutex> lk(mu_);
    return stops_;
  }
  int Disconnects() {
    std::lock_guard<std::mutex> lk(mu_);
    return disconnects_;
  }
  // Waits (real time) until `pred` holds.
  bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::unique_lock<std::mutex> lk(mu_);
      cv_.wait_for(lk, std::chrono::milliseconds(10));
    }
    return true;
  }

 private:
  base::Error publish(Published p) {
    std::unique_lock<std::mutex> lk(mu_);
    // Held, a publish waits as one waiting for a slow broker's acknowledgement.
    cv_.wait(lk, [&] { return !held_; });
    if (stopped_) return base::Error::New("mqtt: transport stopped");
    attempts_.push_back(p);
    if (down_ || (refuse_ && refuse_(p))) return base::Error::New("mqtt publish: connection lost");
    pubs_.push_back(std::move(p));
    cv_.notify_all();
    return {};
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool connected_ = false, stopped_ = false, held_ = false, down_ = false;
  std::function<bool(const Published&)> refuse_;
  std::vector<Published> attempts_;
  int stops_ = 0, disconnects_ = 0;
  cmd::daemon::LossCallback onLost_;
  std::map<std::string, cmd::daemon::MessageHandler> handlers_;
  std::vector<Published> pubs_;
  std::vector<size_t> flushes_;
  std::vector<std::string> subs_, connects_;
};

}  // namespace daemon_test
