// jq filtering through libjq.
//
// libjq 1.6 aborts the process on some expressions (assertions in slicing and
// date conversion, memory exhaustion on huge indices). So that no expression
// can take the program down, the engine runs in a forked child that sends its
// results back over a pipe; the parent parses and writes them. A child that
// dies becomes an ordinary "jq error".
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" {  // jq.h of 1.6 has no C++ guard
#include <jq.h>
}

#include "internal/base/dynlib/dynlib.h"
#include "internal/base/format.h"
#include "internal/base/process.h"
#include "internal/output/envelope.h"
#include "internal/output/format.h"

namespace output {

namespace {

// Frames the child sends: one tag byte, an 8-byte length, the payload.
enum : char {
  kResult = 'R',         // one result as jq's compact JSON text
  kRunError = 'E',       // a failing result: the cause's message
  kCompileError = 'C',   // the expression did not compile: the messages
  kDone = 'D',           // results exhausted (or halted without error)
};

bool writeAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t k = ::write(fd, p, n);
    if (k < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

bool readAll(int fd, char* p, std::size_t n) {
  while (n > 0) {
    ssize_t k = ::read(fd, p, n);
    if (k < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (k == 0) return false;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

// ---- child side ----

class FrameSink {
 public:
  explicit FrameSink(int fd) : fd_(fd) {}
  void Send(char tag, std::string_view payload) {
    buf_ += tag;
    std::uint64_t n = payload.size();
    buf_.append(reinterpret_cast<const char*>(&n), sizeof n);
    buf_.append(payload);
    if (buf_.size() >= 64 * 1024) Flush();
  }
  void Flush() {
    if (!writeAll(fd_, buf_.data(), buf_.size())) ::_exit(3);
    buf_.clear();
  }

 private:
  int fd_;
  std::string buf_;
};

// jq's text for a message value: strings as they are, anything else as JSON.
// The bytes of a jv string (which may hold NUL); consumes it.
std::string takeString(jv s) {
  std::string out(jv_string_value(s), static_cast<std::size_t>(jv_string_length_bytes(jv_copy(s))));
  jv_free(s);
  return out;
}

// jq's text for a message value: strings as they are, anything else as JSON.
std::string messageText(jv msg) {
  if (jv_get_kind(msg) == JV_KIND_STRING) return takeString(msg);
  return takeString(jv_dump_string(msg, 0));
}

void collectCompileError(void* data, jv msg) {
  auto* out = static_cast<std::vector<std::string>*>(data);
  std::string text = messageText(msg);
  constexpr std::string_view kPrefix = "jq: error: ";
  if (text.starts_with(kPrefix)) {
    text.erase(0, kPrefix.size());
  } else if (text.starts_with("jq: ") && text.find(" compile error") != std::string::npos) {
    return;  // the closing "jq: N compile errors" summary
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
  out->push_back(std::move(text));
}

void printDebug(void*, jv msg) {
  // Like the jq command: ["DEBUG:",value] on the error stream.
  jv line = jv_array_append(jv_array_append(jv_array(), jv_string("DEBUG:")), msg);
  std::string text = takeString(jv_dump_string(line, 0)) + "\n";
  (void)writeAll(STDERR_FILENO, text.data(), text.size());
}

jv noInput(jq_state*, void*) { return jv_invalid(); }

void outOfMemory(void*) {
  // libjq aborts right after this returns; only the child goes down.
}

[[noreturn]] void runChild(int fd, const std::string& input, const std::string& expression) {
  FrameSink sink(fd);
  jq_state* jq = jq_init();
  if (jq == nullptr) {
    sink.Send(kCompileError, "cannot start the jq engine");
    sink.Flush();
    ::_exit(0);
  }
  jq_set_nomem_handler(jq, outOfMemory, nullptr);
  jq_set_input_cb(jq, noInput, nullptr);
  jq_set_debug_cb(jq, printDebug, nullptr);
  std::vector<std::string> compileErrors;
  jq_set_error_cb(jq, collectCompileError, &compileErrors);
  // No module search path: `import` fails cleanly instead of tripping an assertion.
  jq_set_attr(jq, jv_string("JQ_LIBRARY_PATH"), jv_array());

  if (!jq_compile_args(jq, expression.c_str(), jv_object())) {
    std::string msg;
    for (const auto& e : compileErrors) {
      if (!msg.empty()) msg += '\n';
      msg += e;
    }
    sink.Send(kCompileError, msg.empty() ? std::string("compile failed") : msg);
    sink.Flush();
    ::_exit(0);
  }

  jq_start(jq, jv_parse_sized(input.data(), static_cast<int>(input.size())), 0);
  for (;;) {
    jv r = jq_next(jq);
    if (jv_is_valid(r)) {
      sink.Send(kResult, takeString(jv_dump_string(r, 0)));
      continue;
    }
    if (jq_halted(jq)) {
      jv_free(r);
      jv code = jq_get_exit_code(jq);
      bool failed = jv_is_valid(code) && !(jv_get_kind(code) == JV_KIND_NUMBER && jv_number_value(code) == 0);
      jv_free(code);
      jv msg = jq_get_error_message(jq);
      if (failed) {
        sink.Send(kRunError, jv_is_valid(msg) ? messageText(msg) : "halted");
      } else {
        jv_free(msg);
        sink.Send(kDone, "");
      }
      break;
    }
    if (jv_invalid_has_msg(jv_copy(r))) {
      sink.Send(kRunError, messageText(jv_invalid_get_msg(r)));
      break;
    }
    jv_free(r);
    sink.Send(kDone, "");
    break;
  }
  sink.Flush();
  ::_exit(0);
}

// ---- parent side ----

base::Error childFailure(const base::process::ExitStatus& status) {
  if (status.signal != 0) {
    return base::Errorf("jq error: %w", base::Errorf("the jq engine stopped on signal %d", status.signal));
  }
  return base::Errorf("jq error: %w", base::Error::New("the jq engine stopped unexpectedly"));
}

}  // namespace

base::Error FilterJQ(base::Writer& w, const base::Json& v, std::string_view expression) {
  // jq parses our compact text itself, so integers stay as exact as jq keeps them.
  std::string input = base::MarshalJson(v, base::JsonOptions{.indent = 0, .escapeHTML = false});
  std::string expr(expression);
  if (expr.find('\0') != std::string::npos) {
    return base::Errorf("invalid jq expression: %w", base::Error::New("expression contains a NUL byte"));
  }

  // Loaded here, before the fork: the child never calls the dynamic loader.
  if (base::Error e = base::dynlib::Jq().Load()) return base::Errorf("jq error: %w", e);
  auto child = base::process::ForkCall([&](int fd) -> int { runChild(fd, input, expr); });
  if (!child) return base::Errorf("jq error: %w", child.error());
  base::process::Process& proc = **child;
  const int in = proc.StdoutFd();

  base::Error result;
  bool finished = false;
  std::string payload;
  for (;;) {
    char header[1 + sizeof(std::uint64_t)];
    if (!readAll(in, header, sizeof header)) break;
    std::uint64_t n;
    std::memcpy(&n, header + 1, sizeof n);
    payload.resize(n);
    if (n > 0 && !readAll(in, payload.data(), n)) break;
    char tag = header[0];
    if (tag == kResult) {
      base::Json value = base::Json::parse(payload, nullptr, false);
      if (value.is_discarded()) {
        result = base::Errorf("jq error: %w", base::Error::New("unreadable result from the jq engine"));
        break;
      }
      if (base::Error err = w.Write(EncodeJSON(value))) {
        result = err;
        break;
      }
      continue;
    }
    finished = true;
    if (tag == kRunError) {
      result = base::Errorf("jq error: %w", base::Error::New(payload));
    } else if (tag == kCompileError) {
      result = base::Errorf("invalid jq expression: %w", base::Error::New(payload));
    }
    break;
  }
  proc.CloseStdout();

  if (result && !finished) proc.Kill(SIGKILL);  // a write failed: stop the engine
  auto status = proc.Wait();
  if (!result && !finished) return childFailure(status ? *status : base::process::ExitStatus{});
  return result;
}

}  // namespace output
