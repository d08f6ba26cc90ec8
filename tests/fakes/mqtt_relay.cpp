#include "fakes/mqtt_relay.h"

#include <httplib.h>

#include <chrono>
#include <random>

#include "cmd/daemon/mqtt_client.h"
#include "internal/base/channel.h"
#include "internal/base/format.h"
#include "internal/relay/envelope.h"

namespace fakes {
namespace {

std::string relayError(const std::string& type, const std::string& message) {
  return base::Format(R"({"ok":false,"error":{"type":%q,"message":%q}})", type, message);
}

std::string requestID(std::uint64_t n) {
  static std::mt19937_64 rng{std::random_device{}()};
  return base::Format("req-%d-%d", static_cast<long long>(n), static_cast<long long>(rng() % 1000000));
}

}  // namespace

MqttRelay::MqttRelay(std::string brokerURL, std::string apiKey)
    : broker_(std::move(brokerURL)), apiKey_(std::move(apiKey)) {}

MqttRelay::~MqttRelay() { Stop(); }

base::Error MqttRelay::Start(int port) {
  mqtt_ = std::make_shared<cmd::daemon::MqttClient>(broker_, nullptr);
  if (base::Error err = mqtt_->Connect(base::Context::Background(), "relay-emulator", apiKey_)) return err;
  server_ = std::make_unique<httplib::Server>();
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
    auto chunks = std::make_shared<base::Channel<std::string>>(1 << 20);
    if (base::Error err = mqtt_->Subscribe("plovex/" + machine + "/resp/" + id,
                                           [chunks](const std::string& p) { chunks->TrySend(p); })) {
      res.status = 502;
      res.set_content(relayError("relay", err.message()), "application/json");
      return;
    }
    relay::Instruction in;
    in.V = 1;
    in.RequestID = id;
    in.MachineCode = machine;
    in.Argv = body->Argv;
    in.Ts = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
    if (base::Error err = mqtt_->Publish("plovex/" + machine + "/cmd", relay::Encode(in))) {
      res.status = 502;
      res.set_content(relayError("relay", err.message()), "application/json");
      return;
    }
    auto mqtt = mqtt_;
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
          std::string event = "data: " + *p + "\n\n";
          if (!sink.write(event.data(), event.size())) return false;
          auto c = relay::DecodeChunk(*p);
          if (c && c->Final) {
            *finished = true;
            sink.done();
          }
          return true;
        },
        [mqtt, machine, id, finished](bool) {
          if (*finished) return;
          relay::CancelMessage cancel;
          cancel.V = 1;
          cancel.RequestID = id;
          cancel.Type = "cancel";
          (void)mqtt->Publish("plovex/" + machine + "/cancel", relay::Encode(cancel));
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
  if (mqtt_) mqtt_->StopTransport();
}

}  // namespace fakes
