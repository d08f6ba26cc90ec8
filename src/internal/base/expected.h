// base::Expected / base::Unexpected: std::expected and std::unexpected where
// the standard library offers them, else a small stand-in with the part of
// their interface this program uses (libstdc++ 12 hides std::expected from
// compilers without C++20 concepts, such as clang 14 that builds the fuzz
// targets). Both spellings behave the same for every use in the program.
#pragma once

#include <expected>

#if defined(__cpp_lib_expected)

namespace base {
template <class T, class E>
using Expected = std::expected<T, E>;
template <class E>
using Unexpected = std::unexpected<E>;
}  // namespace base

#else

#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace base {

template <class E>
class Unexpected {
 public:
  explicit Unexpected(E e) : e_(std::move(e)) {}
  const E& error() const& { return e_; }
  E& error() & { return e_; }
  E&& error() && { return std::move(e_); }

 private:
  E e_;
};

template <class T, class E>
class Expected;

namespace detail {
template <class U>
struct IsExpectedLike : std::false_type {};
template <class T, class E>
struct IsExpectedLike<Expected<T, E>> : std::true_type {};
template <class E>
struct IsExpectedLike<Unexpected<E>> : std::true_type {};
}  // namespace detail

// Holds either a value (engaged optional) or an error.
template <class T, class E>
class Expected {
 public:
  using value_type = T;
  using error_type = E;

  Expected() : val_(std::in_place) {}
  template <class U = T>
    requires(!detail::IsExpectedLike<std::remove_cvref_t<U>>::value &&
             !std::is_same_v<std::remove_cvref_t<U>, std::in_place_t> &&
             std::is_constructible_v<T, U>)
  explicit(!std::is_convertible_v<U, T>) Expected(U&& v) : val_(std::in_place, std::forward<U>(v)) {}
  template <class G>
  Expected(const Unexpected<G>& u) : err_(u.error()) {}
  template <class G>
  Expected(Unexpected<G>&& u) : err_(std::move(u).error()) {}

  bool has_value() const { return val_.has_value(); }
  explicit operator bool() const { return val_.has_value(); }

  T& operator*() & { return *val_; }
  const T& operator*() const& { return *val_; }
  T&& operator*() && { return std::move(*val_); }
  T* operator->() { return &*val_; }
  const T* operator->() const { return &*val_; }

  T& value() & { check(); return *val_; }
  const T& value() const& { check(); return *val_; }
  T&& value() && { check(); return std::move(*val_); }

  const E& error() const& { return err_; }
  E& error() & { return err_; }
  E&& error() && { return std::move(err_); }

  template <class U>
  T value_or(U&& d) const& {
    return val_ ? *val_ : static_cast<T>(std::forward<U>(d));
  }
  template <class U>
  T value_or(U&& d) && {
    return val_ ? std::move(*val_) : static_cast<T>(std::forward<U>(d));
  }

 private:
  void check() const {
    if (!val_) throw std::logic_error("bad expected access");
  }
  std::optional<T> val_;
  E err_{};
};

}  // namespace base

#endif
