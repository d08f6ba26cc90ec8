// Running a shortcut: the runtime context its Execute works with, the run
// sequence (configuration, key, enumerations, validation,
// confirmation, execution, telemetry) and captured runs for agents.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/sys/io.h"
#include "internal/json/json.h"
#include "internal/client/client.h"
#include "internal/cmdutil/command.h"
#include "internal/cmdutil/factory.h"
#include "internal/core/config.h"
#include "internal/output/envelope.h"
#include "internal/output/format.h"
#include "shortcuts/common/shortcut.h"

namespace shortcuts::common {

class RuntimeContext {
 public:
  RuntimeContext(cmdutil::Factory& f, cmdutil::Command& cmd, core::CliConfig cfg, std::string apiKey,
                 std::string format, std::string jq);

  cmdutil::Factory& Factory;
  cmdutil::Command& Cmd;
  core::CliConfig Config;
  std::string APIKey;
  std::string Format;
  std::string JqExpr;
  std::optional<output::Meta> LastMeta;

  base::Writer& ErrOut() const;
  base::Writer& Out() const;
  std::string Str(const std::string& name) const;
  std::vector<std::string> Strs(const std::string& name) const;
  bool Bool(const std::string& name) const;
  std::int64_t Int(const std::string& name) const;
  bool FlagChanged(const std::string& name) const;

  // "page-size": above 200 refused (validation), below 1 gives 20.
  base::Result<int> PageSize() const;

  // jq, else a non-json format, else the envelope (meta falls back to LastMeta).
  // Replies of the platform are printed from their document; values the
  // program holds as trees (bridge answers) from the tree.
  base::Error PrintJSON(const base::JsonRef& value, std::optional<output::Meta> meta = std::nullopt);
  base::Error PrintJSON(const base::Json& value, std::optional<output::Meta> meta = std::nullopt);
  // jq, else FormatValue with Format (empty: envelope without meta).
  base::Error OutFormat(const base::JsonRef& value);
  base::Error OutFormat(const base::Json& value);
  // What jq's `env` and `$ENV` see: an empty object in a relayed run, else
  // this process's environment.
  output::JqEnv jqEnv() const;

  base::Result<client::APIClient> newAPIClient();
  // Call on a new client; LastMeta follows the client's, also after a failure.
  base::Result<client::APIClient::Reply> CallAPI(const base::Context& ctx, const std::string& method,
                                                 const std::string& path, std::optional<base::Json> body);
  // CallAPI for its payload and total count (the reply's `payload` and `Count()`).
  base::Result<client::APIClient::Reply> CallAPIExtract(const base::Context& ctx, const std::string& method,
                                                        const std::string& path, std::optional<base::Json> body);
  // Pages with page-limit (10 when unset) and page-delay (200 ms when unset).
  client::APIClient::Pages PaginateByPage(const base::Context& ctx, const std::string& method,
                                          const std::string& path, std::optional<base::Json> body, int pageSize);
  // The profile's user id, fetched from the server (and saved) when missing.
  base::Result<std::string> ResolveUserId();

  // Invokes a bridge tool; returns the answer's data together with a bridge error
  // (data may be present even when the error is set).
  struct KevraResult {
    std::optional<base::Json> data;
    base::Error err;
  };
  KevraResult InvokeKevra(const base::Context& ctx, const std::string& tool, const std::optional<base::Json>& args);
};

// The run action of every shortcut command.
base::Error runShortcut(cmdutil::Command& cmd, cmdutil::Factory& f, const Shortcut& s);

// Runs a shortcut from a JSON argument object with output captured in `out`.
base::Error ExecuteCaptured(cmdutil::Factory& f, const Shortcut& s, const std::optional<base::Json>& args,
                            std::shared_ptr<base::Writer> out);

// (type, message) of an error for telemetry.
std::pair<std::string, std::string> classifyError(const base::Error& err);


}  // namespace shortcuts::common
