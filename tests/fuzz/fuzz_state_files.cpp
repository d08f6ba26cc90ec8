// The small files the program keeps or downloads besides its configuration:
// the update-check cache, the pending sign-in file, the skills install state,
// the skills release manifest and checksum list, and the RFC 3339 times in
// them. The same input serves as every file. A state that loads saves and
// loads again to the same record; a time that parses formats and parses back
// to the same instant.
#include <fstream>

#include "fuzz/fuzz_support.h"
#include "internal/auth/connector.h"
#include "internal/base/clock.h"
#include "internal/text/rfc3339.h"
#include "internal/skills/catalog.h"
#include "internal/skills/pack.h"
#include "internal/skills/agents.h"
#include "internal/skills/state.h"
#include "internal/update/check.h"

using fuzzsupport::AsText;

namespace {

void writeFile(const std::string& path, std::string_view text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzzsupport::ProcessTempDir tmp;
  static const std::string dir = tmp.Path() + "/cfg";
  static std::shared_ptr<core::Env> env = [] {
    auto e = core::NewTestEnv({{"PLOVEX_CLI_CONFIG_DIR", dir}, {"HOME", tmp.Path()}});
    e->Addr.ReleaseManifestURL = "http://127.0.0.1:1/latest.json";
    return e;
  }();
  std::filesystem::create_directories(dir);
  std::string_view text = AsText(data, size);

  // Years 0001-9998 stay four-digit years after any zone offset.
  bool midYears = text.size() >= 4 && text.substr(0, 4) >= "0001" && text.substr(0, 4) <= "9998";
  if (auto t = base::ParseRFC3339(text); t && midYears) {
    std::string formatted = base::FormatRFC3339Local(*t);
    auto back = base::ParseRFC3339(formatted);
    FUZZ_CHECK(back.has_value(), formatted);
    // Whole seconds are written: the instant comes back without its fraction.
    FUZZ_CHECK(std::chrono::floor<std::chrono::seconds>(*t) == *back, formatted);
  }

  writeFile(dir + "/" + update::kCacheFileName, text);
  (void)update::CheckForUpdate(*env, "1.2.0", env->Addr.ReleaseManifestURL);
  (void)update::CheckForUpdate(*env, "1.2.0-beta.1", env->Addr.ReleaseManifestURL);

  writeFile(auth::pendingAuthPath(*env, auth::kPendingMCPAuthFile), text);
  (void)auth::LoadPendingAuthFile(*env, auth::kPendingMCPAuthFile);

  const std::string statePath = dir + "/skills-state.json";
  writeFile(statePath, text);
  if (auto st = skills::LoadState(statePath); st && *st) {
    std::string first = base::MarshalJson(skills::StateToJson(**st));
    FUZZ_CHECK(!skills::SaveState(statePath, skills::kScopeGlobal, **st), first);
    auto again = skills::LoadState(statePath);
    FUZZ_CHECK(again && *again && base::MarshalJson(skills::StateToJson(**again)) == first, first);
  }

  fuzzsupport::CannedTransport t;
  t.body = std::string(text);
  if (auto info = skills::FetchLatest(t, "http://release.test/skills")) {
    FUZZ_CHECK(!info->Version.empty(), text);
    (void)skills::LatestInfoToJson(*info);
  }
  if (auto sum = skills::ParseChecksum(text, "plovex-skills-1.0.0.tar.gz")) {
    FUZZ_CHECK(text.find(*sum) != std::string_view::npos, *sum);
  }
  return 0;
}
