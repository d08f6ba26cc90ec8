// Errors as values: a cheap, immutable, shareable chain of nodes.
//
// An empty `Error` means success. A node carries a message, an optional cause
// and an optional typed payload; wrapping keeps the cause reachable so callers
// can find a payload (`As<T>`) or a sentinel identity (`Is`) anywhere in the
// chain, like errors.As / errors.Is.
#pragma once

#include <any>
#include <memory>
#include <string>
#include <utility>

#include "internal/base/expected.h"

namespace base {

class Error {
 public:
  Error() = default;

  // A new error with this message and no cause.
  static Error New(std::string message);
  // A new error with the given message whose cause is `cause` (kept for Is/As).
  static Error WithCause(std::string message, Error cause);
  // "context: cause-message", keeping `cause` reachable.
  static Error Wrap(const std::string& context, Error cause);
  // An error carrying a typed payload, found later with As<T>().
  template <class T>
  static Error WithPayload(std::string message, T payload, Error cause = {}) {
    auto n = std::make_shared<Node>();
    n->message = std::move(message);
    n->cause = std::move(cause.node_);
    n->payload = std::move(payload);
    return Error(std::move(n));
  }

  // True when this holds an error.
  explicit operator bool() const { return node_ != nullptr; }
  bool ok() const { return node_ == nullptr; }

  // The full message ("" on success).
  const std::string& message() const;
  // The wrapped cause, or an empty Error.
  Error cause() const;

  // True when this error or any cause is the same node as `target`.
  bool Is(const Error& target) const;

  // The first payload of type T along the chain, or nullptr.
  template <class T>
  const T* As() const {
    for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
      if (const T* p = std::any_cast<T>(&n->payload)) return p;
    }
    return nullptr;
  }

  // The payload of this node only, or nullptr.
  template <class T>
  const T* Payload() const {
    return node_ ? std::any_cast<T>(&node_->payload) : nullptr;
  }

 private:
  struct Node {
    std::string message;
    std::shared_ptr<const Node> cause;
    std::any payload;
  };
  explicit Error(std::shared_ptr<const Node> n) : node_(std::move(n)) {}
  std::shared_ptr<const Node> node_;
};

template <class T>
using Result = Expected<T, Error>;

// Shorthand for returning a failed Result.
inline Unexpected<Error> Fail(Error e) { return Unexpected<Error>(std::move(e)); }

}  // namespace base

// Returns the error of an expression yielding base::Error when it is set.
#define PLX_TRY(expr)                        \
  do {                                       \
    if (::base::Error plx_err_ = (expr)) {   \
      return plx_err_;                       \
    }                                        \
  } while (0)
