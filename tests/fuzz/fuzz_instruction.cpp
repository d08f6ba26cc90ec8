// A relayed instruction as the daemon receives it: the argument list comes
// from the relay service and runs this program's own command tree. Each input
// line is one argument; a list the daemon accepts is parsed and run by the
// real root command (relaying off, the bridge on a port where nothing
// listens, the profile's key plain). Nothing may escape as an exception or
// abort, and a failure is always an error value.
#include <fstream>

#include "cmd/root.h"
#include "fuzz/fuzz_support.h"
#include "internal/base/clock.h"
#include "internal/sys/io.h"
#include "internal/core/config.h"
#include "internal/keychain/keychain.h"
#include "internal/relay/argv.h"

using fuzzsupport::AsText;

namespace {

constexpr const char* kClosedPort = "http://127.0.0.1:1";

struct Daemonside {
  fuzzsupport::ProcessTempDir tmp;
  std::string dir = tmp.Path() + "/cfg";
  std::shared_ptr<core::Env> env;

  Daemonside() {
    auto clock = std::make_shared<base::FakeClock>();
    clock->SetAutoAdvance(true);
    env = core::NewTestEnv({{"PLOVEX_CLI_CONFIG_DIR", dir}, {"HOME", tmp.Path()}, {"PLOVEX_RELAY", "0"},
                            {"PLOVEX_CLI_NO_UPDATE_CHECK", "1"}},
                           clock);
    for (std::string* a : {&env->Addr.ServerURL, &env->Addr.OpenPlatformURL, &env->Addr.RelayURL,
                           &env->Addr.BridgeURL, &env->Addr.LoginStateURL, &env->Addr.ReleaseManifestURL,
                           &env->Addr.SkillsBaseURL}) {
      *a = kClosedPort;
    }
    env->Addr.TelemetryURL.clear();
    env->HttpTimeout = std::chrono::milliseconds(2000);
    core::CliConfig cfg;
    cfg.APIKey.Plain = "fuzz-key";
    cfg.UserId.Plain = "7";
    cfg.CompanyId.Plain = "42";
    if (core::SaveConfig(*env, cfg)) fuzzsupport::Fail("save profile");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Daemonside side;
  std::string_view text = AsText(data, size);
  std::vector<std::string> argv;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    argv.emplace_back(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  if (argv.size() > 32 || relay::ValidateInstructionArgv(argv)) return 0;
  // Transfers name local files; a fuzz run leaves the machine's files alone.
  for (const std::string& a : argv) {
    if (a.find("load") != std::string::npos) return 0;
  }

  auto out = std::make_shared<base::StringWriter>();
  auto errOut = std::make_shared<base::StringWriter>();
  auto f = cmdutil::NewWith(side.env,
                            cmdutil::IOStreams{.In = std::make_shared<base::StringReader>(""), .Out = out,
                                               .ErrOut = errOut},
                            std::make_shared<keychain::MemoryKeychain>());
  std::unique_ptr<cmdutil::Command> root = cmd::NewCmdRoot(*f);
  base::Error err = root->Execute(relay::NormalizeArgs(argv));
  if (err) (void)cmd::handleRootError(*f, err);
  // The key never shows in what the run printed.
  if (text.find("fuzz-key") == std::string_view::npos) {
    FUZZ_CHECK(out->str().find("fuzz-key") == std::string::npos, out->str());
    FUZZ_CHECK(errOut->str().find("fuzz-key") == std::string::npos, errOut->str());
  }
  return 0;
}
