#include "internal/json/jsondoc.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include <simdjson.h>

#include "internal/sys/bigblock.h"
#include "internal/text/utf8.h"
#include "internal/text/utf8_repair.h"

namespace base {

// ---- PaddedBuffer ----

PaddedBuffer::PaddedBuffer(std::string_view text) {
  Reserve(text.size());
  Append(text);
}

PaddedBuffer::~PaddedBuffer() { BlockFree(p_, cap_ + kPadding); }

PaddedBuffer::PaddedBuffer(PaddedBuffer&& o) noexcept : p_(o.p_), size_(o.size_), cap_(o.cap_) {
  o.p_ = nullptr;
  o.size_ = o.cap_ = 0;
}

PaddedBuffer& PaddedBuffer::operator=(PaddedBuffer&& o) noexcept {
  if (this != &o) {
    BlockFree(p_, cap_ + kPadding);
    p_ = o.p_;
    size_ = o.size_;
    cap_ = o.cap_;
    o.p_ = nullptr;
    o.size_ = o.cap_ = 0;
  }
  return *this;
}

void PaddedBuffer::grow(std::size_t need) {
  std::size_t cap = std::max<std::size_t>(need, 4096);
  void* p = BlockRealloc(p_, cap_ + kPadding, cap + kPadding);
  if (p == nullptr) throw std::bad_alloc();
  p_ = static_cast<char*>(p);
  cap_ = cap;
  std::memset(p_ + size_, 0, kPadding);
}

void PaddedBuffer::Reserve(std::size_t n) {
  if (n > cap_) grow(n);
}

void PaddedBuffer::Append(std::string_view chunk) {
  if (size_ + chunk.size() > cap_) grow(std::max(size_ + chunk.size(), cap_ + cap_ / 2));
  if (chunk.empty()) return;
  std::memcpy(p_ + size_, chunk.data(), chunk.size());
  size_ += chunk.size();
  std::memset(p_ + size_, 0, kPadding);  // the parser reads past the end
}

// ---- JsonRef ----

std::int64_t JsonRef::int64() const {
  std::string_view t = str();
  std::int64_t v = 0;
  std::from_chars(t.data(), t.data() + t.size(), v);
  return v;
}

std::uint64_t JsonRef::uint64() const {
  std::string_view t = str();
  std::uint64_t v = 0;
  std::from_chars(t.data(), t.data() + t.size(), v);
  return v;
}

double JsonRef::dbl() const {
  std::string_view t = str();
  double v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (r.ec == std::errc::result_out_of_range) v = std::strtod(std::string(t).c_str(), nullptr);  // underflow: 0
  return v;
}

std::size_t JsonRef::size() const {
  if (record_ && added_ != nullptr) {
    if (kind() != JsonKind::Object) return plain().size();
    std::size_t n = 0;
    forEachMember([&](std::string_view, const JsonRef&) { ++n; });
    return n;
  }
  if (parts_) {
    std::size_t n = 0;
    for (const JsonRef& p : *parts_) {
      if (p.kind() == JsonKind::Array) n += p.size();
    }
    return n;
  }
  return JsonDoc::size(doc_->node(node_));
}

JsonRef JsonRef::first() const {
  if (added_ != nullptr && !record_) {
    JsonRef e = plain().first();
    e.added_ = added_;
    e.record_ = true;
    return e;
  }
  if (parts_) {
    for (const JsonRef& p : *parts_) {
      if (p.kind() == JsonKind::Array && p.size() > 0) return p.first();
    }
    return {};
  }
  return JsonRef(doc_, node_ + 1);
}

JsonRef JsonRef::Null() {
  static const JsonDoc* const kNull = [] {
    auto* d = new JsonDoc();
    d->nodes_.push_back(JsonDoc::Node{JsonDoc::kNull, 0});
    return d;
  }();
  return kNull->Root();
}

std::optional<JsonRef> JsonRef::find(std::string_view key) const {
  if (kind() != JsonKind::Object) return std::nullopt;
  std::optional<JsonRef> found;
  forEachMember([&](std::string_view k, JsonRef v) {
    if (!found && k == key) found = v;
  });
  return found;
}

Json JsonRef::ToJson() const {
  switch (kind()) {
    case JsonKind::Null: return nullptr;
    case JsonKind::Bool: return boolean();
    case JsonKind::Int: return int64();
    case JsonKind::Uint: return uint64();
    case JsonKind::Double: return dbl();
    case JsonKind::BigInt: return std::strtod(std::string(literal()).c_str(), nullptr);
    case JsonKind::String: return std::string(str());
    case JsonKind::Array: {
      Json a = Json::array();
      forEachElement([&](JsonRef e) { a.push_back(e.ToJson()); });
      return a;
    }
    case JsonKind::Object: {
      Json o = Json::object();
      forEachMember([&](std::string_view k, JsonRef v) { o[std::string(k)] = v.ToJson(); });
      return o;
    }
  }
  return nullptr;
}

// ---- building ----

namespace {

// The simdjson path nests at most this deep; deeper documents (up to
// kMaxJsonDepth) take the slower path through ParseJson. It stays clear of
// the parser's own limit (1024): simdjson's checked builds assert on a
// container opened at that depth instead of reporting it.
constexpr int kFastDepth = 1000;

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// Bytes equal to zero / below n (exact for the lowest flagged byte).
inline std::uint64_t zeroBytes(std::uint64_t v) { return (v - kOnes) & ~v & kHighs; }
inline std::uint64_t bytesBelow(std::uint64_t v, std::uint64_t n) { return (v - kOnes * n) & ~v & kHighs; }

// The first '"', '\\' or control character at or after p (the text is padded).
inline const char* findSpecial(const char* p) {
  for (;;) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    std::uint64_t m = zeroBytes(w ^ (kOnes * '"')) | zeroBytes(w ^ (kOnes * '\\')) | bytesBelow(w, 0x20);
    if (m != 0) return p + (__builtin_ctzll(m) >> 3);
    p += 8;
  }
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the four hex digits at p, or -1.
long hex4(const char* p) {
  long v = 0;
  for (int k = 0; k < 4; ++k) {
    int h = hexDigit(p[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// A JSON number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?; sets isInteger.
bool validNumber(std::string_view t, bool& isInteger) {
  std::size_t i = 0;
  const std::size_t n = t.size();
  auto digits = [&] {
    std::size_t s = i;
    while (i < n && t[i] >= '0' && t[i] <= '9') ++i;
    return i > s;
  };
  if (i < n && t[i] == '-') ++i;
  if (i < n && t[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  isInteger = true;
  if (i < n && t[i] == '.') {
    ++i;
    isInteger = false;
    if (!digits()) return false;
  }
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    isInteger = false;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == n;
}

}  // namespace

class JsonDocBuilder {
 public:
  explicit JsonDocBuilder(JsonDoc& d) : d_(d) {}

  // Appends a node; false when a size does not fit the node.
  bool push(std::uint32_t tag, std::size_t size, std::uint32_t pos, std::uint32_t flags = 0) {
    if (size > JsonDoc::kMaxSize) return false;
    d_.nodes_.push_back(JsonDoc::Node{tag | flags | (static_cast<std::uint32_t>(size) << JsonDoc::kSizeShift), pos});
    return true;
  }
  std::uint32_t offsetInText(const char* p) const { return static_cast<std::uint32_t>(p - d_.buf_.data()); }

  // A text node whose bytes are copied to the arena.
  bool pushArena(std::uint32_t tag, std::string_view text) {
    if (d_.arena_.size() + text.size() > 0xFFFFFFFFu) return false;
    auto pos = static_cast<std::uint32_t>(d_.arena_.size());
    d_.arena_.append(text);
    return push(tag, text.size(), pos, JsonDoc::kInArena);
  }

  // The string whose text starts at p (after the opening quote).
  bool string(const char* p) {
    const char* q = findSpecial(p);
    if (*q == '"') return push(JsonDoc::kString, static_cast<std::size_t>(q - p), offsetInText(p));
    if (*q != '\\') return false;  // a raw control character
    // Find the closing quote, then decode into the arena (never longer).
    const char* end = q;
    for (;;) {
      end = findSpecial(end);
      if (*end == '"') break;
      if (*end != '\\') return false;
      if (end[1] == '\0') return false;
      end += 2;
    }
    // Decoded into the arena (never longer than the raw text).
    const std::size_t start = d_.arena_.size();
    if (start + static_cast<std::size_t>(end - p) > 0xFFFFFFFFu) return false;
    d_.arena_.resize(start + static_cast<std::size_t>(end - p));
    char* out = d_.arena_.data() + start;
    char* o = out;
    const char* s = p;
    while (s < end) {
      if (*s != '\\') {
        *o++ = *s++;
        continue;
      }
      char e = s[1];
      s += 2;
      switch (e) {
        case '"': *o++ = '"'; break;
        case '\\': *o++ = '\\'; break;
        case '/': *o++ = '/'; break;
        case 'b': *o++ = '\b'; break;
        case 'f': *o++ = '\f'; break;
        case 'n': *o++ = '\n'; break;
        case 'r': *o++ = '\r'; break;
        case 't': *o++ = '\t'; break;
        case 'u': {
          if (end - s < 4) return false;
          long u = hex4(s);
          if (u < 0) return false;
          s += 4;
          char32_t r = static_cast<char32_t>(u);
          if (u >= 0xD800 && u <= 0xDFFF) {
            r = kReplacementChar;  // a lone half reads as U+FFFD
            if (u <= 0xDBFF && end - s >= 6 && s[0] == '\\' && s[1] == 'u') {
              long lo = hex4(s + 2);
              if (lo >= 0xDC00 && lo <= 0xDFFF) {
                r = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (static_cast<char32_t>(lo) - 0xDC00);
                s += 6;
              }
            }
          }
          std::string tmp;
          Utf8Append(tmp, r);
          std::memcpy(o, tmp.data(), tmp.size());
          o += tmp.size();
          break;
        }
        default:
          return false;
      }
    }
    const auto len = static_cast<std::size_t>(o - out);
    d_.arena_.resize(start + len);
    return push(JsonDoc::kString, len, static_cast<std::uint32_t>(start), JsonDoc::kInArena);
  }

  // True for a literal beyond the range of a double.
  static bool overflowsDouble(std::string_view t) {
    const double d = std::strtod(std::string(t).c_str(), nullptr);
    return d == HUGE_VAL || d == -HUGE_VAL;
  }

  // A number literal, kept as its text; its kind decided here.
  bool number(std::string_view t) {
    bool isInteger = false;
    if (!validNumber(t, isInteger)) return false;
    const std::uint32_t pos = offsetInText(t.data());
    if (isInteger) {
      std::uint32_t tag = JsonDoc::kBigInt;  // beyond 64 bits: the literal
      if (t[0] == '-') {
        std::int64_t v;
        if (std::from_chars(t.data(), t.data() + t.size(), v).ec == std::errc()) tag = JsonDoc::kInt;
      } else {
        std::uint64_t v;
        if (std::from_chars(t.data(), t.data() + t.size(), v).ec == std::errc()) tag = JsonDoc::kUint;
      }
      // An integer no double can hold is refused, as the other decoders do.
      if (tag == JsonDoc::kBigInt && t.size() > 300 && overflowsDouble(t)) return false;
      return push(tag, t.size(), pos);
    }
    double v;
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (r.ec == std::errc::result_out_of_range) {
      // Underflow reads as (signed) zero like the other decoders; overflow is refused.
      if (overflowsDouble(t)) return false;
    } else if (r.ec != std::errc()) {
      return false;
    }
    return push(JsonDoc::kDouble, t.size(), pos);
  }

  bool literal(std::string_view t) {
    if (t == "null") return push(JsonDoc::kNull, 0, 0);
    if (t == "true") return push(JsonDoc::kTrue, 0, 0);
    if (t == "false") return push(JsonDoc::kFalse, 0, 0);
    return false;
  }

  // Opens a container; close() sets its size and end.
  std::uint32_t open(std::uint32_t tag) {
    d_.nodes_.push_back(JsonDoc::Node{tag, 0});
    return static_cast<std::uint32_t>(d_.nodes_.size() - 1);
  }
  bool close(std::uint32_t idx, std::size_t count, std::uint32_t flags = 0) {
    if (count > JsonDoc::kMaxSize || d_.nodes_.size() > 0xFFFFFFFFu) return false;
    JsonDoc::Node& n = d_.nodes_[idx];
    n.head = JsonDoc::tag(n) | flags | (static_cast<std::uint32_t>(count) << JsonDoc::kSizeShift);
    n.pos = static_cast<std::uint32_t>(d_.nodes_.size());
    return true;
  }

  bool value(simdjson::ondemand::value& v, int depth) {
    using simdjson::ondemand::json_type;
    json_type t;
    if (v.type().get(t)) return false;
    switch (t) {
      case json_type::array: {
        simdjson::ondemand::array a;
        if (depth >= kFastDepth || v.get_array().get(a)) return false;
        return array(a, depth + 1);
      }
      case json_type::object: {
        simdjson::ondemand::object o;
        if (depth >= kFastDepth || v.get_object().get(o)) return false;
        return object(o, depth + 1);
      }
      case json_type::string: {
        simdjson::ondemand::raw_json_string r;
        if (v.get_raw_json_string().get(r)) return false;
        return string(r.raw());
      }
      case json_type::number:
        return number(v.raw_json_token());
      default:
        return literal(v.raw_json_token());
    }
  }

  bool array(simdjson::ondemand::array& a, int depth) {
    std::uint32_t idx = open(JsonDoc::kArray);
    std::size_t count = 0;
    for (auto child : a) {
      simdjson::ondemand::value v;
      if (std::move(child).get(v) || !value(v, depth)) return false;
      ++count;
    }
    return close(idx, count);
  }

  bool object(simdjson::ondemand::object& o, int depth) {
    std::uint32_t idx = open(JsonDoc::kObject);
    std::size_t count = 0;
    for (auto child : o) {
      simdjson::ondemand::field f;
      if (std::move(child).get(f)) return false;
      if (!string(f.key().raw())) return false;
      if (!value(f.value(), depth)) return false;
      ++count;
    }
    return finishObject(idx, count);
  }

  // Members in byte order of their keys, each key once (the last wins).
  bool finishObject(std::uint32_t idx, std::size_t count) {
    auto keyOf = [this](std::uint32_t i) { return d_.text(d_.nodes_[i]); };
    auto& keys = scratch_;
    keys.clear();
    bool sorted = true;
    std::uint32_t i = idx + 1;
    for (std::size_t k = 0; k < count; ++k) {
      if (!keys.empty() && !(keyOf(keys.back()) < keyOf(i))) sorted = false;
      keys.push_back(i);
      i = d_.after(i + 1);
    }
    if (sorted) return close(idx, count);
    std::stable_sort(keys.begin(), keys.end(), [&](std::uint32_t a, std::uint32_t b) { return keyOf(a) < keyOf(b); });
    auto laterDuplicate = [&](std::size_t k) { return k + 1 < keys.size() && keyOf(keys[k]) == keyOf(keys[k + 1]); };
    // An object around a large subtree (a reply's envelope around its page)
    // keeps its members where they are and gets the list of its kept keys in
    // order: moving them would hold a second copy of the page's nodes.
    if (d_.nodes_.size() - idx - 1 > kMoveLimit) {
      const auto offset = static_cast<std::uint32_t>(d_.order_.size());
      std::size_t kept = 0;
      for (std::size_t k = 0; k < keys.size(); ++k) {
        if (laterDuplicate(k)) continue;  // a later duplicate wins
        d_.order_.push_back(keys[k]);
        ++kept;
      }
      d_.orderOf_.emplace_back(idx, offset);
      return close(idx, kept, JsonDoc::kReordered);
    }
    // Rewrite the members in key order, dropping earlier duplicates; each
    // moved subtree keeps its shape, its container ends shift with it.
    auto& moved = movedScratch_;
    moved.clear();
    std::size_t kept = 0;
    for (std::size_t k = 0; k < keys.size(); ++k) {
      if (laterDuplicate(k)) continue;  // a later duplicate wins
      const std::uint32_t from = keys[k];
      const std::uint32_t to = d_.after(from + 1);
      const std::int64_t shift = static_cast<std::int64_t>(idx + 1 + moved.size()) - from;
      for (std::uint32_t j = from; j < to; ++j) {
        JsonDoc::Node n = d_.nodes_[j];
        if (JsonDoc::tag(n) >= JsonDoc::kArray) n.pos = static_cast<std::uint32_t>(n.pos + shift);
        moved.push_back(n);
      }
      ++kept;
    }
    d_.nodes_.resize(idx + 1);
    d_.nodes_.insert(d_.nodes_.end(), moved.begin(), moved.end());
    return close(idx, kept);
  }

  // The whole document; false when the fast path cannot read it.
  bool document(simdjson::ondemand::parser& parser, simdjson::error_code& err) {
    const PaddedBuffer& buf = d_.buf_;
    simdjson::ondemand::document doc;
    err = parser.iterate(buf.data(), buf.size(), buf.size() + PaddedBuffer::kPadding).get(doc);
    if (err) return false;
    simdjson::ondemand::json_type t;
    if ((err = doc.type().get(t))) return false;
    if (t == simdjson::ondemand::json_type::array || t == simdjson::ondemand::json_type::object) {
      bool ok;
      if (t == simdjson::ondemand::json_type::array) {
        simdjson::ondemand::array a;
        if ((err = doc.get_array().get(a))) return false;
        ok = array(a, 1);
      } else {
        simdjson::ondemand::object o;
        if ((err = doc.get_object().get(o))) return false;
        ok = object(o, 1);
      }
      if (!ok) return false;
      const char* rest;
      return doc.current_location().get(rest) != simdjson::SUCCESS;  // nothing after the value
    }
    // A scalar must be the whole text.
    std::string_view whole = buf.view();
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!whole.empty() && blank(whole.front())) whole.remove_prefix(1);
    while (!whole.empty() && blank(whole.back())) whole.remove_suffix(1);
    if (t == simdjson::ondemand::json_type::string) {
      return rawStringEnd(whole) == whole.size() && string(whole.data() + 1);
    }
    return t == simdjson::ondemand::json_type::number ? number(whole) : literal(whole);
  }

  // Length of the raw string literal at the start of s (quotes included), or npos.
  static std::size_t rawStringEnd(std::string_view s) {
    for (std::size_t i = 1; i < s.size(); ++i) {
      if (s[i] == '\\') {
        ++i;
      } else if (s[i] == '"') {
        return i + 1;
      }
    }
    return std::string_view::npos;
  }

  // Parses d's text, fast path first; on failure the tape is dropped.
  static bool tryFast(simdjson::ondemand::parser& parser, JsonDoc& d, simdjson::error_code& err) {
    JsonDocBuilder b(d);
    if (b.document(parser, err)) return true;
    d.nodes_.clear();
    d.order_.clear();
    d.orderOf_.clear();
    d.arena_.clear();
    return false;
  }

  static Result<JsonDoc> parse(simdjson::ondemand::parser& parser, PaddedBuffer& text) {
    JsonDoc d;
    d.buf_ = std::move(text);
    // Typical records take about one node per 6-8 bytes of text; the tail of
    // the reservation that stays unused is never touched (not resident).
    d.nodes_.reserve(d.buf_.size() / 4 + 16);
    simdjson::error_code err = simdjson::SUCCESS;
    if (d.buf_.size() > 0 && tryFast(parser, d, err)) return finish(d);
    if (err == simdjson::UTF8_ERROR) {
      if (auto repaired = RepairJsonText(d.buf_.view())) {
        PaddedBuffer fixed(*repaired);
        std::swap(d.buf_, fixed);
        if (tryFast(parser, d, err)) return finish(d);
        std::swap(d.buf_, fixed);
      }
    }
    // Deeper nesting, numbers out of range, syntax errors: the general parser
    // decides, with its messages.
    auto slow = ParseJson(d.buf_.view());
    text = std::move(d.buf_);
    if (!slow) return Fail(slow.error());
    return JsonDoc::FromJson(*slow);
  }

  // Object orders are looked up by node index: sort them once.
  static JsonDoc finish(JsonDoc& d) {
    std::sort(d.orderOf_.begin(), d.orderOf_.end());
    return std::move(d);
  }

  bool fromJson(const Json& v) {
    char buf[32];
    switch (v.type()) {
      case Json::value_t::object: {
        std::uint32_t idx = open(JsonDoc::kObject);
        for (auto it = v.begin(); it != v.end(); ++it) {
          if (!pushArena(JsonDoc::kString, it.key()) || !fromJson(it.value())) return false;
        }
        return close(idx, v.size());  // a sorted map
      }
      case Json::value_t::array: {
        std::uint32_t idx = open(JsonDoc::kArray);
        for (const auto& e : v) {
          if (!fromJson(e)) return false;
        }
        return close(idx, v.size());
      }
      case Json::value_t::string: return pushArena(JsonDoc::kString, v.get_ref<const std::string&>());
      case Json::value_t::boolean: return push(v.get<bool>() ? JsonDoc::kTrue : JsonDoc::kFalse, 0, 0);
      case Json::value_t::number_integer: {
        auto r = std::to_chars(buf, buf + sizeof buf, v.get<std::int64_t>());
        return pushArena(v.get<std::int64_t>() < 0 ? JsonDoc::kInt : JsonDoc::kUint, std::string_view(buf, r.ptr));
      }
      case Json::value_t::number_unsigned: {
        auto r = std::to_chars(buf, buf + sizeof buf, v.get<std::uint64_t>());
        return pushArena(JsonDoc::kUint, std::string_view(buf, r.ptr));
      }
      case Json::value_t::number_float: {
        auto r = std::to_chars(buf, buf + sizeof buf, v.get<double>());  // shortest: reads back the same
        return pushArena(JsonDoc::kDouble, std::string_view(buf, r.ptr));
      }
      default: return push(JsonDoc::kNull, 0, 0);
    }
  }

 private:
  JsonDoc& d_;
  // Objects of up to this many nodes below them are rewritten in key order
  // (records: read without indirection); larger ones get a key order list.
  static constexpr std::size_t kMoveLimit = 4096;
  std::vector<std::uint32_t> scratch_;
  std::vector<JsonDoc::Node> movedScratch_;
};

// ---- JsonDoc ----

Result<JsonDoc> JsonDoc::FromJson(const Json& v) {
  JsonDoc d;
  JsonDocBuilder b(d);
  if (!b.fromJson(v)) return Fail(Error::New("JSON value too large"));
  return d;
}

std::size_t JsonDoc::MemoryUsage() const {
  return buf_.size() + nodes_.size() * sizeof(Node) + arena_.size() + order_.size() * sizeof(std::uint32_t) +
         orderOf_.size() * sizeof(orderOf_[0]);
}

const std::uint32_t* JsonDoc::order(std::uint32_t i) const {
  auto it = std::lower_bound(orderOf_.begin(), orderOf_.end(), std::make_pair(i, std::uint32_t{0}));
  return order_.data() + it->second;
}

struct JsonDocParser::Impl {
  simdjson::ondemand::parser parser;
};

JsonDocParser::JsonDocParser() : impl_(std::make_unique<Impl>()) {}
JsonDocParser::~JsonDocParser() = default;

Result<JsonDoc> JsonDocParser::Parse(PaddedBuffer& text) { return JsonDocBuilder::parse(impl_->parser, text); }

Result<JsonDoc> JsonDoc::Parse(PaddedBuffer text) {
  JsonDocParser p;
  return p.Parse(text);
}

}  // namespace base
