// One read-only view interface over decoded JSON, so that every writer (the
// JSON writer, table and CSV cells) has one implementation for both value
// representations: the nlohmann trees and the compact documents of
// jsondoc.h. A view type V offers:
//   kind(), boolean(), int64(), uint64(), dbl(), str() (String), literal()
//   (BigInt: an integer beyond 64 bits as its literal text), size(),
//   forEachElement(f(V)), forEachMember(f(std::string_view key, V)) and
//   first() (the first element of a non-empty array).
// Members of a decoded map come in byte order of their keys, with each key
// once (the last of duplicates wins); records built in declaration order
// (OrderedJson) keep that order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace base {

enum class JsonKind : std::uint8_t { Null, Bool, Int, Uint, Double, BigInt, String, Array, Object };

// The view of an nlohmann value (sorted or ordered map type).
template <class J>
class NlohmannView {
 public:
  explicit NlohmannView(const J& v) : v_(&v) {}

  JsonKind kind() const {
    switch (v_->type()) {
      case nlohmann::detail::value_t::object: return JsonKind::Object;
      case nlohmann::detail::value_t::array: return JsonKind::Array;
      case nlohmann::detail::value_t::string: return JsonKind::String;
      case nlohmann::detail::value_t::boolean: return JsonKind::Bool;
      case nlohmann::detail::value_t::number_integer: return JsonKind::Int;
      case nlohmann::detail::value_t::number_unsigned: return JsonKind::Uint;
      case nlohmann::detail::value_t::number_float: return JsonKind::Double;
      default: return JsonKind::Null;
    }
  }
  bool boolean() const { return v_->template get<bool>(); }
  std::int64_t int64() const { return v_->template get<std::int64_t>(); }
  std::uint64_t uint64() const { return v_->template get<std::uint64_t>(); }
  double dbl() const { return v_->template get<double>(); }
  std::string_view str() const { return v_->template get_ref<const std::string&>(); }
  std::string_view literal() const { return {}; }
  std::size_t size() const { return v_->size(); }
  NlohmannView first() const { return NlohmannView(v_->front()); }

  template <class F>
  void forEachElement(F&& f) const {
    for (const auto& e : *v_) f(NlohmannView(e));
  }
  template <class F>
  void forEachMember(F&& f) const {
    for (auto it = v_->begin(); it != v_->end(); ++it) f(std::string_view(it.key()), NlohmannView(it.value()));
  }

 private:
  const J* v_;
};

}  // namespace base
