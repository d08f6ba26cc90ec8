#include "internal/output/format.h"

#include <charconv>

#include "internal/base/format.h"
#include "internal/base/utf8.h"
#include "internal/output/envelope.h"

namespace output {

namespace {

bool isWide(char32_t r) {
  return (r >= 0x1100 && r <= 0x115F) || (r >= 0x2E80 && r <= 0x9FFF) || (r >= 0xAC00 && r <= 0xD7AF) ||
         (r >= 0xF900 && r <= 0xFAFF) || (r >= 0xFE30 && r <= 0xFE4F) || (r >= 0xFF00 && r <= 0xFFEF) ||
         (r >= 0x20000 && r <= 0x2FA1F);
}

template <class I>
void appendInt(std::string& out, I i) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, res.ptr);
}

void appendCell(std::string& out, const base::Json& v) {
  switch (v.type()) {
    case base::Json::value_t::null:
    case base::Json::value_t::discarded:
      out += "<nil>";
      return;
    case base::Json::value_t::string:
      out += v.get_ref<const std::string&>();
      return;
    case base::Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case base::Json::value_t::number_integer:
      appendInt(out, v.get<std::int64_t>());
      return;
    case base::Json::value_t::number_unsigned:
      appendInt(out, v.get<std::uint64_t>());
      return;
    case base::Json::value_t::number_float:
      out += base::FormatFloatG(v.get<double>());
      return;
    case base::Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ' ';
        first = false;
        appendCell(out, e);
      }
      out += ']';
      return;
    }
    case base::Json::value_t::object: {
      out += "map[";
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {  // sorted map: byte order
        if (!first) out += ' ';
        first = false;
        out += it.key();
        out += ':';
        appendCell(out, it.value());
      }
      out += ']';
      return;
    }
    case base::Json::value_t::binary:
      out += "<nil>";
      return;
  }
}

}  // namespace

base::Error FormatValue(base::Writer& w, const base::Json& v, std::string_view format) {
  if (format == "csv") return FormatAsCSV(w, v);
  if (format == "json" || format.empty()) return printEnvelope(w, &v, std::nullopt);
  if (format == "table") return FormatAsTable(w, v);
  return base::Errorf("unsupported format: %s", format);
}

bool isTabular(const base::Json& v) {
  if (!v.is_array() || v.empty()) return false;
  for (const auto& e : v) {
    if (!e.is_object()) return false;
  }
  return true;
}

std::string formatCell(const base::Json& v) {
  std::string out;
  appendCell(out, v);
  return out;
}

std::size_t displayWidth(std::string_view s) {
  std::size_t width = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++width;
      ++i;
      continue;
    }
    char32_t r;
    i += base::Utf8Decode(s, i, r);
    width += isWide(r) ? 2 : 1;
  }
  return width;
}

std::string padRight(std::string_view s, std::size_t width) {
  std::string out(s);
  std::size_t w = displayWidth(s);
  if (w < width) out.append(width - w, ' ');
  return out;
}

std::string toUpper(std::string_view s) { return base::ToUpper(s); }

bool isUnicodeSpace(char32_t r) { return base::IsSpace(r); }

}  // namespace output
