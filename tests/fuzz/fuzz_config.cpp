// The configuration file and the encrypted credential file as a user (or an
// attacker with write access to the directory) may leave them. The input is
// the configuration text, optionally followed by "\n#credentials\n" and the
// credential file's text (without it the same bytes serve as both files).
// Whatever loads saves and loads again to the same profiles.
#include <fstream>

#include "fuzz/fuzz_support.h"
#include "internal/sys/io.h"
#include "internal/cmdutil/apikey.h"
#include "internal/cmdutil/factory.h"
#include "internal/core/config.h"
#include "internal/core/credentials.h"
#include "internal/keychain/keychain.h"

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
  static std::shared_ptr<core::Env> env = core::NewTestEnv({{"PLOVEX_CLI_CONFIG_DIR", dir}, {"HOME", tmp.Path()}});
  std::filesystem::create_directories(dir);

  std::string_view text = AsText(data, size);
  std::string_view config = text, credentials = text;
  if (size_t sep = text.find("\n#credentials\n"); sep != std::string_view::npos) {
    config = text.substr(0, sep);
    credentials = text.substr(sep + 14);
  }
  writeFile(core::GetConfigPath(*env), config);
  writeFile(core::GetCredentialsPath(*env), credentials);

  // The sealed-value reader on its own, on the raw text.
  (void)core::DecryptSecret(std::string(credentials), core::WrapSecretFromUserID("u1"), "apikey:u1");
  (void)core::GetEncryptedAPIKey(*env, "u1");
  (void)core::ListProfiles(*env);

  // The API key lookup of the current profile (keychain in memory).
  auto f = cmdutil::NewWith(env, cmdutil::IOStreams{.Out = std::make_shared<base::StringWriter>(),
                                                    .ErrOut = std::make_shared<base::StringWriter>()},
                            std::make_shared<keychain::MemoryKeychain>());
  (void)cmdutil::LoadProfileAndKey(*f);

  auto mc = core::LoadMultiConfig(*env);
  if (!mc) return 0;
  std::string first = base::MarshalJson(mc->ToJson());
  FUZZ_CHECK(!core::SaveMultiConfig(*env, *mc), first);
  auto again = core::LoadMultiConfig(*env);
  FUZZ_CHECK(again.has_value(), first);
  FUZZ_CHECK(base::MarshalJson(again->ToJson()) == first, first);
  (void)core::LoadConfig(*env);
  return 0;
}
