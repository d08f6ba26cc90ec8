/*
 * Gives the skills commands a time-limited HTTP client, a single way to print results, two
 * ready-made errors and the fallback for home and working directory. resolveInstallPaths changes
 * its two string arguments in place and fills only those that arrive empty, so a caller's paths
 * win over the environment's. Printing without an output stream counts as success.
 */
#include "cmd/skills/common.h"

#include "internal/output/envelope.h"
#include "internal/output/errors.h"
#include "internal/output/format.h"

namespace cmd::skills {

std::shared_ptr<base::http::Transport> newStoreClient(const cmdutil::Factory& f, std::chrono::seconds limit) {
  base::Clock::Duration span = f.Env->Clock ? f.Env->Clock->RealSpan(limit) : base::Clock::Duration(limit);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(span);
  // The cast truncates, so a span under one millisecond would come out as 0, a value the workbuddy
  // command's clientLimit reads as no limit.
  if (ms.count() < 1) ms = std::chrono::milliseconds(1);
  return std::make_shared<base::http::Client>(base::http::ClientOptions{.timeout = ms});
}

base::Error printResult(cmdutil::Factory& f, const base::OrderedJson& data, const std::string& format) {
  if (!f.IOStreams.Out) return {};
  if (format.empty() || format == "json") return output::PrintOrderedJSON(*f.IOStreams.Out, data);
  return output::FormatValue(*f.IOStreams.Out, base::Json(data), format);
}

base::Error errNoBaseURL() {
  return output::NewExitError(2, output::ErrDetail{.Type = "validation",
                                                   .Message = "skills download base URL is not configured",
                                                   .Hint = "set PLOVEX_CLI_SKILLS_BASE_URL"});
}

base::Error errFetchLatest(const base::Error& cause) {
  return output::Errorf(output::ErrType::Network, "fetch skills latest: %v", cause);
}

base::Error resolveInstallPaths(const cmdutil::Factory& f, std::string& home, std::string& cwd) {
  if (home.empty()) home = f.Env->Home;
  if (home.empty()) return base::Error::New("$HOME is not defined");
  if (cwd.empty()) cwd = f.Env->WorkDir;
  if (cwd.empty()) return base::Error::New("getwd: the working directory is unknown");
  return {};
}

}  // namespace cmd::skills
