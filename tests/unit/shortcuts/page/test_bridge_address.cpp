// A browser shortcut run in-process reaches the bridge address of the
// environment record, with the profile's key.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "fakes/bridge_fake.h"
#include "internal/sys/io.h"
#include "internal/cmdutil/factory.h"
#include "internal/keychain/keychain.h"
#include "support/temp_config.h"
#include "shortcuts/common/runtime.h"
#include "shortcuts/store/store.h"
#include "support/profile.h"

namespace shortcuts {
namespace {

using base::Json;

// Follows one shortcut from JSON arguments to the fake bridge and back to the printed envelope.
TEST(BridgeAddress, CapturedShortcutUsesTheReplacedAddress) {
  fakes::BridgeServer bridge;
  ASSERT_FALSE(bridge.StartError()) << bridge.StartError().message();
  bridge.RespondTool("list_stores", fakes::BridgeOK(Json::array({{{"storeId", "s1"}}})));

  testsupport::TempDir dir;
  testsupport::WriteProfile(dir.Path(), {.APIKey = "k-seam", .CompanyId = "1"});
  auto env = core::NewTestEnv({{"PLOVEX_CLI_CONFIG_DIR", dir.Path()}});
  // The address is replaced before the factory is built from this environment, so the shortcut has
  // no chance to pick up the default one.
  env->Addr.BridgeURL = bridge.BaseURL();

  auto f = cmdutil::NewWith(env, cmdutil::IOStreams{}, std::make_shared<keychain::MemoryKeychain>());
  auto out = std::make_shared<base::StringWriter>();
  base::Error err = common::ExecuteCaptured(*f, store::Shortcuts()[0], Json{{"keyword", "s"}}, out);

  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(out->str(), "{\n  \"ok\": true,\n  \"data\": [\n    {\n      \"storeId\": \"s1\"\n    }\n  ]\n}\n");
  auto calls = bridge.Invocations();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Header("Authorization"), "Bearer k-seam");
  // The shortcut's keyword argument has to reach the tool under the name filterKeyword, with no
  // other arguments beside it.
  EXPECT_EQ(calls[0].Args(), (Json{{"filterKeyword", "s"}}));
  // A newly made environment still has the default address, which shows that the replacement
  // stayed within env and did not change state shared with other tests.
  EXPECT_EQ(core::NewTestEnv()->Addr.BridgeURL, "http://127.0.0.1:9481");
}

}  // namespace
}  // namespace shortcuts
