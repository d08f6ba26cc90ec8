#include "internal/json/json.h"

#include <charconv>
#include <cstring>

#include "internal/text/format.h"
#include "internal/text/utf8.h"
#include "internal/text/utf8_repair.h"

namespace base {

namespace {
constexpr char kHex[] = "0123456789abcdef";

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
// Flags zero bytes / bytes below n; exact for the lowest flagged byte.
inline std::uint64_t zeroBytes(std::uint64_t v) { return (v - kOnes) & ~v & kHighs; }
inline std::uint64_t bytesBelow(std::uint64_t v, std::uint64_t n) { return (v - kOnes * n) & ~v & kHighs; }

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
    // Runs of ASCII that need no escape, eight bytes at a time.
    while (i + 8 <= s.size()) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      std::uint64_t m = zeroBytes(w ^ (kOnes * '"')) | zeroBytes(w ^ (kOnes * '\\')) | bytesBelow(w, 0x20) |
                        (w & kHighs);
      if (escapeHTML) m |= zeroBytes(w ^ (kOnes * '<')) | zeroBytes(w ^ (kOnes * '>')) | zeroBytes(w ^ (kOnes * '&'));
      if (m != 0) {
        i += static_cast<size_t>(__builtin_ctzll(m) >> 3);
        break;
      }
      i += 8;
    }
    if (i >= s.size()) break;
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
  if (sink_ != nullptr && out_.size() >= threshold_) flush();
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

void JsonWriter::Value(const Json& v) { View(NlohmannView<Json>(v)); }
void JsonWriter::Value(const OrderedJson& v) { View(NlohmannView<OrderedJson>(v)); }

void JsonWriter::StreamTo(Writer& sink, size_t threshold) {
  sink_ = &sink;
  threshold_ = threshold;
}

void JsonWriter::flush() {
  if (!sinkErr_ && !out_.empty()) sinkErr_ = sink_->Write(out_);
  out_.clear();
}

Error JsonWriter::Finish() {
  if (sink_ != nullptr) flush();
  return sinkErr_;
}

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
    // The message quotes the token it stopped in, which for a long string
    // is most of the input: keep a short piece of it.
    constexpr std::string_view kLastRead = "last read: '";
    constexpr size_t kQuoted = 40;
    if (size_t at = msg.find(kLastRead); at != std::string::npos && msg.size() - at - kLastRead.size() > kQuoted + 1) {
      size_t cut = at + kLastRead.size() + kQuoted;
      while (cut > at + kLastRead.size() && (static_cast<unsigned char>(msg[cut]) & 0xC0) == 0x80) --cut;
      msg = msg.substr(0, cut) + "...'";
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
