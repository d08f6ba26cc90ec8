#include "cmd/daemon/daemon_cmd.h"

#include <csignal>

#include "cmd/daemon/background.h"
#include "cmd/daemon/exec.h"
#include "cmd/daemon/run.h"
#include "internal/text/format.h"
#include "internal/net/http.h"
#include "internal/cmdutil/apikey.h"
#include "internal/output/errors.h"

namespace cmd::daemon {

base::Result<std::string> resolveBroker(const core::Env& env, const std::string& flag) {
  if (!flag.empty()) return flag;
  if (!env.Addr.BrokerURL.empty()) return env.Addr.BrokerURL;
  return base::Fail(output::Errorf(output::ErrType::Validation, "未内置订阅地址，请通过 --broker 指定 EMQX 地址（mqtts://…）"));
}

namespace {

base::Error run(cmdutil::Factory& f, cmdutil::Command& c) {
  auto cfg = f.Config();
  if (!cfg) return cfg.error();
  const bool isCopy = f.Env->Var("PLOVEX_DAEMON_CHILD") == "1";
  std::string brokerFlag = c.GetString("broker");
  // The copy gets the starter's --broker through its environment.
  if (isCopy && brokerFlag.empty()) brokerFlag = f.Env->Var(kBrokerVar);
  auto broker = resolveBroker(*f.Env, brokerFlag);
  if (!broker) return broker.error();
  PLX_TRY(c.ErrOut().Write(base::Format("daemon 连接 %s\n", base::http::RedactURL(*broker))));

  if (isCopy) std::signal(SIGHUP, SIG_IGN);
  if (c.GetBool("background") && f.Env->Var("PLOVEX_DAEMON_CHILD").empty()) {
    // The copy's command line: this command without --background; the broker
    // (which may hold a password) goes through the environment instead.
    std::vector<std::string> childVars;
    if (const cmdutil::Flag* b = c.LookupFlag("broker"); b && b->Changed()) {
      childVars.push_back(std::string(kBrokerVar) + "=" + brokerFlag);
    }
    return startBackgroundDaemon(*f.Env, backgroundChildArgs({"daemon"}), *broker, c.ErrOut(), childVars);
  }

  auto mqtt = NewMqttClient(*f.Env, *broker, DefaultTLSContext(f.Env));
  if (!mqtt) return mqtt.error();

  Options opts;
  opts.MQTT = std::shared_ptr<MQTTClient>(std::move(*mqtt));
  auto env = f.Env;
  opts.LoginState = [env](const base::Context& ctx) { return DefaultLoginState(ctx, *env); };
  opts.APIKey = [&f](const base::Context&) { return cmdutil::ResolveAPIKey(f); };
  opts.Exec = [](const base::Context& ctx, const std::vector<std::string>& argv, const std::vector<std::string>& e) {
    return DefaultExec(ctx, argv, e);
  };
  opts.Clock = f.Env->Clock;
  opts.Environ = [] {
    std::vector<std::string> e = base::process::Environ();
    base::process::UnsetEnv(e, kBrokerVar);  // relayed runs need no broker (nor its password)
    return e;
  };
  // Shorter limits for tests of the built program (PLOVEX_CLI_TEST_ENV).
  opts.IdleTimeout = env->Daemon.IdleTimeout;
  opts.MaxDuration = env->Daemon.MaxDuration;
  opts.ReconnectMin = env->Daemon.ReconnectMin;
  opts.ReconnectMax = env->Daemon.ReconnectMax;
  opts.OnSubscribed = [env, isCopy, &c] {
    if (isCopy) {
      writeDaemonStatus(*env, "OK");
    } else {
      (void)c.ErrOut().Write("daemon 订阅成功\n");
    }
  };
  opts.Log = [&c](const std::string& line) { (void)c.ErrOut().Write(line); };
  // The starter waits for the first subscription: it learns why it is late.
  opts.OnConnectRetry = [env, isCopy](const base::Error& err) {
    if (isCopy) writeDaemonStatus(*env, "RETRY " + err.message());
  };
  base::Error err = Run(base::Context::Background(), std::move(opts));
  if (err && isCopy) writeDaemonStatus(*env, "ERR " + err.message());
  return err;
}

}  // namespace

std::unique_ptr<cmdutil::Command> NewCmdDaemon(cmdutil::Factory& f) {
  auto cmd = std::make_unique<cmdutil::Command>("daemon", "以当前机器身份接入 Cloud Relay（出站 MQTT）");
  cmd->Flags().String("broker", "", "", "EMQX 订阅地址，默认使用打包内置地址");
  cmd->Flags().Bool("background", "", false, "订阅成功后转入后台（Linux、macOS、Windows）；订阅失败则提示并退出");
  cmd->SetArgs(cmdutil::NoArgs());
  cmd->SetRun([&f](cmdutil::Command& c, const std::vector<std::string>&) { return run(f, c); });
  return cmd;
}

}  // namespace cmd::daemon
