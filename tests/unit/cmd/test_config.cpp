// `config`: signing in (init), storing the result, and the profile commands.
#include "cmd/config/config.h"

#include "signin_fixture.h"

namespace signintest {
namespace {

using base::Json;

// Runs whole config command lines and checks the exit status, the texts on stderr and what is left
// in the configuration folder and the keychain. Steps of a test hand their results on through
// those files, the shared keychain and the fakes, so their order matters. The sign-in tests start
// from an empty folder, while the profile tests start with boss signed in and a second profile,
// amy, written by hand. PersistInitResult is also called directly, to store a result that names no
// user.
class ConfigInit : public SignInCommands {};

TEST_F(ConfigInit, KeyFromStdinIsCheckedAndStoredSealed) {
  // Both forms must store the same record. The input has a leading space and a CRLF ending, which
  // must be trimmed before the key is checked.
  for (auto args : {std::vector<std::string>{"config", "init", "--api-key-stdin"},
                    std::vector<std::string>{"config", "init", "--member", "--api-key-stdin"}}) {
    Ran r = Run(args, " demo-key\r\n");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // The company ID 10001 is shown as 10*01, with its middle digit masked.
    EXPECT_EQ(r.err, "⏳ 正在获取用户信息...\n✓ 企业 ID: 10*01\n✓ 配置已保存 (profile: boss)\n");
  }
  Json cfg = config();
  EXPECT_EQ(cfg["currentProfile"], "boss");
  // The configuration holds only a reference to the key, made from the user ID 30001. The sealed
  // key itself goes into the credentials file.
  EXPECT_EQ(cfg["profiles"]["boss"]["apiKey"], (Json{{"source", "encrypted"}, {"id", "apikey:30001"}}));
  EXPECT_EQ(cfg["profiles"]["boss"]["companyId"], "10001");
  EXPECT_EQ(cfg["profiles"]["boss"]["userId"], "30001");
  EXPECT_EQ(cfg["profiles"]["boss"]["isBoss"], true);
  EXPECT_EQ(readFile("config.json").find("demo-key"), std::string::npos);  // never the key itself
  EXPECT_EQ(readFile("credentials").find("demo-key"), std::string::npos);
  EXPECT_EQ(modeOf(path("credentials")), 0600u);
  EXPECT_EQ(keychain->Size(), 0u);

  // The stored key works for the next command.
  Ran show = Run({"terminal", "list"});
  EXPECT_EQ(show.code, 0) << show.err;
}

TEST_F(ConfigInit, RefusalsTable) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    bool terminal;
    int code;
    std::string message;
  };
  // Input of only spaces and backslashes counts as an empty key, while no input at all gets a
  // message of its own. The menu cases that start with 2 choose typing the key and then fail in
  // the same two ways.
  const std::vector<Case> cases = {
      {{"config", "init", "--member"}, "demo-key\n", true, 2, "--member 必须搭配 --api-key-stdin 使用"},
      {{"config", "init", "--api-key-stdin"}, "", false, 2, "no API Key provided on stdin"},
      {{"config", "init", "--api-key-stdin"}, "  \\ \\\\ \n", false, 2, "empty API Key"},
      {{"config", "init", "--api-key-stdin"}, "wrong-key\n", false, 3, "API Key 无效或不存在"},
      {{"config", "init"}, "1\n", false, 2,
       "config init requires a terminal. Use --new or --api-key-stdin for non-interactive mode."},
      {{"config", "init"}, "", true, 2, "操作已取消"},
      {{"config", "init"}, "2\n", true, 2, "no API Key provided"},
      {{"config", "init"}, "2\n\\\n", true, 2, "empty API Key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back() + " / " + c.input);
    server.Clear();
    Ran r = Run(c.args, c.input, c.terminal);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(envelopeMessage(r.err), c.message) << r.err;
    // Status 2 means that the input was refused locally, so no request may have gone out. The
    // wrong key gets 3, because only the platform can reject it.
    if (c.code == 2) {
      EXPECT_TRUE(server.Requests().empty());
    }
  }
  EXPECT_FALSE(exists("config.json"));
}

TEST_F(ConfigInit, MenuAsksAgainUntilOneOrTwo) {
  Ran r = Run({"config", "init", "--profile", "work"}, "3\n\n 2 \ndemo-key\n", true);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err,
            "请选择操作:\n  [1] 新建应用（在浏览器中创建）\n  [2] 手动输入 API Key\n"
            "请输入 (1/2): 无效选项，请输入 1 或 2\n"
            "请输入 (1/2): 无效选项，请输入 1 或 2\n"
            "请输入 (1/2): API Key: ⏳ 正在获取用户信息...\n✓ 企业 ID: 10*01\n"
            "✓ 配置已保存 (profile: work)\n");
  EXPECT_EQ(config()["currentProfile"], "work");
}

// Requests are approved at their first poll.
class ConfigInitBrowser : public SignInCommands {
 protected:
  ConfigInitBrowser() : SignInCommands({.staffCount = 5, .signInPolls = 0}) {}
};

TEST_F(ConfigInitBrowser, BrowserFlowSavesTheApprovedApp) {
  Ran r = Run({"config", "init", "--new"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.err.starts_with("✓ 客户端已登录：boss\n")) << r.err;
  EXPECT_TRUE(r.err.ends_with("\n✓ 审核已通过\n✓ 企业 ID: 10*01\n✓ 配置已保存 (profile: boss)\n")) << r.err;
  ASSERT_EQ(model.IssuedKeys().size(), 1u);
  EXPECT_EQ(config()["profiles"]["boss"]["apiKey"]["id"], "apikey:30001");

  // Choosing 1 in the menu leads into the browser flow, which needs a signed-in client and here
  // stops with status 3.
  login.SetSignedIn(false);
  Ran menu = Run({"config", "init"}, "1\n", true);
  EXPECT_EQ(menu.code, 3);
  EXPECT_EQ(envelopeMessage(menu.err), "Plovex客户端未登录，请先启动并登录后再执行初始化");
}

TEST_F(ConfigInit, SavingReplacesTheRecordAndKeepsTheAddresses) {
  writeFile("config.json", Json{{"currentProfile", "old"},
                                {"profiles",
                                 {{"old", {{"apiKey", "x"}, {"serverUrl", server.BaseURL()}}},
                                  {"boss",
                                   {{"apiKey", "y"},
                                    {"relayUrl", "http://relay"},
                                    {"defaultTerminal", "M1"},
                                    {"openPlatformUrl", "https://other"}}}}}}
                               .dump());
  ASSERT_EQ(Run({"config", "init", "--api-key-stdin"}, "demo-key\n").code, 0);
  Json boss = config()["profiles"]["boss"];
  EXPECT_EQ(boss.value("serverUrl", ""), server.BaseURL());  // from the profile current before
  // The old boss record is replaced, not merged: its own fields go, and serverUrl comes from the
  // profile that was current before.
  EXPECT_FALSE(boss.contains("relayUrl"));
  EXPECT_FALSE(boss.contains("defaultTerminal"));
  EXPECT_FALSE(boss.contains("openPlatformUrl"));
  EXPECT_TRUE(config()["profiles"].contains("old"));

  writeFile("config.json", "{ not json");
  Ran r = Run({"config", "init", "--api-key-stdin", "--profile", "fresh"}, "demo-key\n");
  ASSERT_EQ(r.code, 0) << r.err;
  // A configuration that cannot be parsed does not stop the sign-in; it is replaced, so only the
  // new profile remains.
  EXPECT_EQ(config()["profiles"].size(), 1u);
  EXPECT_EQ(config()["currentProfile"], "fresh");
}

TEST_F(ConfigInit, ResultWithoutUserGoesToTheKeychain) {
  Run({"config", "list"});  // any run, to get a factory
  // Without a user ID the profile is named default, and the key goes into the keychain under that
  // name, not into the credentials file.
  auth::ConfigInitResult r{.APIKey = "k-member", .CompanyId = "1"};
  ASSERT_FALSE(cmd::config::PersistInitResult(*factory, r));
  EXPECT_EQ(config()["currentProfile"], "default");
  EXPECT_EQ(config()["profiles"]["default"]["apiKey"], (Json{{"source", "keychain"}, {"id", "apikey:default"}}));
  EXPECT_EQ(keychain->Get("plovex-cli", "apikey:default").value(), "k-member");
  EXPECT_FALSE(exists("credentials"));

  keychain->FailWith(base::Error::New("keychain: locked"));
  base::Error e = cmd::config::PersistInitResult(*factory, r);
  EXPECT_EQ(e.message(), "store API key: keychain: locked");
}

class ConfigProfiles : public SignInCommands {
 protected:
  void SetUp() override {
    SignInCommands::SetUp();
    // Signing in comes first because it creates config.json and credentials and makes boss
    // current; amy is then added to the file it wrote.
    ASSERT_EQ(Run({"config", "init", "--api-key-stdin"}, "demo-key\n").code, 0);
    // A second profile: a member whose key sits in the keychain.
    Json cfg = config();
    cfg["profiles"]["amy"] = {{"apiKey", {{"source", "keychain"}, {"id", "apikey:amy"}}},
                              {"companyId", "10001"},
                              {"userId", "30002"},
                              {"isBoss", false}};
    writeFile("config.json", cfg.dump());
    (void)keychain->Set("plovex-cli", "apikey:amy", "k-amy");
    (void)keychain->Set("plovex-cli", "userid:amy", "30002");
    // This lets the removal test show that unrelated files survive.
    writeFile("pending-auth.json", R"({"cliRequestId":"r"})");
  }
};

TEST_F(ConfigProfiles, ShowNeverPrintsTheKey) {
  Ran boss = Run({"config", "show"});
  ASSERT_EQ(boss.code, 0) << boss.err;
  EXPECT_EQ(boss.out, "{\n  \"ok\": true,\n  \"data\": {\n    \"apiKey\": \"(stored encrypted)\",\n"
                      "    \"companyId\": \"10001\",\n    \"configPath\": \"" +
                          path("config.json") +
                          "\",\n    \"isBoss\": true,\n    \"profile\": \"boss\",\n"
                          "    \"userId\": \"30001\"\n  }\n}\n");

  ASSERT_EQ(Run({"config", "use", "amy"}).err, "✓ 已切换到 profile: amy\n");
  Ran amy = Run({"config", "show"});
  Json data = base::ParseJson(amy.out).value()["data"];
  // The record of amy holds a company ID and a user ID, but for a member show prints neither.
  EXPECT_EQ(data, (Json{{"apiKey", "(stored in keychain)"},
                        {"configPath", path("config.json")},
                        {"isBoss", false},
                        {"profile", "amy"}}));

  struct Case {
    Json apiKey;
    std::string text;
  };
  // A key written as plain text in the file is reported by where it is stored, and its value must
  // not appear.
  for (const Case& c : {Case{"plain-secret", "(stored in config)"}, Case{"", "(not configured)"}}) {
    Json cfg = config();
    cfg["profiles"]["amy"]["apiKey"] = c.apiKey;
    writeFile("config.json", cfg.dump());
    Ran r = Run({"config", "show"});
    EXPECT_EQ(base::ParseJson(r.out).value()["data"]["apiKey"], c.text);
    EXPECT_EQ(r.out.find("plain-secret"), std::string::npos);
  }
}

TEST_F(ConfigProfiles, ListUseRename) {
  EXPECT_EQ(Run({"config", "list"}).out, "  amy\n* boss\n");
  EXPECT_EQ(Run({"config", "rename", "amy", "zoe"}).err, "✓ 已重命名: amy -> zoe\n");
  EXPECT_EQ(Run({"config", "use", "zoe"}).code, 0);
  EXPECT_EQ(Run({"config", "list"}).out, "  boss\n* zoe\n");

  Ran missing = Run({"config", "use", "nobody"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err, "Error: profile \"nobody\" not found\n");
  EXPECT_EQ(Run({"config", "use"}).err, "Error: accepts 1 arg(s), received 0\n");
  EXPECT_EQ(Run({"config", "rename", "a"}).err, "Error: accepts 2 arg(s), received 1\n");
}

TEST_F(ConfigProfiles, RemoveAsksFirst) {
  struct Case {
    std::string answer;
    bool removed;
  };
  // Only the last answer is a yes, accepted after trimming and in any case; yep is not enough. It
  // has to come last, since it removes the profile that the other cases need.
  for (const Case& c : {Case{"n\n", false}, Case{"\n", false}, Case{"yep\n", false}, Case{" YES \n", true}}) {
    SCOPED_TRACE(c.answer);
    Ran r = Run({"config", "remove", "--profile", "amy"}, c.answer);
    // Declining is not a failure: the status is 0 and the profile stays.
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(r.err.starts_with("⚠ 即将删除 profile: amy，确认? (y/N): ")) << r.err;
    EXPECT_EQ(config()["profiles"].contains("amy"), !c.removed);
    EXPECT_EQ(r.err.ends_with("操作已取消\n"), !c.removed);
  }
  EXPECT_FALSE(keychain->Get("plovex-cli", "apikey:amy").has_value());
  EXPECT_FALSE(keychain->Get("plovex-cli", "userid:amy").has_value());

  // End of input is treated as an error with status 1, unlike an answered no. Without --profile
  // the question is about the current profile.
  Ran eof = Run({"config", "remove"}, "");
  EXPECT_EQ(eof.err, "⚠ 即将删除 profile: boss（当前活跃），确认? (y/N): Error: 操作已取消\n");
  EXPECT_EQ(eof.code, 1);
  EXPECT_EQ(Run({"config", "remove", "--profile", "ghost", "--yes"}).err, "Error: profile \"ghost\" not found\n");
}

TEST_F(ConfigProfiles, RemovingTheLastProfileRemovesOnlyItsFiles) {
  ASSERT_EQ(Run({"config", "remove", "--profile", "amy", "--yes"}).err, "✓ 已删除 profile: amy\n");
  // The credentials file stays while boss remains, whose sealed key is in it.
  EXPECT_TRUE(exists("credentials"));
  Ran last = Run({"config", "remove", "--yes"});
  EXPECT_EQ(last.err, "✓ 配置已删除 (profile: boss)\n");
  EXPECT_FALSE(exists("config.json"));
  EXPECT_FALSE(exists("credentials"));
  EXPECT_TRUE(exists("pending-auth.json"));  // nothing else goes

  // With no configuration left the command succeeds without asking, even without --yes.
  EXPECT_EQ(Run({"config", "remove"}).err, "✓ 配置已删除\n");
}

}  // namespace
}  // namespace signintest
