#include "cmd/daemon/admission.h"

#include "internal/text/format.h"
#include "internal/text/utf8_repair.h"

namespace cmd::daemon {
namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The end of the JSON string starting at the quote at `i` (just past its
// closing quote), or npos. `escaped` tells whether it held a backslash.
std::size_t skipString(std::string_view s, std::size_t i, bool& escaped) {
  escaped = false;
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') {
      escaped = true;
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// The end of the JSON value starting at `i` (strings skipped, brackets
// counted), or npos.
std::size_t skipValue(std::string_view s, std::size_t i) {
  int depth = 0;
  bool escaped = false;
  while (i < s.size()) {
    char c = s[i];
    if (c == '"') {
      i = skipString(s, i, escaped);
      if (i == std::string_view::npos) return i;
      if (depth == 0) return i;
      continue;
    }
    if (c == '{' || c == '[') ++depth;
    if (c == '}' || c == ']') {
      if (depth == 0) return i;  // the end of the enclosing object
      if (--depth == 0) return i + 1;
    }
    if (depth == 0 && c == ',') return i;
    ++i;
  }
  return depth == 0 ? i : std::string_view::npos;
}

}  // namespace

std::string TooLargeMessage(std::size_t size) {
  return base::Format("refused: instruction of %d bytes exceeds the limit of %d bytes", size, kMaxInstructionBytes);
}

std::optional<std::string> PeekRequestID(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && blank(s[i])) ++i;
  if (i >= s.size() || s[i] != '{') return std::nullopt;
  ++i;
  while (i < s.size()) {
    while (i < s.size() && (blank(s[i]) || s[i] == ',')) ++i;
    if (i >= s.size() || s[i] != '"') return std::nullopt;
    bool keyEscaped = false;
    std::size_t keyEnd = skipString(s, i, keyEscaped);
    if (keyEnd == std::string_view::npos) return std::nullopt;
    std::string_view key = s.substr(i + 1, keyEnd - i - 2);
    i = keyEnd;
    while (i < s.size() && blank(s[i])) ++i;
    if (i >= s.size() || s[i] != ':') return std::nullopt;
    ++i;
    while (i < s.size() && blank(s[i])) ++i;
    if (!keyEscaped && key == "request_id") {
      if (i >= s.size() || s[i] != '"') return std::nullopt;
      bool escaped = false;
      std::size_t end = skipString(s, i, escaped);
      if (end == std::string_view::npos || escaped) return std::nullopt;
      return std::string(s.substr(i + 1, end - i - 2));
    }
    i = skipValue(s, i);
    if (i == std::string_view::npos) return std::nullopt;
    if (i < s.size() && s[i] == '}') return std::nullopt;
  }
  return std::nullopt;
}

base::Error CheckRequestID(std::string_view id) {
  if (id.size() > kMaxRequestIDBytes) {
    return base::Errorf("request id of %d bytes is longer than %d", id.size(), kMaxRequestIDBytes);
  }
  if (id.find_first_of("+#") != std::string_view::npos) return base::Error::New("request id holds a topic wildcard");
  if (id.find('\0') != std::string_view::npos) return base::Error::New("request id holds a NUL");
  if (!base::IsValidUtf8(id)) return base::Error::New("request id is not UTF-8");
  return {};
}

std::string ShownID(std::string_view id) {
  constexpr std::size_t kShown = 64;
  if (id.size() <= kShown) return base::Quote(id);
  std::size_t cut = kShown;
  while (cut > 0 && (static_cast<unsigned char>(id[cut]) & 0xC0) == 0x80) --cut;  // whole characters
  return base::Quote(id.substr(0, cut)) + "…";
}

}  // namespace cmd::daemon
