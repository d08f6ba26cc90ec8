// The Secret Service keychain (libsecret), used on every system but macOS.
#if !defined(__APPLE__)

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "internal/dynlib/dynlib.h"
#include "internal/text/format.h"
#include "internal/keychain/keychain.h"

namespace keychain {

namespace {

// Items are generic passwords keyed by the attributes "service" and "account".
const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema v;
    std::memset(&v, 0, sizeof v);
    v.name = "com.plovex.cli.GenericPassword";
    v.flags = SECRET_SCHEMA_NONE;
    v.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    v.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    v.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return v;
  }();
  return &s;
}

// True when a session bus is there (named by DBUS_SESSION_BUS_ADDRESS or at
// $XDG_RUNTIME_DIR/bus).
bool haveSessionBus() {
  const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (addr != nullptr && *addr != '\0') return true;
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run != nullptr && *run != '\0') {
    struct stat st {};
    std::string bus = std::string(run) + "/bus";
    if (::stat(bus.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return true;
  }
  return false;
}

// Why the keychain cannot be used: no session bus (ErrNoSessionBus), or
// libsecret cannot be loaded ("keychain: <cause>"); no error when it can.
base::Error unavailable() {
  if (!haveSessionBus()) return ErrNoSessionBus();
  if (base::Error e = base::dynlib::Secret().Load()) return base::Errorf("keychain: %s", e.message());
  return {};
}

base::Error fromGError(GError* err, const char* op) {
  std::string msg = err != nullptr && err->message != nullptr ? err->message : "unknown error";
  if (err != nullptr) g_error_free(err);
  return base::Errorf("keychain: %s: %s", op, msg);
}

class SecretServiceKeychain : public KeychainAccess {
 public:
  base::Result<std::string> Get(const std::string& service, const std::string& account) override {
    if (base::Error err = unavailable()) return base::Fail(err);
    GError* err = nullptr;
    gchar* pw = secret_password_lookup_sync(schema(), nullptr, &err, "service", service.c_str(), "account",
                                            account.c_str(), nullptr);
    if (err != nullptr) {
      if (pw != nullptr) secret_password_free(pw);
      return base::Fail(fromGError(err, "lookup"));
    }
    if (pw == nullptr) return base::Fail(ErrNotFound());
    std::string value(pw);
    secret_password_free(pw);  // wipes the copy libsecret held
    return value;
  }

  base::Error Set(const std::string& service, const std::string& account, const std::string& value) override {
    if (base::Error err = unavailable()) return err;
    std::string label = service + " " + account;
    GError* err = nullptr;
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                             nullptr, &err, "service", service.c_str(), "account",
                                             account.c_str(), nullptr);
    if (err != nullptr || !ok) return fromGError(err, "store");
    return {};
  }

  base::Error Remove(const std::string& service, const std::string& account) override {
    if (base::Error err = unavailable()) return err;
    GError* err = nullptr;
    // FALSE without an error means there was nothing to remove.
    secret_password_clear_sync(schema(), nullptr, &err, "service", service.c_str(), "account", account.c_str(),
                               nullptr);
    if (err != nullptr) return fromGError(err, "remove");
    return {};
  }
};

}  // namespace

std::shared_ptr<KeychainAccess> NewSystemKeychain() { return std::make_shared<SecretServiceKeychain>(); }

}  // namespace keychain

#endif  // !__APPLE__
