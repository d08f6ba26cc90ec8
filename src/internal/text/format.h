// printf-style formatting with the verbs the program's messages use:
// %s text, %d integer, %q Go-style quoted text, %v plain value (an error's
// message), %t boolean, %w a wrapped error's message, %x hex, %% percent.
// Width and '-' / '0' flags are honoured for every verb.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "internal/base/error.h"

namespace base {

class FmtArg {
 public:
  using Value = std::variant<std::string_view, std::int64_t, std::uint64_t, double, bool, const Error*>;

  FmtArg(const char* s) : v_(std::string_view(s)) {}  // NOLINT(google-explicit-constructor)
  FmtArg(const std::string& s) : v_(std::string_view(s)) {}  // NOLINT
  FmtArg(std::string_view s) : v_(s) {}  // NOLINT
  FmtArg(bool b) : v_(b) {}  // NOLINT
  FmtArg(double d) : v_(d) {}  // NOLINT
  FmtArg(float d) : v_(static_cast<double>(d)) {}  // NOLINT
  FmtArg(const Error& e) : v_(&e) {}  // NOLINT
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
  FmtArg(I i) {  // NOLINT
    if constexpr (std::is_signed_v<I>) {
      v_ = static_cast<std::int64_t>(i);
    } else {
      v_ = static_cast<std::uint64_t>(i);
    }
  }

  const Value& value() const { return v_; }

 private:
  Value v_;
};

// Formats `format` with `args`. Missing arguments render as "%!v(MISSING)".
std::string Sprintf(std::string_view format, std::initializer_list<FmtArg> args);

template <class... A>
std::string Format(std::string_view format, const A&... args) {
  return Sprintf(format, {FmtArg(args)...});
}

// An error whose message is the formatted text and whose cause is the first
// argument that is a (non-empty) Error.
Error ErrorfList(std::string_view format, std::initializer_list<FmtArg> args);

template <class... A>
Error Errorf(std::string_view format, const A&... args) {
  return ErrorfList(format, {FmtArg(args)...});
}

// Double-quoted text with Go-style escapes (%q): \" \\ \a \b \f \n \r \t \v,
// \xHH for other controls and for each byte of ill-formed UTF-8, \uXXXX (or
// \UXXXXXXXX above U+FFFF) for every other character that IsPrint refuses.
std::string Quote(std::string_view s);

// Shortest form that reads back to the same double, in %v style (Go's %g with
// shortest precision): exponent form (at least two exponent digits) when the
// exponent is < -4 or >= 6, so 1000000.0 gives "1e+06".
std::string FormatFloatV(double d);
// Shortest form with exponent only when the exponent is < -4 or >= 6 (cell text, %g-like).
std::string FormatFloatG(double d);
// Shortest form JSON encoders use: plain decimals unless |d| < 1e-6 or >= 1e21;
// exponent without leading zero ("1e-7", "1e+21").
std::string FormatFloatJSON(double d);

}  // namespace base
