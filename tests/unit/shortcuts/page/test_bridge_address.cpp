// A browser shortcut run in-process reaches the bridge address a test put in
// place of the fixed one, with the profile's key.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "fakes/bridge_fake.h"
#include "internal/base/io.h"
#include "internal/cmdutil/factory.h"
#include "internal/kevra/client.h"
#include "shortcuts/common/runtime.h"
#include "shortcuts/store/store.h"

namespace shortcuts {
namespace {

using base::Json;

TEST(BridgeAddress, CapturedShortcutUsesTheReplacedAddress) {
  fakes::BridgeServer bridge;
  ASSERT_FALSE(bridge.StartError()) << bridge.StartError().message();
  bridge.RespondTool("list_stores", fakes::BridgeOK(Json::array({{{"storeId", "s1"}}})));

  char tmpl[] = "/tmp/plovex-seam-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  std::ofstream(dir + "/config.json")
      << R"({"currentProfile":"default","profiles":{"default":{"apiKey":"k-seam","companyId":"1","serverUrl":"http://127.0.0.1:1"}}})";
  const char* old = ::getenv("PLOVEX_CLI_CONFIG_DIR");
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("PLOVEX_CLI_CONFIG_DIR", dir.c_str(), 1);
  kevra::SetBridgeURLForTesting(bridge.BaseURL());

  auto f = cmdutil::NewDefault();
  auto out = std::make_shared<base::StringWriter>();
  base::Error err = common::ExecuteCaptured(*f, store::Shortcuts()[0], Json{{"keyword", "s"}}, out);

  kevra::SetBridgeURLForTesting("");
  if (saved) {
    ::setenv("PLOVEX_CLI_CONFIG_DIR", saved->c_str(), 1);
  } else {
    ::unsetenv("PLOVEX_CLI_CONFIG_DIR");
  }
  std::filesystem::remove_all(dir);

  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(out->str(), "{\n  \"ok\": true,\n  \"data\": [\n    {\n      \"storeId\": \"s1\"\n    }\n  ]\n}\n");
  auto calls = bridge.Invocations();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Header("Authorization"), "Bearer k-seam");
  EXPECT_EQ(calls[0].Args(), (Json{{"filterKeyword", "s"}}));
  EXPECT_EQ(kevra::BridgeURL(), "http://127.0.0.1:9481");
}

}  // namespace
}  // namespace shortcuts
