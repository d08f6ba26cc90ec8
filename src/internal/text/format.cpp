/*
 * Expands printf-like templates and holds the quoting and number rules behind them. Sprintf scans
 * the template once, reads flags, width and precision into a Spec, takes the next argument for
 * each verb, renders it and lets pad apply the width. Too few or too many arguments leave a marker
 * in the text, such as %!d(MISSING), instead of failing. ErrorfList formats the same way and also
 * links a cause. Quote and the FormatFloat functions can be called on their own as well.
 */
#include "internal/text/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "internal/text/utf8.h"

namespace base {

namespace {

struct Spec {
  bool minus = false;
  bool zero = false;
  bool plus = false;
  // -1 means the template gave none, for width and precision alike; a bare "." sets the precision
  // to 0.
  int width = -1;
  int prec = -1;
};

// Width counts code points, not bytes, so accented text lines up. An absent width of -1 is below
// every length and leaves the body as it is. '-' overrides '0', since zeros on the right would
// change a number. Zeros go after a leading sign: "-5" in width 4 becomes "-005".
void pad(std::string& out, const std::string& body, const Spec& sp) {
  int w = sp.width;
  int len = static_cast<int>(Utf8RuneCount(body));
  if (w <= len) {
    out += body;
    return;
  }
  std::string fill(static_cast<size_t>(w - len), sp.zero && !sp.minus ? '0' : ' ');
  if (sp.minus) {
    out += body;
    out += fill;
  } else if (sp.zero && !body.empty() && (body[0] == '-' || body[0] == '+')) {
    out += body[0];
    out += fill;
    out.append(body, 1);
  } else {
    out += fill;
    out += body;
  }
}

// The buffer is enough for every scientific form. Ask for fixed only within a bounded range, as
// the callers here do: 1e300 in plain decimals would not fit in 64 bytes.
std::string shortest(double d, std::chars_format f) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, f);
  return std::string(buf, r.ptr);
}

// Decimal exponent of the shortest representation (position of the first digit).
int decimalExponent(double d) {
  std::string s = shortest(d, std::chars_format::scientific);
  auto e = s.find('e');
  int exp = 0;
  // from_chars accepts '-' but not '+', so a plus is stepped over: 1234.5 gives "1.2345e+03" and
  // thus 3. The value must be finite, as "inf" and "nan" have no exponent to find.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exp);
  return exp;
}

std::string plainValue(const FmtArg::Value& v, char verb) {
  return std::visit(
      [verb](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string_view>) {
          if (verb == 'q') return Quote(x);
          if (verb == 'x') {
            static const char* hex = "0123456789abcdef";
            std::string o;
            for (unsigned char c : x) {
              o += hex[c >> 4];
              o += hex[c & 15];
            }
            return o;
          }
          // A text given to a number or boolean verb shows the mismatch: "abc" under %d gives
          // %!d(string=abc).
          if (verb == 'd' || verb == 't') return std::string("%!") + verb + "(string=" + std::string(x) + ")";
          return std::string(x);
        } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
          if (verb == 'x') {
            char buf[32];
            auto r = std::to_chars(buf, buf + sizeof buf, x, 16);
            return std::string(buf, r.ptr);
          }
          if (verb == 'q') return "'" + std::to_string(x) + "'";
          return std::to_string(x);
        } else if constexpr (std::is_same_v<T, double>) {
          return FormatFloatV(x);
        } else if constexpr (std::is_same_v<T, bool>) {
          return x ? "true" : "false";
        } else {
          const Error* e = x;
          // Both a null pointer and an empty Error print as <nil>, whatever the verb.
          if (e == nullptr || !*e) return "<nil>";
          if (verb == 'q') return Quote(e->message());
          return e->message();
        }
      },
      v);
}

}  // namespace

std::string Sprintf(std::string_view f, std::initializer_list<FmtArg> args) {
  std::string out;
  out.reserve(f.size() + 16);
  auto it = args.begin();
  for (size_t i = 0; i < f.size(); ++i) {
    char c = f[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (i + 1 >= f.size()) {
      out += "%!(NOVERB)";
      break;
    }
    ++i;
    Spec sp;
    // Zeros are taken as flags here, so in "%05d" the loop sets zero and stops at 5, and the width
    // never starts with 0.
    for (; i < f.size(); ++i) {
      if (f[i] == '-') sp.minus = true;
      else if (f[i] == '0') sp.zero = true;
      else if (f[i] == '+') sp.plus = true;
      else break;
    }
    while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
      // The first digit replaces the -1 and later ones shift it: "12" goes from -1 to 1 to 12.
      sp.width = (sp.width < 0 ? 0 : sp.width * 10) + (f[i] - '0');
      ++i;
    }
    if (i < f.size() && f[i] == '.') {
      ++i;
      sp.prec = 0;
      while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
        sp.prec = sp.prec * 10 + (f[i] - '0');
        ++i;
      }
    }
    if (i >= f.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = f[i];
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (it == args.end()) {
      out += std::string("%!") + verb + "(MISSING)";
      continue;
    }
    // The argument holds views and pointers into the caller's values, which is enough because the
    // text is built before the call returns.
    const FmtArg::Value& v = it->value();
    ++it;
    std::string body;
    if (verb == 'f' && std::holds_alternative<double>(v)) {
      char buf[512];
      // Precision matters only here. The largest double with the default six decimals takes 316
      // characters, and snprintf cuts anything longer than the buffer.
      std::snprintf(buf, sizeof buf, "%.*f", sp.prec < 0 ? 6 : sp.prec, std::get<double>(v));
      body = buf;
    } else {
      body = plainValue(v, verb);
    }
    pad(out, body, sp);
  }
  if (it != args.end()) {
    out += "%!(EXTRA ";
    bool first = true;
    for (; it != args.end(); ++it) {
      if (!first) out += ", ";
      first = false;
      out += plainValue(it->value(), 'v');
    }
    out += ")";
  }
  return out;
}

Error ErrorfList(std::string_view format, std::initializer_list<FmtArg> args) {
  Error cause;
  for (const FmtArg& a : args) {
    // The verb plays no part: an Error printed with %v becomes the cause just as with %w. Empty
    // errors are passed over, and with none left the cause stays empty.
    if (const auto* e = std::get_if<const Error*>(&a.value()); e != nullptr && *e != nullptr && **e) {
      cause = **e;
      break;
    }
  }
  return Error::WithCause(Sprintf(format, args), cause);
}

std::string Quote(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string o = "\"";
  size_t i = 0;
  while (i < s.size()) {
    char32_t r;
    size_t n = Utf8Decode(s, i, r);
    // Length 1 marks an ill-formed byte. A replacement character really present in the text takes
    // several bytes and is kept as text.
    if (r == kReplacementChar && n == 1) {
      unsigned char b = static_cast<unsigned char>(s[i]);
      o += "\\x";
      o += hex[b >> 4];
      o += hex[b & 15];
      i += 1;
      continue;
    }
    switch (r) {
      case '"': o += "\\\""; break;
      case '\\': o += "\\\\"; break;
      case '\a': o += "\\a"; break;
      case '\b': o += "\\b"; break;
      case '\f': o += "\\f"; break;
      case '\n': o += "\\n"; break;
      case '\r': o += "\\r"; break;
      case '\t': o += "\\t"; break;
      case '\v': o += "\\v"; break;
      default:
        if (r < 0x20 || r == 0x7f) {
          o += "\\x";
          o += hex[(r >> 4) & 15];
          o += hex[r & 15];
        } else if (!IsPrint(r)) {
          char buf[16];
          if (r < 0x10000) {
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(r));
          } else {
            std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(r));
          }
          o += buf;
        } else {
          o.append(s.substr(i, n));
        }
    }
    i += n;
  }
  o += '"';
  return o;
}

namespace {
std::string formatWithExponentRule(double d, int lowExp, int highExp, bool trimExpZero) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  if (d == 0) return std::signbit(d) ? "-0" : "0";
  // Zero, NaN and infinities are gone by now, so the exponent is well defined. With limits -4 and
  // 6, 123456 has exponent 5 and stays plain, 1234567 becomes "1.234567e+06", and 0.00001 becomes
  // "1e-05".
  int exp = decimalExponent(d);
  if (exp < lowExp || exp >= highExp) {
    std::string s = shortest(d, std::chars_format::scientific);
    if (trimExpZero) {
      // "1e-07" -> "1e-7"
      size_t n = s.size();
      if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
    }
    return s;
  }
  return shortest(d, std::chars_format::fixed);
}
}  // namespace

std::string FormatFloatV(double d) { return formatWithExponentRule(d, -4, 6, false); }

std::string FormatFloatG(double d) { return formatWithExponentRule(d, -4, 6, false); }

std::string FormatFloatJSON(double d) {
  // JSON has no notation for these values.
  if (std::isnan(d) || std::isinf(d)) return "null";
  // Zero needs its own case, as it would fall below 1e-6 and come out in exponent form.
  if (d == 0) return std::signbit(d) ? "-0" : "0";
  double a = std::fabs(d);
  if (a < 1e-6 || a >= 1e21) {
    std::string s = shortest(d, std::chars_format::scientific);
    size_t n = s.size();
    // to_chars writes at least two exponent digits, so only -07 to -09 carry a zero to drop;
    // "1e-10" is untouched.
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
    return s;
  }
  return shortest(d, std::chars_format::fixed);
}

}  // namespace base
