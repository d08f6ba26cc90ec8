// The system keychain: generic passwords stored by service and account.
//
// One interface with three implementations: the Secret Service (libsecret)
// on Linux when a D-Bus session bus is there, the Security framework on
// macOS, and an in-memory keychain for tests.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "internal/base/error.h"

namespace keychain {

// The service name of every item the program stores.
inline constexpr const char* kService = "plovex-cli";

// The sentinel "keychain: item not found" (compare with Error::Is).
const base::Error& ErrNotFound();
// The sentinel for a system without a D-Bus session bus (a plain SSH or
// container session), where the Secret Service cannot be reached; its
// message names the cause and the remedy (compare with Error::Is).
const base::Error& ErrNoSessionBus();

class KeychainAccess {
 public:
  virtual ~KeychainAccess() = default;
  // The stored value; ErrNotFound() when there is no such item.
  virtual base::Result<std::string> Get(const std::string& service, const std::string& account) = 0;
  // Stores (or replaces) the value.
  virtual base::Error Set(const std::string& service, const std::string& account, const std::string& value) = 0;
  // Removes the item; removing a missing item succeeds.
  virtual base::Error Remove(const std::string& service, const std::string& account) = 0;
  // Same as Remove.
  base::Error Delete(const std::string& service, const std::string& account) { return Remove(service, account); }
};

// The keychain of this system (the `defaultKeychain`). On Linux every call
// fails with a "keychain: ..." error naming the cause when there is no
// session bus or Secret Service.
std::shared_ptr<KeychainAccess> NewSystemKeychain();

// A keychain held in memory, safe for concurrent use. FailWith makes every
// later call fail with that error (an empty error restores normal work).
class MemoryKeychain : public KeychainAccess {
 public:
  base::Result<std::string> Get(const std::string& service, const std::string& account) override;
  base::Error Set(const std::string& service, const std::string& account, const std::string& value) override;
  base::Error Remove(const std::string& service, const std::string& account) override;

  void FailWith(base::Error err);
  // Number of stored items.
  size_t Size() const;

 private:
  mutable std::mutex mu_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
  base::Error fail_;
};

}  // namespace keychain
