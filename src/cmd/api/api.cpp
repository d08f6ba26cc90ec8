/*
 * Sends one request to an arbitrary API path, or walks through its pages, and prints the result.
 * NewCmdAPI declares the flags and hands control to run, which parses the body, loads the
 * configuration and then either previews the request or performs it. Failures before the request
 * return at once. From then on the outcome is held in one error value, so that telemetry is
 * reported for success and failure alike before it is returned.
 */
#include "cmd/api/api.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "internal/text/format.h"
#include "internal/client/client.h"
#include "internal/cmdutil/apikey.h"
#include "internal/keychain/keychain.h"
#include "internal/output/envelope.h"
#include "internal/output/errors.h"
#include "internal/output/format.h"
#include "internal/telemetry/report.h"

namespace cmd::api {

namespace {

constexpr int kMaxPageSize = 200;

constexpr const char* kLong =
    "调用任意Plovex开放平台 API。companyId 由框架自动注入。\n"
    "\n"
    "示例:\n"
    "  plovex-cli api /quendal/rest/v1/erp/department/list\n"
    "  plovex-cli api /quendal/rest/v1/erp/staff/list --data '{\"page\":1,\"limit\":10}'\n"
    "  plovex-cli api GET /app/builtin/company\n"
    "  plovex-cli api /quendal/rest/v1/erp/staff/list --format table --page-all";

// The unsigned char parameter matters: std::toupper is undefined for negative values, which a
// plain char can hold for non-ASCII bytes.
std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

// The --data text as a JSON object; JSON null reads as an empty object.
base::Result<base::Json> parseData(const std::string& data) {
  if (data.empty()) return base::Json::object();
  auto parsed = base::ParseJson(data);
  if (!parsed) return base::Fail(output::ErrValidation("invalid --data JSON: %v", parsed.error()));
  if (parsed->is_null()) return base::Json::object();
  // Arrays and scalars are refused, so callers can rely on getting an object: [1] fails here,
  // while null has already become {}.
  if (!parsed->is_object()) {
    return base::Fail(output::ErrValidation("invalid --data JSON: %v",
                                            base::Errorf("cannot unmarshal %s into an object", parsed->type_name())));
  }
  return std::move(*parsed);
}

// "path=<path>" plus the --data keys with masked values.
std::string telemetryArgs(const std::string& path, const std::string& data) {
  // Only top-level key names leave this function: path /x with {"page":1} gives "path=/x --data
  // {page:***}". Data that is not an object leaves the braces empty.
  std::string args = "path=" + path;
  if (data.empty()) return args;
  args += " --data {";
  auto parsed = base::ParseJson(data);
  if (parsed && parsed->is_object()) {
    bool first = true;
    for (auto it = parsed->begin(); it != parsed->end(); ++it) {
      if (!first) args += ",";
      first = false;
      args += it.key() + ":***";
    }
  }
  return args + "}";
}

// Called once the result has been printed or has failed, so the duration covers the requests, the
// waits between pages and the output.
void reportAPITelemetry(cmdutil::Factory& f, const core::CliConfig& cfg, const std::string& path,
                        const std::string& data, std::chrono::steady_clock::time_point start,
                        const base::Error& err) {
  // Nothing to build when this build sends no events.
  if (!telemetry::Enabled(*f.Env)) return;
  telemetry::Event ev;
  ev.Command = "api " + path;
  ev.CommandType = "api";
  ev.Args = telemetryArgs(path, data);
  ev.Success = !err;
  ev.Duration = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                    .count();
  ev.UserId = cmdutil::ResolveSecretSilent(f, cfg.UserId);
  ev.CompanyId = cmdutil::ResolveSecretSilent(f, cfg.CompanyId);
  if (err) {
    const output::ExitError* exit = output::AsExitError(err);
    // Errors that carry no structured detail are still counted, under the type "unknown".
    ev.ErrorType = exit && exit->Detail ? exit->Detail->Type : "unknown";
    ev.ErrorMessage = err.message();
  }
  telemetry::Report(*f.Env, std::move(ev));
}

// Prints the records collected by --page-all in the chosen form; nothing
// collected prints as null.
base::Error formatOutput(base::Writer& out, const client::APIClient::Pages& pages,
                         const std::optional<output::Meta>& meta, const std::string& format,
                         const std::string& jq) {
  const base::JsonRef records = pages.Records();
  // A jq filter takes precedence over the format, and only the JSON form below carries the
  // metadata.
  if (!jq.empty()) return output::FilterJQ(out, records, jq);
  if (format.empty() || format == "json") return output::PrintJSONDoc(out, &records, meta);
  return output::FormatValue(out, records, format);
}

// args holds one or two entries, which the command's argument range ensures, so args[0] is always
// there. A lone argument is the path and the method is POST; "get /x" becomes GET on /x.
base::Error run(cmdutil::Factory& f, cmdutil::Command& c, const std::vector<std::string>& args) {
  std::string method = "POST";
  std::string path = args[0];
  if (args.size() == 2) {
    method = upper(args[0]);
    path = args[1];
  }
  const std::string data = c.GetString("data");
  // Parsed before the configuration is loaded, so malformed JSON is reported first.
  auto body = parseData(data);
  if (!body) return body.error();

  auto cfg = f.Config();
  if (!cfg) return cfg.error();

  client::APIClient api;
  api.Config = **cfg;
  api.KeychainGet = cmdutil::KeychainGetterOf(f);
  api.ErrOut = f.IOStreams.ErrOut;
  api.Clock = f.Env->Clock;

  base::Writer& out = *f.IOStreams.Out;
  // The preview shows the body after the public parameters are injected. It returns before the API
  // key is resolved, so it works without one, and also before the format and page-size checks and
  // telemetry.
  if (c.GetBool("dry-run")) {
    std::optional<base::Json> b = std::move(*body);
    if (base::Error err = api.injectPublicParams(b)) return err;
    base::Json preview = base::Json::object();
    preview["method"] = method;
    preview["url"] = (*cfg)->OpenAPIURL() + path;
    preview["body"] = std::move(*b);
    return output::PrintJSON(out, preview);
  }

  // Only the --page-all path formats (a single call prints the envelope):
  // there a format no writer knows is refused before the first page.
  const std::string jq = c.GetString("jq");
  if (c.GetBool("page-all") && jq.empty()) PLX_TRY(output::CheckFormat(c.GetString("format")));

  auto key = cmdutil::ResolveAPIKey(f);
  if (!key) return key.error();
  api.APIKey = *key;
  api.HTTP = f.HttpClient();

  std::int64_t pageSize = c.GetInt("page-size");
  // 200 passes and 201 is refused. The limit holds even without --page-all, although a single call
  // does not use the page size.
  if (pageSize > kMaxPageSize) {
    return output::ErrValidation("--page-size 不能超过 %d，需要全量数据请使用 --page-all", kMaxPageSize);
  }

  auto start = std::chrono::steady_clock::now();
  base::Error err;
  // Replies are kept as compact documents: large pages print straight from
  // their text, and integers beyond 64 bits keep their digits.
  if (c.GetBool("page-all")) {
    // Page size and limit are taken whole (no narrowing); the delay
    // saturates rather than overflowing into no wait.
    client::APIClient::Pages pages =
        api.PaginateByPage(base::Context::Background(), method, path, std::move(*body), pageSize,
                           c.GetInt("page-limit"), base::Millis(std::max<std::int64_t>(0, c.GetInt("page-delay"))));
    // If paging ended in an error nothing is printed, even when earlier pages had already been
    // collected.
    err = pages.err;
    if (!err) err = formatOutput(out, pages, api.LastMeta, c.GetString("format"), jq);
  } else {
    auto reply = api.Call(base::Context::Background(), method, path, std::move(*body));
    if (!reply) {
      err = reply.error();
    } else {
      // A filter sees only the payload, not the metadata printed beside it in the envelope.
      err = jq.empty() ? output::PrintJSONDoc(out, &reply->payload, reply->meta)
                       : output::FilterJQ(out, reply->payload, jq);
    }
  }
  reportAPITelemetry(f, **cfg, path, data, start, err);
  return err;
}

}  // namespace

std::unique_ptr<cmdutil::Command> NewCmdAPI(cmdutil::Factory& f) {
  auto c = std::make_unique<cmdutil::Command>("api [METHOD] <path>", "通用 API 调用（覆盖全部服务端接口）", kLong);
  c->SetArgs(cmdutil::RangeArgs(1, 2));
  auto& fl = c->Flags();
  fl.String("data", "", "", "请求体 JSON");
  fl.String("format", "", "json", "输出格式: json|table|csv").SetValues(output::FormatNames());
  fl.String("jq", "q", "", output::kJqFlagUsage);
  fl.Bool("dry-run", "", false, "仅打印请求，不执行");
  // With the defaults below, this asks for at most 10 pages of 20, or 200 records, with a 200 ms
  // delay setting.
  fl.Bool("page-all", "", false, "自动翻页（默认最多 10 页，配合 --page-limit 0 可取全部）");
  fl.Int("page-size", "", 20, "每页条数（配合 --page-all）");
  fl.Int("page-limit", "", 10, "最大翻页数（默认 10，0 为不限，配合 --page-all）");
  fl.Int("page-delay", "", 200, "翻页间隔毫秒数（配合 --page-all）");
  // The factory is captured by reference and must outlive the command.
  c->SetRun([&f](cmdutil::Command& cmd, const std::vector<std::string>& args) { return run(f, cmd, args); });
  return c;
}

}  // namespace cmd::api
