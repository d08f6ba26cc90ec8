// Shared pieces of the fuzz targets: a transport that answers every request
// with the fuzzer's bytes, a private temporary directory, and a check that
// stops the run with a message when a property does not hold.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "internal/net/http.h"

namespace fuzzsupport {

// Prints the failed property and aborts, so libFuzzer keeps the input.
[[noreturn]] inline void Fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "property failed: %s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

#define FUZZ_CHECK(cond, detail)                 \
  do {                                           \
    if (!(cond)) ::fuzzsupport::Fail(#cond, detail); \
  } while (0)

// Answers every request with one status and body; a streaming request gets
// its head, then the body in pieces of `piece` bytes (0: all at once).
class CannedTransport : public base::http::Transport {
 public:
  int status = 200;
  std::string body;
  size_t piece = 0;
  int calls = 0;

  base::Result<base::http::Response> RoundTrip(const base::http::Request& req) override {
    ++calls;
    base::http::Response resp;
    resp.status = status;
    resp.headers = {{"Content-Type", "application/json"}};
    if (req.onHead && !req.onHead(resp)) return base::Fail(base::http::ErrAborted());
    if (!req.onBody) {
      resp.body = body;
      return resp;
    }
    std::string_view rest = body;
    while (!rest.empty()) {
      size_t n = piece == 0 ? rest.size() : std::min(piece, rest.size());
      if (!req.onBody(rest.substr(0, n))) return base::Fail(base::http::ErrAborted());
      rest.remove_prefix(n);
    }
    return resp;
  }
};

// A directory under /tmp made once per process and removed at exit.
class ProcessTempDir {
 public:
  ProcessTempDir() {
    char tmpl[] = "/tmp/plovex-fuzz-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) Fail("mkdtemp");
    path_ = tmpl;
  }
  ~ProcessTempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

inline std::string_view AsText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace fuzzsupport

namespace fuzzsupport {

// Strict UTF-8 (no surrogates, no overlong forms, at most U+10FFFF); written
// here independently of the code under test.
inline bool ValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n;
    char32_t r;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
      r = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      r = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      r = c & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;  // truncated
    for (size_t k = 1; k <= n; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      r = (r << 6) | (cc & 0x3F);
    }
    if ((n == 2 && r < 0x800) || (n == 3 && r < 0x10000) || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

}  // namespace fuzzsupport

namespace fuzzsupport {

// Deepest nesting of brackets outside strings (an estimate for any text).
inline int NestingDepth(std::string_view s) {
  int depth = 0, deepest = 0;
  bool inString = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

// Indented output grows with the square of the depth (a 30 KB text nested
// 10,000 deep prints 200 MB, as any pretty-printer does): targets that
// indent leave such texts to the compact paths, to keep each run short.
inline constexpr int kMaxIndentedDepth = 400;

}  // namespace fuzzsupport
