/*
 * Joins HTTP requests to MQTT topics through a map of open runs keyed by request id. The execute
 * handler registers a run, publishes its instruction and gives httplib a provider that drains the
 * run's channel, while deliver fills that channel from the MQTT peer's network task. runsMu_
 * guards the map and each run's state; the shared channel pointer lets a stream read without that
 * lock. Start connects MQTT before it listens and Stop undoes this in reverse, because handlers
 * publish through mqtt_.
 */
#include "fakes/mqtt_relay.h"

#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>

#include "fakes/mqtt_peer.h"
#include "internal/text/format.h"
#include "internal/relay/envelope.h"

namespace fakes {
namespace {

// The PUBACK reason of a message that no subscription matched.
constexpr int kNoMatchingSubscribers = 16;

std::string relayError(const std::string& type, const std::string& message) {
  return base::Format(R"({"ok":false,"error":{"type":%q,"message":%q}})", type, message);
}

// The generator is shared by the server's worker threads, hence the lock. The counter keeps ids
// distinct within one relay; the random part (0 to 999999) makes a clash with another relay
// unlikely.
std::string requestID(std::uint64_t n) {
  static std::mt19937_64 rng{std::random_device{}()};
  static std::mutex mu;
  std::lock_guard<std::mutex> lk(mu);
  return base::Format("req-%d-%d", static_cast<long long>(n), static_cast<long long>(rng() % 1000000));
}

}  // namespace

MqttRelay::MqttRelay(std::string brokerURL, std::string apiKey)
    : broker_(std::move(brokerURL)), apiKey_(std::move(apiKey)) {}

// Stops while all members still exist: runs_ and runsMu_ are declared after mqtt_ and so destroyed
// before it, yet the peer's network task reaches them through deliver.
MqttRelay::~MqttRelay() { Stop(); }

size_t MqttRelay::OpenRuns() {
  std::lock_guard<std::mutex> lk(runsMu_);
  return runs_.size();
}

void MqttRelay::deliver(const std::string& topic, const std::string& payload) {
  // "plovex/<machine>/resp/<request id>" or "plovex/<machine>/session-lost".
  static constexpr std::string_view kPrefix = "plovex/";
  if (!topic.starts_with(kPrefix)) return;
  // For "plovex/T7/resp/req-1-42" the slash is at index 9, so machine is "T7", rest is
  // "/resp/req-1-42" and the id looked up is "req-1-42".
  size_t slash = topic.find('/', kPrefix.size());
  if (slash == std::string::npos) return;
  std::string machine = topic.substr(kPrefix.size(), slash - kPrefix.size());
  std::string_view rest = std::string_view(topic).substr(slash);
  if (rest == "/session-lost") {
    // Must run before runsMu_ is taken below, because endLostRuns locks that non-recursive mutex
    // itself.
    if (auto lost = relay::DecodeSessionLost(payload)) endLostRuns(machine, lost->RequestID);
    return;
  }
  static constexpr std::string_view kResp = "/resp/";
  if (!rest.starts_with(kResp)) return;
  thread_local relay::Chunk c;
  // A payload that fails to decode is still passed on to the caller, but it changes neither next
  // nor ended.
  bool decoded = !relay::DecodeChunkInto(payload, c);
  std::lock_guard<std::mutex> lk(runsMu_);
  auto it = runs_.find(std::string(rest.substr(kResp.size())));
  if (it == runs_.end() || it->second.ended) return;  // a run whose caller has gone, or that ended
  Run& run = it->second;
  if (decoded) {
    // max keeps next from going back on a repeated chunk: after Seq 5 it is 6, and another Seq 3
    // leaves it there.
    run.next = std::max(run.next, c.Seq + 1);
    run.ended = c.Final;
  }
  run.chunks->TrySend(payload);
}

void MqttRelay::endLostRuns(const std::string& machine, const std::string& requestID) {
  std::lock_guard<std::mutex> lk(runsMu_);
  for (auto& [id, run] : runs_) {
    // An ended run stays in the map until its stream is released; without this test a second loss
    // notice would queue another end.
    if (run.ended || run.machine != machine || (!requestID.empty() && id != requestID)) continue;
    // Continues the caller's numbering: after chunks 0 to 2 the note is 3 and the end 4; a run
    // without output gets 0 and 1.
    relay::Chunk note{.V = 1,
                      .RequestID = id,
                      .Seq = run.next,
                      .Type = "stderr",
                      .Data = base::Format("relay: terminal %s lost its connection during the run; the output above "
                                           "is incomplete\n",
                                           machine)};
    relay::Chunk end{.V = 1, .RequestID = id, .Seq = run.next + 1, .Type = "end", .Final = true, .ExitCode = 1};
    run.chunks->TrySend(relay::Encode(note));
    run.chunks->TrySend(relay::Encode(end));
    run.next += 2;
    run.ended = true;
  }
}

base::Error MqttRelay::Start(int port) {
  static std::atomic<int> relays{0};
  // An MQTT broker drops the older connection when a client id is used twice, so the process id
  // and a counter keep relays apart.
  mqtt_ = std::make_unique<MqttPeer>(MqttPeer::Options{
      .brokerURL = broker_,
      .clientID = base::Format("relay-emulator-%d-%d", static_cast<int>(::getpid()), ++relays),
      .filters = {"plovex/+/resp/+", "plovex/+/session-lost"},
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
      // Registered before the publish, since the first chunk can arrive before PublishAcked
      // returns and deliver drops chunks of an unknown id.
      std::lock_guard<std::mutex> lk(runsMu_);
      runs_[id] = Run{.chunks = chunks, .machine = machine};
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
    // The broker's acknowledgement says whether a daemon took the instruction.
    auto acked = mqtt_->PublishAcked("plovex/" + machine + "/cmd", relay::Encode(in));
    // No acknowledgement gives 502, reason 16 gives 503, and a reason from 0x80 up, such as 135,
    // gives 502. Reason 0 goes on to the stream.
    if (!acked || *acked == kNoMatchingSubscribers || *acked >= 0x80) {
      forget();
      if (acked && *acked == kNoMatchingSubscribers) {
        res.status = 503;
        res.set_content(relayError("offline", base::Format("terminal %s is offline: no daemon is attached to take "
                                                           "the command",
                                                           machine)),
                        "application/json");
        return;
      }
      res.status = 502;
      res.set_content(relayError("relay", acked ? base::Format("the broker refused the instruction (reason %d)", *acked)
                                                : acked.error().message()),
                      "application/json");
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
            // The text search saves a JSON decode for chunks without the marker; the decode then
            // confirms that the chunk really is final.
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
          // Runs once the response is over, however it ended. Forgetting the run first makes
          // deliver drop its later chunks; the cancel goes out unless the final chunk was written.
          forget();
          if (*finished) return;
          relay::CancelMessage cancel;
          cancel.V = 1;
          cancel.RequestID = id;
          cancel.Type = "cancel";
          (void)mqtt_->Publish("plovex/" + machine + "/cancel", relay::Encode(cancel));
        });
  });
  // Both ways of failing give -1. Binding here, not in the thread, means Port() is set and a
  // failure reported before Start returns.
  port_ = port == 0 ? server_->bind_to_any_port("127.0.0.1") : (server_->bind_to_port("127.0.0.1", port) ? port : -1);
  if (port_ <= 0) return base::Error::New("relay: cannot listen");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  return {};
}

void MqttRelay::Stop() {
  // HTTP goes first because streams that are ending may still publish a cancel through mqtt_. The
  // checks cover a Start that never ran or gave up early.
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
  if (mqtt_) mqtt_->Stop();
}

}  // namespace fakes
