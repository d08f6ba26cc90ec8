// The relay client: one POST of a command line to the relay service's
// "/v1/execute", whose answer is a server-sent event stream of output chunks
// that are copied to this process's standard output and error as they
// arrive. The remote command's exit code becomes this command's result.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/net/http.h"
#include "internal/sys/io.h"
#include "internal/core/env.h"
#include "internal/relay/envelope.h"

namespace relay {

// Longest line of the event stream, without its "\n".
inline constexpr size_t kMaxSSELine = 10 * 1024 * 1024;

class Client {
 public:
  std::string RelayURL;  // base address of the relay service
  std::string APIKey;    // the profile's resolved key
  // When null, one is made by tlsconfig::NewHTTPClient with its 60 s default.
  std::shared_ptr<base::http::Transport> HTTP;
  // Where "stdout" and "stderr" chunks go; a null writer drops its chunks.
  std::shared_ptr<base::Writer> Out;
  std::shared_ptr<base::Writer> ErrOut;
  // Where debug notes go (null: none), e.g. how many repeated chunks were skipped.
  std::shared_ptr<base::Writer> Debug;
  // Whether Out is a terminal: then the remote output's control characters
  // are shown escaped; written to a file or pipe it stays exact data.
  bool OutIsTerminal = false;
  // TLS settings, clock and variables (required).
  std::shared_ptr<const core::Env> Env;

  // One relay call: sends `argv` for the terminal `terminal` and streams the
  // answer. Success when the run ended with exit code 0; a remote non-zero
  // code is an exit error with that code (type "relay"). Output written
  // before a failure stays written.
  base::Error Execute(const base::Context& ctx, const std::string& terminal,
                      const std::vector<std::string>& argv) const;
};

// Reads an event stream fed in pieces of any size, acting on each chunk as
// soon as its line is complete.
//
// Delivery is at least once: a chunk whose sequence number was already
// written (a redelivered copy) is skipped and counted; a chunk beyond the
// next expected one is a gap, and a gap is an error.
// Remote standard error is read by a person and always has its control
// characters shown escaped (line feed and tab kept); remote standard output is
// escaped only when it goes to a terminal, so data piped on stays exact.
enum class StdoutIs { Data, Terminal };

class SSEConsumer {
 public:
  // `debug`, when given, receives one note at the end if chunks were skipped.
  SSEConsumer(base::Writer* out, base::Writer* errOut, base::Writer* debug = nullptr,
              StdoutIs stdoutIs = StdoutIs::Data)
      : out_(out), err_(errOut), debug_(debug), stdoutIs_(stdoutIs) {}

  // Takes the next bytes of the body. False once reading should stop: the
  // final chunk was seen, or the stream is bad (Finish tells which).
  bool Feed(std::string_view bytes);
  // The result once the body ended (or was cut short): `readErr` is the
  // transport's failure while reading, if any.
  base::Error Finish(const base::Error& readErr);
  // Chunks skipped because their sequence number was already written.
  std::int64_t Repeated() const { return repeated_; }

 private:
  bool line(std::string_view text);
  bool chunk(std::string_view payload);
  void flush();

  base::Writer* out_;
  base::Writer* err_;
  base::Writer* debug_;
  StdoutIs stdoutIs_;
  std::string pending_;   // an incomplete line
  std::string outBuf_;    // output of the current piece, written when it ends
  base::Writer* bufFor_ = nullptr;
  Chunk chunk_;
  std::int64_t expected_ = 0;
  std::int64_t repeated_ = 0;
  std::int64_t exitCode_ = 0;
  bool final_ = false;
  base::Error err_stop_;   // a protocol failure that stopped reading
  base::Error tooLong_;    // the line reader's own failure
};

// Reads a whole body as an event stream (Feed then Finish).
base::Error consumeSSE(std::string_view body, base::Writer* out, base::Writer* errOut);

// An answer of 400 or above: message, type, exit code and hint from the
// relay's error body (the first 4096 bytes of `body`) and the status.
base::Error mapHTTPError(int status, std::string_view body);

// A failure to reach the relay: exit status 4, type "tls" for certificate
// failures, else "network"; message "<prefix>: <err>".
base::Error mapDialError(const std::string& prefix, const base::Error& err);

}  // namespace relay
