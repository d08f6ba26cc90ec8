// Pieces shared by the skills commands.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "internal/base/error.h"
#include "internal/net/http.h"
#include "internal/json/json.h"
#include "internal/cmdutil/factory.h"

namespace cmd::skills {

inline constexpr std::chrono::seconds kManifestLimit{15};
inline constexpr std::chrono::seconds kDownloadLimit{60};

// A plain client whose requests end after `limit` on the factory's clock.
std::shared_ptr<base::http::Transport> newStoreClient(const cmdutil::Factory& f, std::chrono::seconds limit);

// `data` in the chosen format: "" or "json" is the success envelope with
// `data` in its own key order; "table" and "csv" go through the shared
// writers (a record that is not a list of records prints as plain JSON).
base::Error printResult(cmdutil::Factory& f, const base::OrderedJson& data, const std::string& format);

// The validation error for a missing base URL.
base::Error errNoBaseURL();

// "fetch skills latest: %v" as a network error (exit status 4).
base::Error errFetchLatest(const base::Error& cause);

// Home and working directory: the given ones, else the environment's.
base::Error resolveInstallPaths(const cmdutil::Factory& f, std::string& home, std::string& cwd);

}  // namespace cmd::skills
