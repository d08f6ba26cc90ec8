/*
 * Sends a command line to a relay by HTTP POST and turns the streamed answer into local output and
 * an exit status. Client::Execute checks its settings, then routes the body by status: ErrorBody
 * collects an error answer for mapHTTPError, anything else goes to SSEConsumer. There Feed cuts
 * lines, line picks out the payload, chunk checks the sequence and fills a buffer, and flush
 * writes it. Feed takes pieces cut at any byte; Finish must follow the last one, because it
 * reports how the stream ended.
 */
#include "internal/relay/client.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "internal/text/format.h"
#include "internal/json/json.h"
#include "internal/text/utf8.h"
#include "internal/output/errors.h"
#include "internal/relay/argv.h"
#include "internal/tlsconfig/tlsconfig.h"

namespace relay {
namespace {

// Bounds both what ErrorBody collects and what mapHTTPError reads.
constexpr size_t kErrorBodyLimit = 4096;

bool asciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Surrounding white space removed; the Unicode-aware trim only when a
// non-ASCII byte sits at either end.
std::string_view trimPayload(std::string_view s, std::string& scratch) {
  while (!s.empty() && asciiSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && asciiSpace(s.back())) s.remove_suffix(1);
  // The ASCII loops have already run, so only a non-ASCII byte at an end can still belong to white
  // space. The result then lives in scratch, which must outlast the view.
  if (!s.empty() && (static_cast<unsigned char>(s.front()) >= 0x80 || static_cast<unsigned char>(s.back()) >= 0x80)) {
    scratch = base::TrimSpace(s);
    return scratch;
  }
  return s;
}

// Maps an error type to the exit status: 2 for bad input, 3 for credentials and permissions, 4 for
// an offline terminal, 5 for the rest.
int exitCodeForType(const std::string& type) {
  if (type == "validation") return 2;
  static const std::array<std::string_view, 8> kAuth = {"auth",         "unbound",           "key_expired",
                                                        "key_invalid",  "key_disabled",      "unauthorized",
                                                        "browser_permission", "capability_missing"};
  if (std::find(kAuth.begin(), kAuth.end(), type) != kAuth.end()) return 3;
  if (type == "offline") return 4;
  return 5;
}

// Goes by the wording of the message, so a transport that words certificate failures differently
// is reported as a network error.
bool isX509Error(const base::Error& err) {
  const std::string& m = err.message();
  return m.find("x509:") != std::string::npos || m.find("certificate") != std::string::npos;
}

// Collects the first bytes of an error answer.
struct ErrorBody {
  std::string text;
  bool Add(std::string_view bytes) {
    // With 4000 bytes held, a piece of 200 adds only 96. Add then returns false, which makes
    // Execute end the transfer.
    text.append(bytes.substr(0, kErrorBodyLimit - std::min(kErrorBodyLimit, text.size())));
    return text.size() < kErrorBodyLimit;
  }
};

}  // namespace

// Returns false once nothing more is wanted: after the final chunk, an error or an overlong line.
// An unfinished line waits in pending_ for the next call.
bool SSEConsumer::Feed(std::string_view bytes) {
  if (final_ || err_stop_ || tooLong_) return false;
  bool more = true;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t nl = bytes.find('\n', pos);
    if (nl == std::string_view::npos) {
      // The limit also applies to a line whose end has not arrived, so pending_ cannot grow
      // without bound.
      if (pending_.size() + (bytes.size() - pos) > kMaxSSELine) {
        tooLong_ = base::Error::New("token too long");
        more = false;
      } else {
        pending_.append(bytes.substr(pos));
      }
      break;
    }
    std::string_view text = bytes.substr(pos, nl - pos);
    pos = nl + 1;
    if (!pending_.empty()) {
      if (pending_.size() + text.size() > kMaxSSELine) {
        tooLong_ = base::Error::New("token too long");
        more = false;
        break;
      }
      pending_.append(text);
      // line reads pending_ through a view, so it is cleared only afterwards.
      more = line(pending_);
      pending_.clear();
    } else if (text.size() > kMaxSSELine) {
      tooLong_ = base::Error::New("token too long");
      more = false;
      break;
    } else {
      more = line(text);
    }
    if (!more) break;
  }
  // Runs on each way out of the loop, so output received before an error is still written.
  flush();
  return more;
}

bool SSEConsumer::line(std::string_view text) {
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  if (text.empty() || text.front() == ':') return true;  // blank line or comment
  if (!text.starts_with("data:")) return true;           // event names, ids, retry times
  std::string scratch;
  std::string_view payload = trimPayload(text.substr(5), scratch);
  // "[DONE]" does not end the stream; only a chunk marked final does.
  if (payload.empty() || payload == "[DONE]") return true;
  return chunk(payload);
}

bool SSEConsumer::chunk(std::string_view payload) {
  if (base::Error e = DecodeChunkInto(payload, chunk_)) {
    err_stop_ = output::Errorf(output::ErrType::Relay, "无效的 SSE 分块: %v", e);
    return false;
  }
  // With 3 expected, 2 is a repeat and is skipped before its type or final mark is looked at, 4 is
  // a gap and stops the stream, and so does a negative number.
  if (chunk_.Seq >= 0 && chunk_.Seq < expected_) {
    // Already written: a copy the broker delivered again.
    ++repeated_;
    return true;
  }
  if (chunk_.Seq != expected_) {
    err_stop_ = output::Errorf(output::ErrType::Relay, "SSE 分块 seq 不连续：期望 %d，收到 %d（流不完整）", expected_, chunk_.Seq);
    return false;
  }
  base::Writer* target = nullptr;
  if (chunk_.Type == "stdout") {
    target = out_;
  } else if (chunk_.Type == "stderr") {
    target = err_;
  } else if (chunk_.Type == "end") {
    // An end chunk without a code leaves exitCode_ as it was.
    if (chunk_.ExitCode) exitCode_ = *chunk_.ExitCode;
  } else {
    err_stop_ = output::Errorf(output::ErrType::Relay, "未知分块类型 %q", chunk_.Type);
    return false;
  }
  if (target != nullptr && !chunk_.Data.empty()) {
    // Output of one received piece is written together, in order, when the
    // piece is done or the other stream gets output.
    if (bufFor_ != target) flush();
    bufFor_ = target;
    outBuf_.append(chunk_.Data);
  }
  // Tested after the data is buffered, so a final chunk of type stdout or stderr still delivers
  // its output.
  if (chunk_.Final) {
    final_ = true;
    return false;
  }
  ++expected_;
  return true;
}

void SSEConsumer::flush() {
  // What reaches a person has its control characters shown rather than
  // obeyed (a relay cannot drive this terminal); output going on as data is
  // written exactly. A failed write is ignored.
  if (bufFor_ != nullptr && !outBuf_.empty()) {
    // Only stdout going on as data is exempt; stderr is escaped in either setting.
    if (bufFor_ == out_ && stdoutIs_ == StdoutIs::Data) {
      (void)bufFor_->Write(outBuf_);
    } else {
      (void)bufFor_->Write(base::EscapeControls(outBuf_, base::KeepControls::LineFeedAndTab));
    }
  }
  outBuf_.clear();
  bufFor_ = nullptr;
}

base::Error SSEConsumer::Finish(const base::Error& readErr) {
  // After a read error the rest may be half a line, so it is decoded only when the stream ended
  // cleanly.
  if (!final_ && !err_stop_ && !tooLong_ && !readErr && !pending_.empty()) {
    // The last line needs no "\n".
    std::string last = std::move(pending_);
    pending_.clear();
    // The result is not needed: line leaves its outcome in final_ and err_stop_, which are tested
    // below.
    line(last);
    flush();
  }
  if (debug_ != nullptr && repeated_ > 0) {
    (void)debug_->Write(base::Format("debug: relay: skipped %d repeated chunks (seq already written)\n", repeated_));
  }
  // A stream error comes first. After that, a final chunk outweighs a read error, since the whole
  // output had already arrived.
  if (err_stop_) return err_stop_;
  if (!final_) {
    if (tooLong_) return output::Errorf(output::ErrType::Network, "读取 SSE 失败: %v", tooLong_);
    if (readErr) return output::Errorf(output::ErrType::Network, "读取 SSE 失败: %v", readErr);
    return output::Errorf(output::ErrType::Relay, "SSE 流在无 final 分块时结束（流不完整）");
  }
  if (exitCode_ == 0) return {};
  output::ErrDetail d;
  d.Type = "relay";
  d.Message = base::Format("远端命令退出码 %d", exitCode_);
  // An exit status has 8 bits: the process ends with the code's low byte, as
  // the shell shows the remote one (-1, a child ended by a signal, is 255).
  // A code whose low byte is 0 (256, 2^32, -256) ends with 1, so the failure
  // is never hidden.
  int status = static_cast<int>(static_cast<std::uint64_t>(exitCode_) & 0xff);
  // For example, 300 ends as 44 and 512 as 1.
  if (status == 0) status = 1;
  return output::NewExitError(status, std::move(d));
}

base::Error consumeSSE(std::string_view body, base::Writer* out, base::Writer* errOut) {
  SSEConsumer c(out, errOut);
  // The whole body goes in as one piece; the result can be ignored because Finish reads the
  // consumer's state.
  c.Feed(body);
  return c.Finish({});
}

base::Error mapHTTPError(int status, std::string_view body) {
  body = body.substr(0, std::min(body.size(), kErrorBodyLimit));
  std::string type, message, hint;
  // Looks for {"error":{"type","message","hint"}}. Fields that are missing or not strings become
  // empty and get the fallbacks below.
  if (auto parsed = base::ParseJson(body); parsed && parsed->is_object()) {
    auto it = parsed->find("error");
    if (it != parsed->end() && it->is_object()) {
      auto str = [&](const char* key) {
        auto m = it->find(key);
        return m != it->end() && m->is_string() ? m->get<std::string>() : std::string();
      };
      type = str("type");
      message = str("message");
      hint = str("hint");
    }
  }
  // A body of another shape, or JSON cut off by the limit, is shown as its own text; an empty one
  // gives way to the status number.
  if (message.empty()) message = base::TrimSpace(body);
  if (message.empty()) message = base::Format("Relay 返回 HTTP %d", status);
  if (type.empty()) type = "relay";
  int code = exitCodeForType(type);
  // From here the status refines the type's code, and later rules win: 400 changes only the
  // default 5, 401 and 403 force 3, and the gateway statuses force 4 whatever the type says.
  if (status == 400 && code == 5) code = 2;
  if (status == 401 || status == 403) {
    code = 3;
    if (type == "relay") type = "auth";
  }
  if (status == 502 || status == 503 || status == 504) code = 4;
  output::ErrDetail d;
  d.Type = std::move(type);
  d.Message = std::move(message);
  d.Hint = std::move(hint);
  return output::NewExitError(code, std::move(d));
}

base::Error mapDialError(const std::string& prefix, const base::Error& err) {
  return output::Errorf(isX509Error(err) ? output::ErrType::Tls : output::ErrType::Network, "%s: %v", prefix, err);
}

base::Error Client::Execute(const base::Context& ctx, const std::string& terminal,
                            const std::vector<std::string>& argv) const {
  if (RelayURL.empty()) return output::ErrValidation("未配置 Relay URL（relayUrl），无法使用 --terminal");
  if (APIKey.empty()) return output::Errorf(output::ErrType::Auth, "apiKey 未配置，请先执行 plovex-cli config init");
  if (terminal.empty()) return output::ErrValidation("--terminal 需要终端识别码，或在 config 中记住默认终端");
  PLX_TRY(ValidateInstructionArgv(argv));

  const std::string body = Encode(ExecuteRequest{terminal, argv});

  // Comes before the request is built, so the key is not sent to an address this check refuses.
  PLX_TRY(tlsconfig::CheckRelayURL(*Env, RelayURL));
  // A transport set on the client is used as it is; otherwise one is made for this call.
  std::shared_ptr<base::http::Transport> http = HTTP;
  if (!http) {
    auto made = tlsconfig::NewHTTPClient(*Env, std::chrono::milliseconds(0));
    if (!made) return made.error();
    http = *made;
  }

  std::string base = RelayURL;
  while (!base.empty() && base.back() == '/') base.pop_back();
  base::http::Request req;
  req.method = "POST";
  req.url = base + "/v1/execute";
  req.headers = {{"Authorization", "Bearer " + APIKey},
                 {"Content-Type", "application/json"},
                 {"Accept", "text/event-stream"}};
  req.body = body;
  req.ctx = ctx;

  SSEConsumer consumer(Out.get(), ErrOut.get(), Debug.get(), OutIsTerminal ? StdoutIs::Terminal : StdoutIs::Data);
  ErrorBody errBody;
  int status = 0;
  bool stopped = false;  // we ended the transfer ourselves
  // The status must be known before the first body bytes, because onBody chooses their destination
  // by it.
  req.onHead = [&](const base::http::Response& head) {
    status = head.status;
    return true;
  };
  req.onBody = [&](std::string_view bytes) {
    bool more = status >= 400 ? errBody.Add(bytes) : consumer.Feed(bytes);
    // Records that the callback itself asked for the end, so the abort that follows can be told
    // from a real failure.
    if (!more) stopped = true;
    return more;
  };

  auto resp = http->RoundTrip(req);
  base::Error readErr;
  // An abort after our own stop is the normal end. Any other failure without a status means no
  // answer came; with one, the stream broke off and Finish decides whether that matters.
  if (!resp && !(stopped && resp.error().Is(base::http::ErrAborted()))) {
    if (status == 0) return mapDialError("连接 Relay 失败", resp.error());
    readErr = resp.error();
  }
  // A read error is not reported here: the refusal is built from the part of the body that
  // arrived.
  if (status >= 400) return mapHTTPError(status, errBody.text);
  return consumer.Finish(readErr);
}

}  // namespace relay
