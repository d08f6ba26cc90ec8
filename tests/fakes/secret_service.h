// A real Secret Service for tests: gnome-keyring-daemon with an unlocked
// login keyring on a private D-Bus session bus (dbus-run-session), in a
// throw-away home. Started by Start, stopped (bus and daemon) by Stop.
#pragma once

#include <memory>
#include <string>

#include "internal/base/error.h"
#include "internal/sys/process.h"

namespace fakes {

class SecretService {
 public:
  SecretService() = default;
  ~SecretService();
  SecretService(const SecretService&) = delete;
  SecretService& operator=(const SecretService&) = delete;

  // Whether dbus-run-session and gnome-keyring-daemon are installed.
  static bool Installed();

  // Starts the bus and the keyring daemon and waits until the daemon owns
  // the Secret Service name on the bus.
  base::Error Start();
  // Ends the session: the daemon and the bus stop, the home is removed.
  void Stop();
  // The bus address for DBUS_SESSION_BUS_ADDRESS.
  const std::string& BusAddress() const { return address_; }
  // Locks the login keyring, as a screen lock does; unlocking again needs a
  // prompt, which a machine without a display cannot show.
  base::Error Lock();

 private:
  std::string home_;
  std::string address_;
  std::unique_ptr<base::process::Process> session_;
};

}  // namespace fakes
