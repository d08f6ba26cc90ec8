#include "internal/base/error.h"

namespace base {

namespace {
const std::string& emptyString() {
  static const std::string s;
  return s;
}
}  // namespace

Error Error::New(std::string message) {
  auto n = std::make_shared<Node>();
  n->message = std::move(message);
  return Error(std::move(n));
}

Error Error::WithCause(std::string message, Error cause) {
  auto n = std::make_shared<Node>();
  n->message = std::move(message);
  n->cause = std::move(cause.node_);
  return Error(std::move(n));
}

Error Error::Wrap(const std::string& context, Error cause) {
  if (!cause) return cause;
  std::string message = context + ": " + cause.message();
  return WithCause(std::move(message), std::move(cause));
}

const std::string& Error::message() const { return node_ ? node_->message : emptyString(); }

Error Error::cause() const { return node_ ? Error(node_->cause) : Error(); }

bool Error::Is(const Error& target) const {
  if (!target.node_) return !node_;
  for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
    if (n == target.node_.get()) return true;
  }
  return false;
}

}  // namespace base
