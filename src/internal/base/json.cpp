#include "internal/base/json.h"

#include <charconv>

#include "internal/base/format.h"
#include "internal/base/utf8.h"
#include "internal/base/utf8_repair.h"

namespace base {

namespace {
constexpr char kHex[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, unsigned cp) {
  out += "\\u";
  out += kHex[(cp >> 12) & 15];
  out += kHex[(cp >> 8) & 15];
  out += kHex[(cp >> 4) & 15];
  out += kHex[cp & 15];
}
}  // namespace

void AppendJsonString(std::string& out, std::string_view s, bool escapeHTML) {
  out += '"';
  size_t start = 0;
  size_t i = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  while (i < s.size()) {
    unsigned char b = p[i];
    if (b < 0x80) {
      bool safe = b >= 0x20 && b != '"' && b != '\\' && !(escapeHTML && (b == '<' || b == '>' || b == '&'));
      if (safe) {
        ++i;
        continue;
      }
      out.append(s.substr(start, i - start));
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: appendUnicodeEscape(out, b);
      }
      ++i;
      start = i;
      continue;
    }
    char32_t r;
    size_t n = Utf8Decode(s, i, r);
    if (r == kReplacementChar && n == 1) {
      out.append(s.substr(start, i - start));
      out += "\\ufffd";
      ++i;
      start = i;
      continue;
    }
    if (r == 0x2028 || r == 0x2029) {
      out.append(s.substr(start, i - start));
      appendUnicodeEscape(out, static_cast<unsigned>(r));
      i += n;
      start = i;
      continue;
    }
    i += n;
  }
  out.append(s.substr(start));
  out += '"';
}

void JsonWriter::newline(size_t depth) {
  out_ += '\n';
  out_.append(depth * static_cast<size_t>(opts_.indent), ' ');
}

void JsonWriter::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (stack_.empty()) return;
  Level& l = stack_.back();
  if (l.count++ > 0) out_ += ',';
  if (opts_.indent > 0) newline(stack_.size());
}

void JsonWriter::BeginObject() {
  beforeValue();
  out_ += '{';
  stack_.push_back({true, 0});
}

void JsonWriter::BeginArray() {
  beforeValue();
  out_ += '[';
  stack_.push_back({false, 0});
}

void JsonWriter::EndObject() {
  Level l = stack_.back();
  stack_.pop_back();
  if (l.count > 0 && opts_.indent > 0) newline(stack_.size());
  out_ += '}';
}

void JsonWriter::EndArray() {
  Level l = stack_.back();
  stack_.pop_back();
  if (l.count > 0 && opts_.indent > 0) newline(stack_.size());
  out_ += ']';
}

void JsonWriter::Key(std::string_view k) {
  beforeValue();
  AppendJsonString(out_, k, opts_.escapeHTML);
  out_ += opts_.indent > 0 ? ": " : ":";
  afterKey_ = true;
}

void JsonWriter::Null() {
  beforeValue();
  out_ += "null";
}

void JsonWriter::Bool(bool b) {
  beforeValue();
  out_ += b ? "true" : "false";
}

void JsonWriter::Int(std::int64_t i) {
  beforeValue();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  out_.append(buf, r.ptr);
}

void JsonWriter::Uint(std::uint64_t u) {
  beforeValue();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, u);
  out_.append(buf, r.ptr);
}

void JsonWriter::Double(double d) {
  beforeValue();
  out_ += FormatFloatJSON(d);
}

void JsonWriter::String(std::string_view s) {
  beforeValue();
  AppendJsonString(out_, s, opts_.escapeHTML);
}

template <class J>
void JsonWriter::writeValue(const J& v) {
  switch (v.type()) {
    case nlohmann::detail::value_t::object:
      BeginObject();
      for (auto it = v.begin(); it != v.end(); ++it) {
        Key(it.key());
        writeValue(it.value());
      }
      EndObject();
      break;
    case nlohmann::detail::value_t::array:
      BeginArray();
      for (const auto& e : v) writeValue(e);
      EndArray();
      break;
    case nlohmann::detail::value_t::string:
      String(v.template get_ref<const std::string&>());
      break;
    case nlohmann::detail::value_t::boolean:
      Bool(v.template get<bool>());
      break;
    case nlohmann::detail::value_t::number_integer:
      Int(v.template get<std::int64_t>());
      break;
    case nlohmann::detail::value_t::number_unsigned:
      Uint(v.template get<std::uint64_t>());
      break;
    case nlohmann::detail::value_t::number_float:
      Double(v.template get<double>());
      break;
    default:
      Null();
  }
}

void JsonWriter::Value(const Json& v) { writeValue(v); }
void JsonWriter::Value(const OrderedJson& v) { writeValue(v); }

namespace {
// Deepest nesting of arrays/objects in the text, counted outside strings.
int nestingDepth(std::string_view text) {
  int depth = 0;
  int maxDepth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxDepth) maxDepth = depth;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return maxDepth;
}
}  // namespace

namespace {
Result<Json> parseStrict(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    std::string msg = e.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (!msg.empty() && msg[0] == '[') {
      auto close = msg.find("] ");
      if (close != std::string::npos) msg.erase(0, close + 2);
    }
    // The message quotes the bytes last read, which may stop inside a
    // character: keep it valid UTF-8.
    return Fail(Error::New(ValidUtf8(msg)));
  }
}
}  // namespace

Result<Json> ParseJson(std::string_view text) {
  if (nestingDepth(text) > kMaxJsonDepth) return Fail(Error::New("exceeded max depth"));
  auto parsed = parseStrict(text);
  if (parsed) return parsed;
  // The strict parser refuses ill-formed UTF-8 and lone surrogate escapes;
  // read them as U+FFFD and try once more. The retry's message (if it fails
  // for another reason) quotes only valid text.
  if (auto repaired = RepairJsonText(text)) return parseStrict(*repaired);
  return parsed;
}

std::string MarshalJson(const Json& v, JsonOptions opts) {
  std::string out;
  JsonWriter w(out, opts);
  w.Value(v);
  return out;
}

std::string MarshalJson(const OrderedJson& v, JsonOptions opts) {
  std::string out;
  JsonWriter w(out, opts);
  w.Value(v);
  return out;
}

}  // namespace base
