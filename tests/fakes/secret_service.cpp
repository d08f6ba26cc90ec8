/*
 * Runs a private D-Bus session with a keyring daemon under one child shell script and talks to it
 * through two pipes. Start() makes a temporary home, spawns the script and reads one line from it:
 * the bus address or an error. Stop() closes the script's input, which ends the session, and then
 * deletes the home. Lock() needs the address that Start() stored, so it refuses to run without a
 * session.
 */
#include "fakes/secret_service.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

namespace fakes {
namespace {

namespace proc = base::process;

constexpr const char* kPassword = "plovex-keyring-test";

// Runs inside the session bus: the keyring daemon unlocks (creating) the
// login keyring with the password in $1, the bus address goes out once the
// daemon owns the Secret Service name, and the session lasts until our
// standard input is closed.
constexpr const char* kSessionScript = R"SH(
printf '%s' "$1" | gnome-keyring-daemon --unlock --components=secrets --foreground >"$HOME/daemon.log" 2>&1 &
daemon=$!
tries=0
until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; do
  tries=$((tries + 1))
  if [ "$tries" -ge 200 ] || ! kill -0 "$daemon" 2>/dev/null; then
    echo "error: gnome-keyring-daemon did not start: $(tr '\n' ' ' <"$HOME/daemon.log")"
    exit 1
  fi
  sleep 0.05
done
echo "$DBUS_SESSION_BUS_ADDRESS"
cat >/dev/null
kill "$daemon" 2>/dev/null
wait "$daemon"
)SH";

bool executable(const char* path) { return ::access(path, X_OK) == 0; }

}  // namespace

// Looks only at these fixed /usr/bin paths. dbus-send counts too, as the script's wait loop and
// Lock() depend on it.
bool SecretService::Installed() {
  return executable("/usr/bin/dbus-run-session") && executable("/usr/bin/gnome-keyring-daemon") &&
         executable("/usr/bin/dbus-send");
}

SecretService::~SecretService() { Stop(); }

base::Error SecretService::Start() {
  if (session_) return base::Error::New("secret service already running");
  char tmpl[] = "/tmp/plovex-keyring-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return base::Error::New("mkdtemp failed");
  // Stored before the spawn so that Stop() or the destructor removes the directory even when
  // spawning fails.
  home_ = tmpl;
  const std::string run = home_ + "/run";
  ::mkdir(run.c_str(), 0700);

  std::vector<std::string> env = proc::Environ();
  // Inherited values would point the child at the desktop session the tests run in instead of the
  // private one.
  for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "GNOME_KEYRING_CONTROL"}) {
    proc::UnsetEnv(env, name);
  }
  proc::SetEnv(env, "HOME", home_);
  proc::SetEnv(env, "XDG_RUNTIME_DIR", run);
  proc::SetEnv(env, "XDG_DATA_HOME", home_ + "/data");
  proc::SetEnv(env, "XDG_CONFIG_HOME", home_ + "/config");
  proc::SetEnv(env, "XDG_CACHE_HOME", home_ + "/cache");
  // With sh -c, the word after the script becomes $0 and the next one $1, so the second "sh" only
  // fills a place before the password. The input pipe has to stay open as long as the session is
  // wanted, since the script's cat ends when it closes.
  auto started = proc::Spawn({.argv = {"/usr/bin/dbus-run-session", "--", "sh", "-c", kSessionScript, "sh", kPassword},
                              .env = std::move(env),
                              .dir = home_,
                              .in = proc::Stdio::Pipe(),
                              .out = proc::Stdio::Pipe(),
                              .err = proc::Stdio::Null(),
                              .newSession = true});
  if (!started) return started.error();
  session_ = std::move(*started);
  // The script ends its own wait, so this line always comes (or the pipe closes).
  std::string line;
  char c;
  while (::read(session_->StdoutFd(), &c, 1) == 1 && c != '\n') line += c;
  // The line stays empty when the pipe closes before the script writes anything. Stop() then
  // collects the child and clears the home, so a later Start() begins afresh.
  if (line.empty() || line.starts_with("error: ")) {
    Stop();
    return base::Error::New(line.empty() ? "dbus-run-session ended before the keyring started" : line);
  }
  address_ = line;
  return {};
}

void SecretService::Stop() {
  if (session_) {
    // End of input lets the script's cat return, after which the script kills the daemon and waits
    // for it.
    session_->CloseStdin();
    const pid_t pid = session_->Pid();
    // The session ends within moments of its input closing; make sure of it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Puts a limit on the Wait() below. Signal 0 only tests whether the pid exists, so once Wait()
    // has collected the child this thread leaves within about 20 ms; if five seconds pass first,
    // the negative pid kills the whole process group.
    std::thread killer([pid, deadline] {
      while (std::chrono::steady_clock::now() < deadline) {
        if (::kill(pid, 0) != 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      ::kill(-pid, SIGKILL);
    });
    (void)session_->Wait();
    killer.join();
    session_.reset();
  }
  address_.clear();
  if (!home_.empty()) {
    // With an error_code, a failed removal is not thrown, which matters because the destructor
    // runs this too.
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
    home_.clear();
  }
}

base::Error SecretService::Lock() {
  if (!session_) return base::Error::New("secret service not running");
  std::vector<std::string> env = proc::Environ();
  // Without this, dbus-send would use the caller's own session bus and could lock the real login
  // keyring.
  proc::SetEnv(env, "DBUS_SESSION_BUS_ADDRESS", address_);
  auto ran = proc::Run(*proc::SystemSpawner(),
                       {.argv = {"/usr/bin/dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                                 "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                                 "array:objpath:/org/freedesktop/secrets/collection/login"},
                        .env = std::move(env),
                        .out = proc::Stdio::Pipe(),
                        .err = proc::Stdio::Pipe()},
                       "", std::chrono::seconds(10));
  if (!ran) return ran.error();
  if (!ran->status.Success()) return base::Error::New("dbus-send Lock failed: " + ran->err);
  return {};
}

}  // namespace fakes
