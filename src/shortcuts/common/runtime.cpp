#include "shortcuts/common/runtime.h"

#include <algorithm>
#include <chrono>

#include "internal/auth/company.h"
#include "internal/auth/local_client.h"
#include "internal/text/format.h"
#include "internal/net/http.h"
#include "internal/cmdutil/apikey.h"
#include "internal/cmdutil/iostreams.h"
#include "internal/core/secret.h"
#include "internal/keychain/keychain.h"
#include "internal/output/errors.h"
#include "internal/output/format.h"
#include "internal/relay/terminal_flag.h"
#include "internal/telemetry/report.h"

namespace shortcuts::common {
namespace {

constexpr int kMaxPageSize = 200;
constexpr int kDefaultPageSize = 20;
constexpr int kDefaultPageLimit = 10;
constexpr int kDefaultPageDelayMs = 200;

// Swallows everything; stands in for a stream the factory does not have.
class DiscardWriter : public base::Writer {
 public:
  base::Error Write(std::string_view) override { return {}; }
};

base::Writer& orDiscard(const std::shared_ptr<base::Writer>& w) {
  static DiscardWriter discard;
  return w ? *w : discard;
}

std::string joinValues(const std::vector<std::string>& values) {
  std::string out;
  for (const auto& v : values) {
    if (!out.empty()) out += ", ";
    out += v;
  }
  return out;
}

// First blank-delimited word of the answer line ("" for an empty line or no input).
std::string readWord(base::Reader* in) {
  if (in == nullptr) return "";
  std::optional<std::string> line = cmdutil::ReadInputLine(*in);  // at most 64 KiB is read
  if (!line) return "";
  constexpr const char* kBlanks = " \t\r\n\v\f";
  size_t b = line->find_first_not_of(kBlanks);
  if (b == std::string::npos) return "";
  size_t e = line->find_first_of(kBlanks, b);
  return line->substr(b, e == std::string::npos ? std::string::npos : e - b);
}

base::Error confirmHighRisk(cmdutil::Command& cmd, cmdutil::Factory& f) {
  if (cmd.GetBool("yes")) return {};
  if (!f.IOStreams.IsTerminal) return {};
  (void)orDiscard(f.IOStreams.ErrOut).Write("⚠ 此操作不可撤销，确认执行？[y/N]: ");
  std::string answer = readWord(f.IOStreams.In.get());
  if (answer == "y" || answer == "Y") return {};
  return output::ErrValidation("操作已取消");
}

void reportRun(cmdutil::Command& cmd, cmdutil::Factory& f, const Shortcut& s, const core::CliConfig& cfg,
               const base::Error& err, std::chrono::steady_clock::time_point start) {
  // Nothing to build when this build sends no events.
  if (!telemetry::Enabled(*f.Env)) return;
  telemetry::Event ev;
  ev.Command = s.Service + " " + s.Command;
  ev.CommandType = "shortcut";
  ev.Args = collectArgs(cmd, s);
  ev.Success = !err;
  ev.Duration = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  ev.UserId = cmdutil::ResolveSecretSilent(f, cfg.UserId);
  ev.CompanyId = cmdutil::ResolveSecretSilent(f, cfg.CompanyId);
  if (err) std::tie(ev.ErrorType, ev.ErrorMessage) = classifyError(err);
  telemetry::Report(*f.Env, std::move(ev));
}

}  // namespace

RuntimeContext::RuntimeContext(cmdutil::Factory& f, cmdutil::Command& cmd, core::CliConfig cfg, std::string apiKey,
                               std::string format, std::string jq)
    : Factory(f),
      Cmd(cmd),
      Config(std::move(cfg)),
      APIKey(std::move(apiKey)),
      Format(std::move(format)),
      JqExpr(std::move(jq)) {}

base::Writer& RuntimeContext::ErrOut() const { return orDiscard(Factory.IOStreams.ErrOut); }
base::Writer& RuntimeContext::Out() const { return orDiscard(Factory.IOStreams.Out); }

std::string RuntimeContext::Str(const std::string& name) const { return Cmd.GetString(name); }
std::vector<std::string> RuntimeContext::Strs(const std::string& name) const { return Cmd.GetStringArray(name); }
bool RuntimeContext::Bool(const std::string& name) const { return Cmd.GetBool(name); }
std::int64_t RuntimeContext::Int(const std::string& name) const { return Cmd.GetInt(name); }
bool RuntimeContext::FlagChanged(const std::string& name) const { return Cmd.FlagChanged(name); }

base::Result<int> RuntimeContext::PageSize() const {
  std::int64_t size = Int("page-size");
  if (size > kMaxPageSize) {
    return base::Fail(output::ErrValidation("--page-size 不能超过 %d，需要全量数据请使用 --page-all", kMaxPageSize));
  }
  if (size < 1) return kDefaultPageSize;
  return static_cast<int>(size);
}

namespace {

// PrintJSON and OutFormat for either representation.
template <class V>
base::Error printValue(RuntimeContext& rt, const V& value, std::optional<output::Meta> meta) {
  if (!rt.JqExpr.empty()) return output::FilterJQ(rt.Out(), value, rt.JqExpr, rt.jqEnv());
  if (!rt.Format.empty() && rt.Format != "json") return output::FormatValue(rt.Out(), value, rt.Format);
  if (meta) {
    if (rt.LastMeta && meta->RequestID.empty()) meta->RequestID = rt.LastMeta->RequestID;
  } else {
    meta = rt.LastMeta;
  }
  return output::printEnvelope(rt.Out(), &value, meta);
}

template <class V>
base::Error outFormat(RuntimeContext& rt, const V& value) {
  if (!rt.JqExpr.empty()) return output::FilterJQ(rt.Out(), value, rt.JqExpr, rt.jqEnv());
  return output::FormatValue(rt.Out(), value, rt.Format);
}

}  // namespace

base::Error RuntimeContext::PrintJSON(const base::JsonRef& value, std::optional<output::Meta> meta) {
  return printValue(*this, value, std::move(meta));
}
base::Error RuntimeContext::PrintJSON(const base::Json& value, std::optional<output::Meta> meta) {
  return printValue(*this, value, std::move(meta));
}
base::Error RuntimeContext::OutFormat(const base::JsonRef& value) { return outFormat(*this, value); }
base::Error RuntimeContext::OutFormat(const base::Json& value) { return outFormat(*this, value); }

output::JqEnv RuntimeContext::jqEnv() const {
  return {.Relayed = relay::RelayedRun(*Factory.Env), .Clock = Factory.Env->Clock};
}

base::Result<client::APIClient> RuntimeContext::newAPIClient() {
  client::APIClient c;
  c.Config = Config;
  c.APIKey = APIKey;
  c.KeychainGet = cmdutil::KeychainGetterOf(Factory);
  c.HTTP = Factory.HttpClient ? Factory.HttpClient() : nullptr;
  if (!c.HTTP) return base::Fail(base::Error::New("http client unavailable"));
  c.ErrOut = Factory.IOStreams.ErrOut;
  c.Clock = Factory.Env->Clock;
  return c;
}

base::Result<client::APIClient::Reply> RuntimeContext::CallAPI(const base::Context& ctx, const std::string& method,
                                                               const std::string& path,
                                                               std::optional<base::Json> body) {
  auto c = newAPIClient();
  if (!c) return base::Fail(c.error());
  auto resp = c->Call(ctx, method, path, std::move(body));
  LastMeta = c->LastMeta;
  return resp;
}

base::Result<client::APIClient::Reply> RuntimeContext::CallAPIExtract(const base::Context& ctx,
                                                                      const std::string& method,
                                                                      const std::string& path,
                                                                      std::optional<base::Json> body) {
  return CallAPI(ctx, method, path, std::move(body));
}

client::APIClient::Pages RuntimeContext::PaginateByPage(const base::Context& ctx, const std::string& method,
                                                        const std::string& path, std::optional<base::Json> body,
                                                        int pageSize) {
  auto c = newAPIClient();
  if (!c) {
    client::APIClient::Pages failed;
    failed.err = c.error();
    return failed;
  }
  std::int64_t maxPages = Int("page-limit");
  if (maxPages == 0 && !FlagChanged("page-limit")) maxPages = kDefaultPageLimit;
  std::int64_t delayMs = Int("page-delay");
  if (delayMs == 0 && !FlagChanged("page-delay")) delayMs = kDefaultPageDelayMs;
  if (delayMs < 0) delayMs = 0;
  auto result = c->PaginateByPage(ctx, method, path, std::move(body), pageSize, maxPages, base::Millis(delayMs));
  LastMeta = c->LastMeta;
  return result;
}

base::Result<std::string> RuntimeContext::ResolveUserId() {
  if (!Config.UserId.IsZero()) {
    return core::ResolveSecret(Config.UserId.Plain, Config.UserId.Ref, "userId", cmdutil::KeychainGetterOf(Factory));
  }
  auto httpClient = auth::NewDefaultClient(*Factory.Env, std::chrono::seconds(15));
  auto info = auth::FetchCompanyInfo(*httpClient, *Factory.Env->Clock, Config.OpenAPIURL(), APIKey);
  if (!info) return base::Fail(base::Errorf("获取 userId 失败: %w", info.error()));
  if (info->UserId.empty()) return base::Fail(output::ErrValidation("服务端未返回 userId，请联系管理员"));
  Config.UserId = core::SecretInput{info->UserId, std::nullopt};
  // Only this profile's userId is written: another process may have changed
  // the file, or the current profile, since this command loaded it. A
  // profile that cannot be saved is fetched again next time.
  (void)core::SaveProfileUserId(*Factory.Env, Config.ProfileName, info->UserId);
  return info->UserId;
}

base::Error runShortcut(cmdutil::Command& cmd, cmdutil::Factory& f, const Shortcut& s) {
  auto pk = cmdutil::LoadProfileAndKey(f);
  if (!pk) return pk.error();

  RuntimeContext rt(f, cmd, *pk->Config, pk->APIKey, cmd.GetString("format"), cmd.GetString("jq"));

  // Offered to the relay before any local check; a relayed run does nothing
  // here (no local telemetry either).
  if (auto [handled, err] = relay::MaybeRelay(cmd, f, rt.Config, rt.APIKey); handled) return err;

  // A format no writer knows is refused before any request; with --jq the
  // format is not consulted.
  if (s.HasFormat && rt.JqExpr.empty()) PLX_TRY(output::CheckFormat(rt.Format));
  for (const Flag& fl : s.Flags) {
    if (fl.Enum.empty()) continue;
    std::string value = rt.Str(fl.Name);
    if (value.empty()) continue;
    if (std::find(fl.Enum.begin(), fl.Enum.end(), value) == fl.Enum.end()) {
      return output::ErrValidation("--%s must be one of: %s", fl.Name, joinValues(fl.Enum));
    }
  }

  if (s.Validate) PLX_TRY(s.Validate(base::Context::Background(), rt));

  if (s.Risk == "high-risk-write") PLX_TRY(confirmHighRisk(cmd, f));

  auto start = std::chrono::steady_clock::now();
  base::Error err = s.Execute ? s.Execute(base::Context::Background(), rt)
                              : base::Error::New("shortcut has no execute function");
  reportRun(cmd, f, s, rt.Config, err, start);
  return err;
}

base::Error ExecuteCaptured(cmdutil::Factory& f, const Shortcut& s, const std::optional<base::Json>& args,
                            std::shared_ptr<base::Writer> out) {
  base::Json argObj = args ? *args : base::Json::object();
  // A detached command: no parent, hence no --terminal, so the run is always local.
  std::unique_ptr<cmdutil::Command> cmd = bindShortcutCommand(s);
  PLX_TRY(applyShortcutArgs(*cmd, s, argObj));
  if (s.HasFormat) PLX_TRY(cmd->SetFlag("format", "json"));

  cmdutil::Factory captured = f;
  captured.IOStreams.Out = std::move(out);
  captured.IOStreams.IsTerminal = false;
  captured.Config = [env = f.Env]() -> base::Result<std::shared_ptr<core::CliConfig>> {
    auto cfg = core::LoadConfig(*env);
    if (!cfg) return base::Fail(cfg.error());
    return std::make_shared<core::CliConfig>(std::move(*cfg));
  };
  return runShortcut(*cmd, captured, s);
}

std::pair<std::string, std::string> classifyError(const base::Error& err) {
  if (!err) return {"", ""};
  const std::string& msg = err.message();
  if (const output::ExitError* exit = output::AsExitError(err); exit != nullptr && exit->Detail) {
    return {exit->Detail->Type, msg};
  }
  for (const char* needle : {"connection refused", "timeout", "no such host", "dial tcp"}) {
    if (msg.find(needle) != std::string::npos) return {"network", msg};
  }
  return {"unknown", msg};
}

}  // namespace shortcuts::common
