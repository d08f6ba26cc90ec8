// Sets (or unsets) one variable of the real process environment for the
// life of a scope and puts the old value back afterwards. Only for the few
// tests that exercise code reading the process itself (the system
// environment record, libcurl's proxy variables, the session bus address);
// everything else builds a core::Env with core::NewTestEnv.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

namespace testsupport {

class EnvGuard {
 public:
  // `value` nullopt unsets the variable.
  EnvGuard(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* v = ::getenv(name_.c_str())) old_ = v;
    apply(value);
  }
  ~EnvGuard() { apply(old_); }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  void apply(const std::optional<std::string>& v) {
    if (v) {
      ::setenv(name_.c_str(), v->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace testsupport
