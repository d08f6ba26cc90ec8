#include "internal/auth/scalar.h"

#include <charconv>
#include <cstdint>

#include "internal/text/format.h"
#include "internal/text/utf8_repair.h"

namespace auth {
namespace {

// Builds the decoded value with every non-integer number kept as its literal
// text (integers are exact already), so ids are never rounded.
class LiteralSax : public nlohmann::detail::json_sax_dom_parser<base::Json> {
 public:
  explicit LiteralSax(base::Json& root) : json_sax_dom_parser(root, false) {}
  bool number_float(double /*value*/, const std::string& literal) {
    std::string copy = literal;
    return string(copy);
  }
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A JSON number literal: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool isNumberLiteral(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  if (i >= s.size()) return false;
  if (s[i] == '0') {
    ++i;
  } else if (isDigit(s[i])) {
    while (i < s.size() && isDigit(s[i])) ++i;
  } else {
    return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (i >= s.size() || !isDigit(s[i])) return false;
    while (i < s.size() && isDigit(s[i])) ++i;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= s.size() || !isDigit(s[i])) return false;
    while (i < s.size() && isDigit(s[i])) ++i;
  }
  return i == s.size();
}

// Shortest text that reads back to `d`, never in exponent form.
std::string plainDecimal(double d) {
  char buf[512];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  if (ec != std::errc()) return base::FormatFloatJSON(d);
  return std::string(buf, end);
}

}  // namespace

std::optional<RawScalar> decodeRawScalar(std::string_view raw) {
  if (raw.empty()) return std::nullopt;
  if (raw == "null") return RawScalar{RawScalar::Kind::Number, ""};
  if (isNumberLiteral(raw)) return RawScalar{RawScalar::Kind::Number, std::string(raw)};
  if (raw.front() != '"') return std::nullopt;
  auto parsed = base::ParseJson(raw);
  if (!parsed || !parsed->is_string()) return std::nullopt;
  std::string text = parsed->get<std::string>();
  if (isNumberLiteral(text)) return RawScalar{RawScalar::Kind::Number, std::move(text)};
  return RawScalar{RawScalar::Kind::String, std::move(text)};
}

std::string jsonScalarString(const std::optional<RawScalar>& v) { return v ? v->text : std::string(); }

base::Result<std::string> jsonScalarString(const base::Json* v) {
  if (v == nullptr || v->is_null()) return std::string();
  if (v->is_string()) return v->get<std::string>();
  if (v->is_number_unsigned()) return std::to_string(v->get<std::uint64_t>());
  if (v->is_number_integer()) return std::to_string(v->get<std::int64_t>());
  if (v->is_number_float()) return plainDecimal(v->get<double>());
  return base::Fail(base::Errorf("unexpected JSON scalar type %s", v->type_name()));
}

std::string firstRawScalar(const base::Json& top, const base::Json* data, const char* key) {
  auto textOf = [key](const base::Json& obj) {
    if (!obj.is_object()) return std::string();
    auto it = obj.find(key);
    if (it == obj.end()) return std::string();
    return jsonScalarString(decodeRawScalar(it->dump()));
  };
  std::string text = textOf(top);
  if (!text.empty()) return text;
  if (data != nullptr && data->is_object()) return textOf(*data);
  return std::string();
}

base::Result<base::Json> decodeKeepingLiterals(const std::string& body) {
  // First pass for the parser's message and the nesting limit.
  auto checked = base::ParseJson(body);
  if (!checked) return base::Fail(checked.error());
  base::Json root;
  LiteralSax sax(root);
  // Ill-formed UTF-8 reads as U+FFFD here too, as in the first pass.
  std::optional<std::string> repaired = base::RepairJsonText(body);
  if (!base::Json::sax_parse(repaired ? *repaired : body, &sax) || sax.is_errored()) {
    return base::Fail(base::Error::New("invalid JSON"));
  }
  return root;
}

}  // namespace auth
