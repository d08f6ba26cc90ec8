#include "fakes/mqtt_relay.h"

#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <random>

#include "fakes/mqtt_peer.h"
#include "internal/text/format.h"
#include "internal/relay/envelope.h"

namespace fakes {
namespace {

std::string relayError(const std::string& type, const std::string& message) {
  return base::Format(R"({"ok":false,"error":{"type":%q,"message":%q}})", type, message);
}

std::string requestID(std::uint64_t n) {
  static std::mt19937_64 rng{std::random_device{}()};
  static std::mutex mu;
  std::lock_guard<std::mutex> lk(mu);
  return base::Format("req-%d-%d", static_cast<long long>(n), static_cast<long long>(rng() % 1000000));
}

}  // namespace

MqttRelay::MqttRelay(std::string brokerURL, std::string apiKey)
    : broker_(std::move(brokerURL)), apiKey_(std::move(apiKey)) {}

MqttRelay::~MqttRelay() { Stop(); }

size_t MqttRelay::OpenRuns() {
  std::lock_guard<std::mutex> lk(runsMu_);
  return runs_.size();
}

void MqttRelay::deliver(const std::string& topic, const std::string& payload) {
  size_t at = topic.rfind("/resp/");
  if (at == std::string::npos) return;
  std::shared_ptr<Chunks> chunks;
  {
    std::lock_guard<std::mutex> lk(runsMu_);
    auto it = runs_.find(topic.substr(at + 6));
    if (it == runs_.end()) return;  // a run whose caller has gone
    chunks = it->second;
  }
  chunks->TrySend(payload);
}

base::Error MqttRelay::Start(int port) {
  static std::atomic<int> relays{0};
  mqtt_ = std::make_unique<MqttPeer>(MqttPeer::Options{
      .brokerURL = broker_,
      .clientID = base::Format("relay-emulator-%d-%d", static_cast<int>(::getpid()), ++relays),
      .filters = {"plovex/+/resp/+"},
      .onMessage = [this](const std::string& t, const std::string& p) { deliver(t, p); }});
  if (base::Error err = mqtt_->Start()) return err;
  server_ = std::make_unique<httplib::Server>();
  server_->new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  server_->Post("/v1/execute", [this](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Authorization") != "Bearer " + apiKey_) {
      res.status = 401;
      res.set_content(relayError("auth", "invalid api key"), "application/json");
      return;
    }
    auto body = relay::DecodeExecuteRequest(req.body);
    if (!body || body->MachineCode.empty() || body->Argv.empty()) {
      res.status = 400;
      res.set_content(relayError("validation", "machine_code and argv are required"), "application/json");
      return;
    }
    std::string machine = body->MachineCode;
    std::string id = requestID(++next_);
    auto chunks = std::make_shared<Chunks>(1 << 20);
    {
      std::lock_guard<std::mutex> lk(runsMu_);
      runs_[id] = chunks;
    }
    auto forget = [this, id] {
      std::lock_guard<std::mutex> lk(runsMu_);
      runs_.erase(id);
    };
    relay::Instruction in;
    in.V = 1;
    in.RequestID = id;
    in.MachineCode = machine;
    in.Argv = body->Argv;
    in.Ts = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
    if (base::Error err = mqtt_->Publish("plovex/" + machine + "/cmd", relay::Encode(in))) {
      forget();
      res.status = 502;
      res.set_content(relayError("relay", err.message()), "application/json");
      return;
    }
    auto finished = std::make_shared<std::atomic<bool>>(false);
    res.set_chunked_content_provider(
        "text/event-stream",
        [chunks, finished](size_t, httplib::DataSink& sink) {
          auto p = chunks->RecvFor(std::chrono::milliseconds(200));
          if (!p) {
            // A comment line keeps the stream alive and finds a client that left.
            std::string ping = ": ping\n\n";
            return sink.write(ping.data(), ping.size());
          }
          // The chunks already waiting go out in one write (a busy run sends
          // thousands a second); the final one ends the stream.
          std::string events;
          bool last = false;
          while (p) {
            events += "data: " + *p + "\n\n";
            if (p->find("\"final\":true") != std::string::npos) {
              auto c = relay::DecodeChunk(*p);
              last = c && c->Final;
            }
            if (last || events.size() >= 64 * 1024) break;
            p = chunks->TryRecv();
          }
          if (!sink.write(events.data(), events.size())) return false;
          if (last) {
            *finished = true;
            sink.done();
          }
          return true;
        },
        [this, machine, id, finished, forget](bool) {
          forget();
          if (*finished) return;
          relay::CancelMessage cancel;
          cancel.V = 1;
          cancel.RequestID = id;
          cancel.Type = "cancel";
          (void)mqtt_->Publish("plovex/" + machine + "/cancel", relay::Encode(cancel));
        });
  });
  port_ = port == 0 ? server_->bind_to_any_port("127.0.0.1") : (server_->bind_to_port("127.0.0.1", port) ? port : -1);
  if (port_ <= 0) return base::Error::New("relay: cannot listen");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  return {};
}

void MqttRelay::Stop() {
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
  if (mqtt_) mqtt_->Stop();
}

}  // namespace fakes
