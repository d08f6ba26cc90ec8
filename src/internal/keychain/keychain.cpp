/*
 * Holds the two sentinel errors and the in-memory keychain, a map keyed by service and account.
 * Each of its methods takes the same mutex, and an injected failure is checked before the map is
 * touched.
 */
#include "internal/keychain/keychain.h"

namespace keychain {

const base::Error& ErrNotFound() {
  static const base::Error err = base::Error::New("keychain: item not found");
  return err;
}

// The error is built once, at the first call, and the same object is returned from then on.
const base::Error& ErrNoSessionBus() {
  static const base::Error err = base::Error::New(
      "keychain: no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is not set), so the Secret Service cannot be "
      "reached; run in a desktop session, or start a bus with dbus-run-session and unlock gnome-keyring-daemon in it");
  return err;
}

base::Result<std::string> MemoryKeychain::Get(const std::string& service, const std::string& account) {
  std::lock_guard lock(mu_);
  // An error set by FailWith hides even stored items; they reappear once it is cleared.
  if (fail_) return base::Fail(fail_);
  auto it = items_.find({service, account});
  if (it == items_.end()) return base::Fail(ErrNotFound());
  return it->second;
}

base::Error MemoryKeychain::Set(const std::string& service, const std::string& account, const std::string& value) {
  std::lock_guard lock(mu_);
  if (fail_) return fail_;
  items_[{service, account}] = value;
  return {};
}

base::Error MemoryKeychain::Remove(const std::string& service, const std::string& account) {
  std::lock_guard lock(mu_);
  if (fail_) return fail_;
  // Erasing a missing key does nothing, which makes removal repeatable.
  items_.erase({service, account});
  return {};
}

void MemoryKeychain::FailWith(base::Error err) {
  std::lock_guard lock(mu_);
  fail_ = std::move(err);
}

size_t MemoryKeychain::Size() const {
  std::lock_guard lock(mu_);
  return items_.size();
}

}  // namespace keychain
