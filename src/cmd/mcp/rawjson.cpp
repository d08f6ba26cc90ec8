// Raw JSON texts of request members: an id goes back exactly as the client
// wrote it (only compacted), and a captured envelope's data keeps its bytes.
#include "cmd/mcp/mcp.h"

namespace cmd::mcp {
namespace {

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t skipSpace(std::string_view s, size_t i) {
  while (i < s.size() && isJsonSpace(s[i])) ++i;
  return i;
}

// s[i] is the opening quote; returns the position after the closing one.
size_t skipString(std::string_view s, size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return s.size();
}

// Returns the position after the value that starts at s[i].
size_t skipValue(std::string_view s, size_t i) {
  if (i >= s.size()) return i;
  if (s[i] == '"') return skipString(s, i);
  if (s[i] == '{' || s[i] == '[') {
    int depth = 0;
    while (i < s.size()) {
      char c = s[i];
      if (c == '"') {
        i = skipString(s, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return i;
  }
  // A number or a literal: up to the next delimiter.
  while (i < s.size() && !isJsonSpace(s[i]) && s[i] != ',' && s[i] != '}' && s[i] != ']') ++i;
  return i;
}

constexpr size_t kBad = std::string_view::npos;

// s[i] is the opening quote; the position after the closing one, or kBad
// for a string the grammar refuses (a raw control character, a bad escape).
size_t scanString(std::string_view s, size_t i) {
  auto isHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  for (++i; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"') return i + 1;
    if (c < 0x20) return kBad;
    if (c != '\\') continue;
    if (++i >= s.size()) return kBad;
    if (std::string_view("\"\\/bfnrt").find(s[i]) != std::string_view::npos) continue;
    if (s[i] != 'u' || i + 4 >= s.size()) return kBad;
    for (size_t k = 1; k <= 4; ++k) {
      if (!isHex(s[i + k])) return kBad;
    }
    i += 4;
  }
  return kBad;
}

// The position after the number that starts at s[i], or kBad.
size_t scanNumber(std::string_view s, size_t i) {
  auto digits = [&](size_t from) {
    size_t j = from;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
    return j;
  };
  if (i < s.size() && s[i] == '-') ++i;
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else {
    size_t end = digits(i);
    if (end == i) return kBad;
    i = end;
  }
  if (i < s.size() && s[i] == '.') {
    size_t end = digits(i + 1);
    if (end == i + 1) return kBad;
    i = end;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t end = digits(i);
    if (end == i) return kBad;
    i = end;
  }
  return i;
}

// The position after the scalar that starts at s[i], or kBad.
size_t scanScalar(std::string_view s, size_t i) {
  if (i >= s.size()) return kBad;
  if (s[i] == '"') return scanString(s, i);
  if (s[i] == '-' || (s[i] >= '0' && s[i] <= '9')) return scanNumber(s, i);
  for (std::string_view word : {"true", "false", "null"}) {
    if (s.substr(i, word.size()) == word) return i + word.size();
  }
  return kBad;
}

// s[i] should open an object member ("key":); the position of its value, or kBad.
size_t scanKey(std::string_view s, size_t i) {
  if (i >= s.size() || s[i] != '"') return kBad;
  i = scanString(s, i);
  if (i == kBad) return kBad;
  i = skipSpace(s, i);
  if (i >= s.size() || s[i] != ':') return kBad;
  return skipSpace(s, i + 1);
}

std::string decodeKey(std::string_view raw) {
  if (raw.find('\\') == std::string_view::npos) return std::string(raw.substr(1, raw.size() - 2));
  auto parsed = base::ParseJson(raw);
  return parsed && parsed->is_string() ? parsed->get<std::string>() : std::string();
}

}  // namespace

std::string compactJson(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (size_t i = 0; i < json.size();) {
    if (json[i] == '"') {
      size_t end = skipString(json, i);
      out.append(json.substr(i, end - i));
      i = end;
    } else {
      if (!isJsonSpace(json[i])) out.push_back(json[i]);
      ++i;
    }
  }
  return out;
}

bool validJson(std::string_view s) {
  std::vector<char> open;  // the closing bracket of each container still open
  size_t i = skipSpace(s, 0);
  for (;;) {
    // A value starts at s[i].
    if (i < s.size() && (s[i] == '{' || s[i] == '[')) {
      if (open.size() >= static_cast<size_t>(base::kMaxJsonDepth)) return false;
      const bool object = s[i] == '{';
      open.push_back(object ? '}' : ']');
      i = skipSpace(s, i + 1);
      if (i < s.size() && s[i] == open.back()) {
        ++i;
        open.pop_back();
      } else {
        if (object && (i = scanKey(s, i)) == kBad) return false;
        continue;
      }
    } else if ((i = scanScalar(s, i)) == kBad) {
      return false;
    }
    // A value ended before s[i]: close containers, or go on to the next element.
    for (;;) {
      i = skipSpace(s, i);
      if (open.empty()) return i == s.size();
      if (i >= s.size()) return false;
      if (s[i] == open.back()) {
        ++i;
        open.pop_back();
        continue;
      }
      if (s[i] != ',') return false;
      i = skipSpace(s, i + 1);
      if (open.back() == '}' && (i = scanKey(s, i)) == kBad) return false;
      break;
    }
  }
}

std::vector<std::pair<std::string, std::string_view>> rawMembers(std::string_view object) {
  std::vector<std::pair<std::string, std::string_view>> members;
  size_t i = skipSpace(object, 0);
  if (i >= object.size() || object[i] != '{') return members;
  i = skipSpace(object, i + 1);
  while (i < object.size() && object[i] == '"') {
    size_t keyEnd = skipString(object, i);
    std::string key = decodeKey(object.substr(i, keyEnd - i));
    i = skipSpace(object, keyEnd);
    if (i >= object.size() || object[i] != ':') break;
    i = skipSpace(object, i + 1);
    size_t valueEnd = skipValue(object, i);
    members.emplace_back(std::move(key), object.substr(i, valueEnd - i));
    i = skipSpace(object, valueEnd);
    if (i < object.size() && object[i] == ',') i = skipSpace(object, i + 1);
  }
  return members;
}

}  // namespace cmd::mcp
