#include "cmd/daemon/run.h"

#include <random>
#include <set>

#include "cmd/daemon/exec.h"
#include "internal/text/format.h"
#include "internal/output/errors.h"

namespace cmd::daemon {
namespace {

constexpr Duration kDefaultIdle = std::chrono::seconds(60);
constexpr Duration kDefaultMaxDuration = std::chrono::seconds(600);
constexpr Duration kDefaultReconnectMin = std::chrono::seconds(1);
constexpr Duration kDefaultReconnectMax = std::chrono::seconds(30);

bool finalRefusal(std::uint8_t reason) {
  switch (reason) {
    case 4:
    case 5:
    case 0x86:
    case 0x87:
    case 0x8A:
    case 0x8C:
      return true;
    default:
      return false;
  }
}

// A bad setting (broker address, TLS_REQUIRED, TLS_CA_FILE): retrying
// cannot help, so it ends the daemon like any other command.
bool settingsError(const base::Error& err) {
  const auto* exit = output::AsExitError(err);
  return exit != nullptr && exit->Code == 2;
}


enum class WaitEnd { Elapsed, Exit, Cancelled };

// Waits `d` on the clock unless the exit signal or the context comes first.
WaitEnd sleepOrStop(const base::Clock& clock, const base::Context& ctx, Daemon& d, Duration delay) {
  auto [sleepCtx, cancel] = base::Context::WithCancel(ctx);
  base::Once& exit = d.ExitSignal();
  // Watch the exit signal while sleeping: end the sleep when it closes.
  std::atomic<bool> done{false};
  std::thread watcher([&, cancel = cancel] {
    while (!done && !exit.WaitFor(std::chrono::milliseconds(20))) {
    }
    cancel();
  });
  base::Error err = clock.Sleep(sleepCtx, delay);
  done = true;
  watcher.join();
  if (exit.Closed()) return WaitEnd::Exit;
  if (ctx.Done()) return WaitEnd::Cancelled;
  (void)err;
  return WaitEnd::Elapsed;
}

}  // namespace

Duration nextBackoff(int count, Duration min, Duration max) {
  std::int64_t base = min.count() < 1 ? std::chrono::nanoseconds(std::chrono::seconds(1)).count() : min.count();
  std::int64_t mx = max.count() < base ? base : max.count();
  for (int i = 0; i < count; ++i) {
    if (base >= mx / 2) {
      base = mx;
      break;
    }
    base *= 2;
  }
  std::int64_t delay = std::min(base, mx);
  std::int64_t bound = std::max<std::int64_t>(delay / 5, 1);
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_int_distribution<std::int64_t> dist(0, bound - 1);
  return Duration(delay + dist(rng));
}

base::Error subscribeSession(MQTTClient& mqtt, const std::string& machine, const std::shared_ptr<Daemon>& d) {
  // The connection keeps its handlers; they hold the daemon weakly, as the
  // daemon holds the connection.
  std::weak_ptr<Daemon> weak = d;
  std::string cmdTopic = "plovex/" + machine + "/cmd";
  if (base::Error err = mqtt.Subscribe(cmdTopic, [weak](const std::string& p) {
        if (auto daemon = weak.lock()) daemon->HandleInstruction(p);
      })) {
    return output::Errorf(output::ErrType::Network, "订阅 %s 失败: %v，daemon 已退出", cmdTopic, err);
  }
  std::string cancelTopic = "plovex/" + machine + "/cancel";
  if (base::Error err = mqtt.Subscribe(cancelTopic, [weak](const std::string& p) {
        if (auto daemon = weak.lock()) daemon->HandleCancel(p);
      })) {
    return output::Errorf(output::ErrType::Network, "订阅 %s 失败: %v，daemon 已退出", cancelTopic, err);
  }
  return {};
}

base::Error Run(const base::Context& ctx, Options opts, std::shared_ptr<Daemon>* daemonOut) {
  if (!opts.MQTT) return output::Errorf(output::ErrType::Validation, "daemon 需要 MQTT 客户端");
  if (!opts.LoginState) {
    auto env = core::SystemEnv();
    opts.LoginState = [env](const base::Context& c) { return DefaultLoginState(c, *env); };
  }
  if (!opts.APIKey) return output::Errorf(output::ErrType::Validation, "daemon 需要 APIKey 读取函数");
  if (opts.ReconnectMin.count() < 1) opts.ReconnectMin = kDefaultReconnectMin;
  if (opts.ReconnectMax.count() < 1) opts.ReconnectMax = kDefaultReconnectMax;
  if (!opts.Exec) {
    opts.Exec = [](const base::Context& c, const std::vector<std::string>& argv, const std::vector<std::string>& env) {
      return DefaultExec(c, argv, env);
    };
  }
  if (opts.IdleTimeout.count() <= 0) opts.IdleTimeout = kDefaultIdle;
  if (opts.MaxDuration.count() <= 0) opts.MaxDuration = kDefaultMaxDuration;
  if (!opts.Clock) opts.Clock = base::RealClock();

  auto d = std::make_shared<Daemon>(opts);
  if (daemonOut) *daemonOut = d;
  if (base::Error err = d->Start()) return base::Errorf("daemon: %w", err);
  auto losses = std::make_shared<base::Channel<LossReason>>(1);
  // The connection outlives this loop inside the daemon's options, so its
  // callback holds the daemon weakly (a strong hold would be a cycle).
  opts.MQTT->SetOnConnectionLost([weak = std::weak_ptr<Daemon>(d), losses](LossReason r) {
    if (auto daemon = weak.lock()) daemon->onConnectionLost(r);
    losses->TrySend(r);
  });
  const base::Clock& clock = *opts.Clock;
  MQTTClient& mqtt = *opts.MQTT;

  // Backs off after a failure; true when the loop should return (no error).
  auto backoff = [&](int count) -> bool {
    switch (sleepOrStop(clock, ctx, *d, nextBackoff(count, opts.ReconnectMin, opts.ReconnectMax))) {
      case WaitEnd::Exit:
        return true;
      case WaitEnd::Cancelled:
        d->Kick();
        return true;
      case WaitEnd::Elapsed:
        return false;
    }
    return true;
  };

  int attempt = 0;
  std::set<std::string> told;  // reasons of failed attempts already logged
  // Retried without end: said once per reason (a certificate that may be
  // renewed, a broker that does not answer, a host that does not resolve).
  auto tellOnce = [&](const base::Error& err) {
    if (told.size() >= 64) told.clear();
    if (opts.Log && told.insert(err.message()).second) {
      opts.Log(base::Format("⚠ %v（daemon 将继续重试）\n", err));
    }
  };
  while (true) {
    if (ctx.Done()) {
      d->Kick();
      return {};
    }
    if (d->isKicked()) return {};
    auto machine = opts.LoginState(ctx);
    if (!machine) {
      // At the start a desktop client that cannot be asked ends the daemon.
      // Once attached, the state is asked again at every reconnect, and a
      // client that is busy or restarting just then (a whole fleet
      // reconnecting after a broker restart asks at once) is asked again
      // after the back-off instead of ending the daemon for good.
      if (!d->Subscribed()) return machine.error();
      tellOnce(machine.error());
      if (backoff(attempt)) return {};
      ++attempt;
      continue;
    }
    if (machine->empty()) {
      return output::Errorf(output::ErrType::Auth, "Plovex客户端未登录或无法读取 machine_string，daemon 无法接入");
    }
    auto key = opts.APIKey(ctx);
    if (!key) return key.error();
    if (key->empty()) return output::Errorf(output::ErrType::Auth, "apiKey 为空，daemon 停止重连");

    d->setMachine(*machine);
    // One attempt; the connection bounds it (kConnectTimeout).
    if (base::Error err = mqtt.Connect(ctx, *machine, *key)) {
      if (ctx.Done()) {
        d->Kick();
        return {};
      }
      if (d->isKicked()) return {};
      if (const auto* refused = AsConnectRefused(err); refused && finalRefusal(refused->Reason)) {
        return output::Errorf(output::ErrType::Auth, "连接被拒绝（reason %d）：成员 apiKey 无效或未绑定该终端，daemon 已退出",
                              static_cast<int>(refused->Reason));
      }
      if (settingsError(err)) return err;
      tellOnce(err);
      if (!d->Subscribed() && opts.OnConnectRetry) opts.OnConnectRetry(err);
      if (backoff(attempt)) return {};
      ++attempt;
      continue;
    }

    std::function<void()> unregister;
    if (opts.RegisterSession) unregister = opts.RegisterSession(*machine, [d] { d->Kick(); });
    auto unreg = [&] {
      if (unregister) unregister();
    };
    if (base::Error err = subscribeSession(mqtt, *machine, d)) {
      unreg();
      mqtt.Disconnect();
      if (!d->Subscribed()) return err;
      if (backoff(0)) return {};
      attempt = 1;
      continue;
    }
    if (!d->Subscribed()) {
      d->SetSubscribed();
      if (opts.OnSubscribed) opts.OnSubscribed();
    }
    // The runs lost with the previous connection end now, for their callers.
    d->publishLostRuns();

    // Attached: wait for a loss (at once), the exit signal or the end of the
    // context (looked at a few times a second: an idle daemon stays asleep).
    std::optional<LossReason> lost;
    while (true) {
      lost = losses->RecvFor(std::chrono::milliseconds(250));
      if (lost || d->ExitSignal().Closed() || ctx.Done()) break;
      // An end that reached nobody yet (the relay was reconnecting too).
      if (d->OwesLostRuns()) d->publishLostRuns();
    }
    unreg();
    if (lost) {
      if (*lost == LossReason::TakenOver || d->isKicked()) return {};
      mqtt.Disconnect();
      if (backoff(0)) return {};
      attempt = 1;
      continue;
    }
    if (d->ExitSignal().Closed()) return {};
    d->Kick();
    return {};
  }
}

}  // namespace cmd::daemon
