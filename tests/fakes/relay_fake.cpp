/*
 * Plays the relay for tests: the POST route records each request, asks the responder for a
 * scripted reply and streams its pieces one by one. mu_ guards the request log, the responder and
 * the two flags, and cv_ wakes streams parked at a hold, a gap or a hang. Once set, released_ and
 * stopping_ are not cleared again, so one Release() opens later holds too.
 */
#include "fakes/relay_fake.h"

#include <thread>


namespace fakes {

std::string SSEData(const relay::Chunk& c) { return "data: " + relay::Encode(c) + "\n\n"; }

// Two output entries get seq 0 and 1 and the end chunk 2; an empty output gives a single end chunk
// with seq 0.
RelayReply RelayRun(const RunOutput& output, std::int64_t exitCode, const std::string& requestID) {
  RelayReply r;
  std::int64_t seq = 0;
  for (const auto& [type, text] : output) {
    r.pieces.push_back(SSEData(relay::Chunk{.V = 1, .RequestID = requestID, .Seq = seq++, .Type = type, .Data = text}));
  }
  r.pieces.push_back(SSEData(
      relay::Chunk{.V = 1, .RequestID = requestID, .Seq = seq, .Type = "end", .Final = true, .ExitCode = exitCode}));
  return r;
}

RelayReply RelayError(int status, std::string body, std::string contentType) {
  RelayReply r;
  r.status = status;
  r.contentType = std::move(contentType);
  if (!body.empty()) r.pieces.push_back(std::move(body));
  return r;
}

RelayServer::RelayServer() : server_(std::make_unique<LoopbackServer>()) { install(); }

RelayServer::RelayServer(const std::string& certFile, const std::string& keyFile)
    : server_(std::make_unique<LoopbackServer>(certFile, keyFile)) {
  install();
}

RelayServer::~RelayServer() { Stop(); }

base::Error RelayServer::Start() {
  if (!server_->Start()) return base::Error::New("relay fake: cannot listen on 127.0.0.1");
  return {};
}

void RelayServer::Stop() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    // Set under mu_ so a stream about to wait cannot miss the wake-up, and before server_->Stop()
    // because a hanging stream does not end by itself.
    stopping_ = true;
  }
  cv_.notify_all();
  server_->Stop();
}

std::string RelayServer::BaseURL() const { return server_->URL(""); }

void RelayServer::SetResponder(RelayResponder r) {
  std::lock_guard<std::mutex> lk(mu_);
  responder_ = std::move(r);
}

void RelayServer::Release() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    released_ = true;
  }
  cv_.notify_all();
}

std::vector<RelayRequest> RelayServer::Requests() const {
  std::lock_guard<std::mutex> lk(mu_);
  return requests_;
}

bool RelayServer::waitReleased() {
  std::unique_lock<std::mutex> lk(mu_);
  cv_.wait(lk, [&] { return released_ || stopping_; });
  return !stopping_;
}

void RelayServer::install() {
  server_->server().Post(kRelayExecutePath, [this](const httplib::Request& req, httplib::Response& res) {
    RelayRequest r;
    r.authorization = req.get_header_value("Authorization");
    r.accept = req.get_header_value("Accept");
    r.contentType = req.get_header_value("Content-Type");
    r.body = req.body;
    if (auto parsed = relay::DecodeExecuteRequest(req.body)) r.parsed = std::move(*parsed);
    RelayResponder responder;
    {
      std::lock_guard<std::mutex> lk(mu_);
      requests_.push_back(r);
      // Copied so the responder runs unlocked and may itself call SetResponder(), Requests() or
      // Release().
      responder = responder_;
    }
    auto reply = std::make_shared<RelayReply>(responder ? responder(r) : RelayRun({}, 0));
    res.status = reply->status;
    // An error without a hold or hang goes out as one ordinary body, with its pieces joined and
    // gap ignored.
    if (reply->status >= 400 && !reply->hang && reply->holdAfter == std::numeric_limits<size_t>::max()) {
      std::string body;
      for (const auto& p : reply->pieces) body += p;
      res.set_content(body, reply->contentType);
      return;
    }
    // httplib runs this provider after the handler has returned, so it shares ownership of the
    // reply. Returning false breaks the stream off without its normal end.
    res.set_chunked_content_provider(reply->contentType, [this, reply](size_t, httplib::DataSink& sink) {
      for (size_t i = 0; i < reply->pieces.size(); ++i) {
        // With holdAfter 1, piece 0 goes out and piece 1 waits.
        if (i == reply->holdAfter && !waitReleased()) return false;
        if (i > 0 && reply->gap.count() > 0) {
          std::unique_lock<std::mutex> lk(mu_);
          if (cv_.wait_for(lk, reply->gap, [&] { return stopping_; })) return false;
        }
        const std::string& p = reply->pieces[i];
        if (!sink.write(p.data(), p.size())) return false;
      }
      // The loop never reaches index size(), so a hold after the last piece is handled here,
      // before the stream ends.
      if (reply->holdAfter == reply->pieces.size() && !waitReleased()) return false;
      if (reply->hang) {
        std::unique_lock<std::mutex> lk(mu_);
        cv_.wait(lk, [&] { return stopping_; });
        return false;
      }
      sink.done();
      return true;
    });
  });
}

}  // namespace fakes
