// The fast path of chunk decoding: a flat JSON object of strings, integers,
// booleans and nulls, read without building a document. Anything else (a
// nested value, a float, an escaped key, bad UTF-8, bad syntax) goes to the
// full decoder, which gives the same result or the precise error.
#include <cstring>

#include "internal/relay/envelope.h"

namespace relay {
namespace {

// One forward pass over the text, with p_ as the cursor and end_ as its limit. Read drives it and
// hands each value to member. A false from a reading step means only that the fast path gives up,
// not that the JSON is wrong: cursor and chunk may be left half way, and DecodeChunkInto then
// starts over from the text.
class FlatReader {
 public:
  explicit FlatReader(std::string_view s) : p_(s.data()), end_(s.data() + s.size()) {}

  bool Read(Chunk& c) {
    // The caller may reuse one Chunk for many texts, so each field goes back to its default first;
    // a key absent from this object would otherwise keep the previous chunk's value.
    c.V = 0;
    c.RequestID.clear();
    c.Seq = 0;
    c.Type.clear();
    c.Data.clear();
    c.Final = false;
    c.ExitCode.reset();
    c.DurationMs.reset();
    ws();
    if (!eat('{')) return false;
    ws();
    if (eat('}')) return done();
    for (;;) {
      std::string_view key;
      if (!rawKey(key)) return false;
      ws();
      if (!eat(':')) return false;
      ws();
      if (!member(key, c)) return false;
      ws();
      // After a comma the loop needs another key, so the trailing comma in {"v":1,} fails in
      // rawKey.
      if (eat(',')) {
        ws();
        continue;
      }
      if (eat('}')) return done();
      return false;
    }
  }

 private:
  bool done() {
    ws();
    // Only white space may follow the closing brace; "{} x" is refused here.
    return p_ == end_;
  }
  void ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  bool eat(char c) {
    if (p_ < end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }
  // The key is a view of the input bytes with nothing unescaped. That holds because a backslash, a
  // control character or a non-ASCII byte ends the fast path.
  bool rawKey(std::string_view& key) {
    if (!eat('"')) return false;
    const char* start = p_;
    while (p_ < end_ && *p_ != '"') {
      unsigned char ch = static_cast<unsigned char>(*p_);
      if (ch == '\\' || ch < 0x20 || ch >= 0x80) return false;
      ++p_;
    }
    if (p_ == end_) return false;
    key = std::string_view(start, static_cast<size_t>(p_ - start));
    ++p_;
    return true;
  }

  enum class Kind { String, Int, Bool, Null };

  bool member(std::string_view key, Chunk& c) {
    if (key == "data") return value(Kind::String, &c.Data, nullptr, nullptr);
    if (key == "type") return value(Kind::String, &c.Type, nullptr, nullptr);
    if (key == "request_id") return value(Kind::String, &c.RequestID, nullptr, nullptr);
    if (key == "seq") return intValue(c.Seq);
    if (key == "v") return intValue(c.V);
    if (key == "final") return value(Kind::Bool, nullptr, nullptr, &c.Final);
    if (key == "exit_code") return optInt(c.ExitCode);
    if (key == "duration_ms") return optInt(c.DurationMs);
    // An unknown key is passed over, but its value must still be a scalar this reader can parse.
    return skipScalar();
  }

  // A null counts as read and leaves the field as it is, so {"seq":null} gives 0.
  bool intValue(std::int64_t& out) {
    if (isNull()) return true;
    return integer(out);
  }
  bool optInt(std::optional<std::int64_t>& out) {
    if (isNull()) return true;
    // Parsed into a local first, so out becomes set only when a whole integer was read.
    std::int64_t v = 0;
    if (!integer(v)) return false;
    out = v;
    return true;
  }
  // s is used only for Kind::String and b only otherwise, which is why callers pass null for the
  // other one.
  bool value(Kind kind, std::string* s, std::int64_t*, bool* b) {
    if (isNull()) return true;
    if (kind == Kind::String) return string(*s);
    if (end_ - p_ >= 4 && std::memcmp(p_, "true", 4) == 0) {
      p_ += 4;
      *b = true;
      return true;
    }
    if (end_ - p_ >= 5 && std::memcmp(p_, "false", 5) == 0) {
      p_ += 5;
      *b = false;
      return true;
    }
    return false;
  }
  bool isNull() {
    // What follows the word is not looked at: "nullx" gets through here and fails in Read, which
    // wants a comma or a closing brace next.
    if (end_ - p_ >= 4 && std::memcmp(p_, "null", 4) == 0) {
      p_ += 4;
      return true;
    }
    return false;
  }
  // A plain integer that fits 64 bits, ending at a delimiter.
  bool integer(std::int64_t& out) {
    bool neg = eat('-');
    if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
    // JSON allows no leading zeros: 0 passes, 07 does not.
    if (*p_ == '0' && end_ - p_ > 1 && p_[1] >= '0' && p_[1] <= '9') return false;
    std::uint64_t v = 0;
    int digits = 0;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
      v = v * 10 + static_cast<std::uint64_t>(*p_ - '0');
      ++p_;
      // Eighteen digits stay below 2^63 (about 9.22 * 10^18), so neither the sum nor the negation
      // below can overflow.
      if (++digits > 18) return false;  // long numbers: the full decoder decides
    }
    // Without this test 1.5 would leave the 1 in out before the fast path gave up.
    if (p_ < end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
    out = neg ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
    return true;
  }
  bool skipScalar() {
    if (p_ == end_) return false;
    if (*p_ == '"') {
      std::string ignored;
      return string(ignored);
    }
    std::int64_t i = 0;
    bool b = false;
    // Each attempt moves the cursor only when its word matches, so the next one starts at the same
    // byte. A '{' or '[' fails them all, which sends nested values to the full decoder.
    return isNull() || value(Kind::Bool, nullptr, nullptr, &b) || integer(i);
  }
  static int hex(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
  }
  bool hex4(unsigned& out) {
    if (end_ - p_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      int h = hex(p_[i]);
      if (h < 0) return false;
      out = out * 16 + static_cast<unsigned>(h);
    }
    p_ += 4;
    return true;
  }
  // Expects a code point up to U+10FFFF that is no surrogate; string makes sure of both. U+20AC,
  // for example, becomes E2 82 AC.
  static void utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  // Length of a well-formed UTF-8 sequence at p_, 0 when ill-formed.
  size_t utf8Len() const {
    // Reads s[0] at once, so at least one byte must be left. Later bytes are read only after cont
    // has checked the bound.
    const auto* s = reinterpret_cast<const unsigned char*>(p_);
    size_t left = static_cast<size_t>(end_ - p_);
    unsigned char c0 = s[0];
    auto cont = [&](size_t i) { return i < left && (s[i] & 0xC0) == 0x80; };
    // C0 and C1 could only begin overlong forms, so two-byte sequences start at C2.
    if (c0 >= 0xC2 && c0 <= 0xDF) return cont(1) ? 2 : 0;
    if (c0 >= 0xE0 && c0 <= 0xEF) {
      if (!cont(1) || !cont(2)) return 0;
      // E0 with a second byte below A0 would spell a value under U+0800 in three bytes.
      if (c0 == 0xE0 && s[1] < 0xA0) return 0;
      if (c0 == 0xED && s[1] >= 0xA0) return 0;  // surrogates
      return 3;
    }
    if (c0 >= 0xF0 && c0 <= 0xF4) {
      if (!cont(1) || !cont(2) || !cont(3)) return 0;
      // The same for four bytes: F0 below 90 is overlong, and F4 from 90 on lies above U+10FFFF.
      if (c0 == 0xF0 && s[1] < 0x90) return 0;
      if (c0 == 0xF4 && s[1] >= 0x90) return 0;
      return 4;
    }
    return 0;
  }
  bool string(std::string& out) {
    if (!eat('"')) return false;
    out.clear();
    for (;;) {
      const char* run = p_;
      // Plain ASCII is gathered as a run and copied in one append; the loop stops only at bytes
      // that need a decision.
      while (p_ < end_) {
        unsigned char ch = static_cast<unsigned char>(*p_);
        if (ch == '"' || ch == '\\' || ch < 0x20 || ch >= 0x80) break;
        ++p_;
      }
      out.append(run, static_cast<size_t>(p_ - run));
      if (p_ == end_) return false;
      unsigned char ch = static_cast<unsigned char>(*p_);
      if (ch == '"') {
        ++p_;
        return true;
      }
      if (ch < 0x20) return false;
      if (ch >= 0x80) {
        size_t n = utf8Len();
        if (n == 0) return false;
        out.append(p_, n);
        p_ += n;
        continue;
      }
      ++p_;  // backslash
      if (p_ == end_) return false;
      char e = *p_++;
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          unsigned cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            unsigned lo = 0;
            if (end_ - p_ < 6 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            if (!hex4(lo) || lo < 0xDC00 || lo > 0xDFFF) return false;
            // Joins the two halves: D83D and DE00 give 10000 + (3D << 10) + 200 = 1F600, all in
            // hex.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;  // a lone surrogate: the full decoder repairs it
          }
          utf8(out, cp);
          break;
        }
        default:
          return false;
      }
    }
  }

  const char* p_;
  const char* end_;
};

}  // namespace

base::Error DecodeChunkInto(std::string_view json, Chunk& out) {
  // A failed fast read may leave out half filled. The full decoder's result replaces it; on an
  // error, out holds no usable chunk.
  if (FlatReader(json).Read(out)) return {};
  auto full = DecodeChunk(json);
  if (!full) return full.error();
  out = std::move(*full);
  return {};
}

}  // namespace relay
