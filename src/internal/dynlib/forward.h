// Building blocks of the forwarders (included only by this folder's sources).
//
// A library's source lists its functions once, with their arity, in an
// X-macro `LIST(X)` of `X(name, arity)`; PLX_DYNLIB_TABLE makes the index
// enum and the name table, and PLX_DYNLIB_FORWARD_<arity> defines the
// function with the prototype taken from the library's header
// (decltype(&::name)), forwarding to the resolved symbol.
#pragma once

#include <cstddef>
#include <tuple>
#include <type_traits>

#include "internal/dynlib/dynlib.h"

namespace base::dynlib::detail {

template <class F>
struct Sig;
template <class R, class... A>
struct Sig<R (*)(A...)> {
  using Ret = R;
  using Args = std::tuple<A...>;
};
template <class F, std::size_t I>
using Arg = std::tuple_element_t<I, typename Sig<F>::Args>;

// The value a forwarder returns when its library cannot be loaded: the
// library's failure value for its integer results, else a zero/null value.
template <class R>
R failValue(int intFailure) {
  if constexpr (std::is_same_v<R, const char*>) {
    return "";  // message getters: callers may build a string from the result
  } else if constexpr (std::is_integral_v<R> && std::is_signed_v<R>) {
    return static_cast<R>(intFailure);
  } else if constexpr (std::is_enum_v<R>) {
    return static_cast<R>(intFailure);
  } else {
    return R{};
  }
}

template <class F, class... A>
typename Sig<F>::Ret call(Library& lib, std::size_t index, int intFailure, A... args) {
  using R = typename Sig<F>::Ret;
  if (!lib.Ready() && lib.Load()) {
    if constexpr (std::is_void_v<R>) {
      return;
    } else {
      return failValue<R>(intFailure);
    }
  }
  return reinterpret_cast<F>(lib.Symbol(index))(args...);
}

}  // namespace base::dynlib::detail

#define PLX_DYNLIB_INDEX(name, arity) k_##name,
#define PLX_DYNLIB_NAME(name, arity) #name,
#define PLX_DYNLIB_TABLE(LIST)                                      \
  enum : std::size_t { LIST(PLX_DYNLIB_INDEX) kSymbolCount };       \
  const char* const kSymbols[] = {LIST(PLX_DYNLIB_NAME)};

// PLX_DYNLIB_LIB() names the library accessor and PLX_DYNLIB_FAIL the integer
// failure value in the including source.
#define PLX_DYNLIB_T(name) decltype(&::name)
#define PLX_DYNLIB_A(name, i) ::base::dynlib::detail::Arg<PLX_DYNLIB_T(name), i>
#define PLX_DYNLIB_R(name) ::base::dynlib::detail::Sig<PLX_DYNLIB_T(name)>::Ret
#define PLX_DYNLIB_CALL(name, ...) \
  ::base::dynlib::detail::call<PLX_DYNLIB_T(name)>(PLX_DYNLIB_LIB(), k_##name, PLX_DYNLIB_FAIL __VA_OPT__(, ) __VA_ARGS__)

#define PLX_DYNLIB_FORWARD_0(name) \
  extern "C" PLX_DYNLIB_R(name)(name)() { return PLX_DYNLIB_CALL(name); }
#define PLX_DYNLIB_FORWARD_1(name) \
  extern "C" PLX_DYNLIB_R(name)(name)(PLX_DYNLIB_A(name, 0) a0) { return PLX_DYNLIB_CALL(name, a0); }
#define PLX_DYNLIB_FORWARD_2(name)                                                          \
  extern "C" PLX_DYNLIB_R(name)(name)(PLX_DYNLIB_A(name, 0) a0, PLX_DYNLIB_A(name, 1) a1) { \
    return PLX_DYNLIB_CALL(name, a0, a1);                                                   \
  }
#define PLX_DYNLIB_FORWARD_3(name)                                                           \
  extern "C" PLX_DYNLIB_R(name)(name)(PLX_DYNLIB_A(name, 0) a0, PLX_DYNLIB_A(name, 1) a1,    \
                                      PLX_DYNLIB_A(name, 2) a2) {                            \
    return PLX_DYNLIB_CALL(name, a0, a1, a2);                                                \
  }
#define PLX_DYNLIB_FORWARD_4(name)                                                           \
  extern "C" PLX_DYNLIB_R(name)(name)(PLX_DYNLIB_A(name, 0) a0, PLX_DYNLIB_A(name, 1) a1,    \
                                      PLX_DYNLIB_A(name, 2) a2, PLX_DYNLIB_A(name, 3) a3) {  \
    return PLX_DYNLIB_CALL(name, a0, a1, a2, a3);                                            \
  }
#define PLX_DYNLIB_FORWARD_5(name)                                                           \
  extern "C" PLX_DYNLIB_R(name)(name)(PLX_DYNLIB_A(name, 0) a0, PLX_DYNLIB_A(name, 1) a1,    \
                                      PLX_DYNLIB_A(name, 2) a2, PLX_DYNLIB_A(name, 3) a3,    \
                                      PLX_DYNLIB_A(name, 4) a4) {                            \
    return PLX_DYNLIB_CALL(name, a0, a1, a2, a3, a4);                                        \
  }
#define PLX_DYNLIB_FORWARD_6(name)                                                           \
  extern "C" PLX_DYNLIB_R(name)(name)(PLX_DYNLIB_A(name, 0) a0, PLX_DYNLIB_A(name, 1) a1,    \
                                      PLX_DYNLIB_A(name, 2) a2, PLX_DYNLIB_A(name, 3) a3,    \
                                      PLX_DYNLIB_A(name, 4) a4, PLX_DYNLIB_A(name, 5) a5) {  \
    return PLX_DYNLIB_CALL(name, a0, a1, a2, a3, a4, a5);                                    \
  }
#define PLX_DYNLIB_FORWARD_7(name)                                                           \
  extern "C" PLX_DYNLIB_R(name)(name)(PLX_DYNLIB_A(name, 0) a0, PLX_DYNLIB_A(name, 1) a1,    \
                                      PLX_DYNLIB_A(name, 2) a2, PLX_DYNLIB_A(name, 3) a3,    \
                                      PLX_DYNLIB_A(name, 4) a4, PLX_DYNLIB_A(name, 5) a5,    \
                                      PLX_DYNLIB_A(name, 6) a6) {                            \
    return PLX_DYNLIB_CALL(name, a0, a1, a2, a3, a4, a5, a6);                                \
  }
#define PLX_DYNLIB_FORWARD_8(name)                                                           \
  extern "C" PLX_DYNLIB_R(name)(name)(PLX_DYNLIB_A(name, 0) a0, PLX_DYNLIB_A(name, 1) a1,    \
                                      PLX_DYNLIB_A(name, 2) a2, PLX_DYNLIB_A(name, 3) a3,    \
                                      PLX_DYNLIB_A(name, 4) a4, PLX_DYNLIB_A(name, 5) a5,    \
                                      PLX_DYNLIB_A(name, 6) a6, PLX_DYNLIB_A(name, 7) a7) {  \
    return PLX_DYNLIB_CALL(name, a0, a1, a2, a3, a4, a5, a6, a7);                            \
  }
#define PLX_DYNLIB_FORWARD(name, arity) PLX_DYNLIB_FORWARD_##arity(name)
