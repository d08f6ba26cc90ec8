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
