// The configuration and credential files under stress, through the built
// program: profiles sharing a sealed key, processes changing the files at
// the same time, an unreadable file under a new sign-in, temporaries left by
// killed writers, endless input lines and server text on the terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "e2e/harness.h"
#include "e2e/signin_world.h"
#include "internal/json/json.h"

namespace e2e {
namespace {

using base::Json;
namespace fs = std::filesystem;

void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class ConfigFiles : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(world.ok()); }
  RunOptions options(std::optional<std::string> input = std::nullopt) {
    RunOptions o;
    o.ConfigDir = dir.Path();
    o.Stdin = std::move(input);
    o.Env["PLOVEX_CLI_TEST_ENV"] = world.TestEnv();
    return o;
  }
  RunResult run(const std::vector<std::string>& args, std::optional<std::string> input = std::nullopt) {
    return RunCli(args, options(std::move(input)));
  }
  // The program in a shell with the plovex-cli environment: "$0" is the binary.
  RunResult shell(const std::string& script) {
    RunOptions o = options();
    o.Env["PLOVEX_CLI_CONFIG_DIR"] = dir.Path();
    o.Env["PLOVEX_CLI_NO_UPDATE_CHECK"] = "1";
    o.Timeout = std::chrono::seconds(120);
    return RunProgram({"sh", "-c", script, BinaryPath()}, o);
  }
  void signIn(const std::string& profile) {
    RunResult r = run({"config", "init", "--api-key-stdin", "--profile", profile}, "demo-key\n");
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  }
  Json configFile() { return base::ParseJson(ReadText(dir.Join("config.json"))).value_or(Json()); }
  std::vector<std::string> filesStartingWith(const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir.Path())) {
      if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path().filename());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  TempDir dir;
  SignInWorld world;
};

// Two profiles of one user share the sealed key "apikey:<user id>": dropping
// one of them keeps the key the other still uses.
TEST_F(ConfigFiles, SharedKeyOutlivesTheProfileThatIsRemoved) {
  struct Case {
    std::vector<std::string> before;  // selects what goes away
    std::vector<std::string> drop;
  };
  const std::vector<Case> cases = {
      {{"config", "use", "p2"}, {"config", "remove", "--profile", "p1", "--yes"}},
      {{"config", "use", "p1"}, {"workbuddy", "logout"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.drop[1]);
    fs::remove(dir.Join("config.json"));
    signIn("p1");
    signIn("p2");
    ASSERT_EQ(run(c.before).ExitCode, 0);
    RunResult dropped = run(c.drop);
    ASSERT_EQ(dropped.ExitCode, 0) << dropped.Stderr;
    EXPECT_EQ(configFile()["profiles"].size(), 1u);

    RunResult status = run({"workbuddy", "status"});
    EXPECT_EQ(status.ExitCode, 0) << status.Stderr;
    EXPECT_EQ(status.Stdout, "Logged in as boss\n");
  }
  // The last profile takes the key with it.
  RunResult last = run({"config", "remove", "--yes"});
  EXPECT_EQ(last.Stderr, "✓ 配置已删除 (profile: p2)\n");
  EXPECT_FALSE(fs::exists(dir.Join("credentials")));
}

// Sign-ins, switches and renames in three processes at once: none of them
// loses another's change.
TEST_F(ConfigFiles, ConcurrentChangesAreAllKept) {
  writeText(dir.Join("config.json"),
            R"({"currentProfile":"a","profiles":{"a":{"apiKey":"ka"},"b":{"apiKey":"kb"},"c":{"apiKey":"kc"}}})");
  RunResult r = shell(R"(
    B="$0"
    (for i in $(seq 1 12); do
      "$B" config rename a a2 >/dev/null 2>&1 || echo "FAIL rename a $i"
      "$B" config rename a2 a >/dev/null 2>&1 || echo "FAIL rename a2 $i"
    done) &
    (for i in $(seq 1 12); do
      "$B" config use b >/dev/null 2>&1 || echo "FAIL use b $i"
      "$B" config use c >/dev/null 2>&1 || echo "FAIL use c $i"
    done) &
    (for i in $(seq 1 12); do
      echo demo-key | "$B" config init --api-key-stdin --profile "s$i" >/dev/null 2>&1 || echo "FAIL init $i"
    done) &
    wait)");
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(r.Stdout, "");
  Json profiles = configFile()["profiles"];
  std::vector<std::string> names;
  for (const auto& [name, p] : profiles.items()) names.push_back(name);
  std::vector<std::string> want = {"a", "b", "c"};
  for (int i = 1; i <= 12; ++i) want.push_back("s" + std::to_string(i));
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names, want);
}

// A sign-in over a configuration it cannot read keeps that file under a
// dated name, says so, and then writes the new one.
TEST_F(ConfigFiles, UnreadableConfigurationIsMovedAsideBeforeASignIn) {
  const std::string original =
      R"({"currentProfile":"x","profiles":{"x":{"apiKey":"kx"},"y":{"apiKey":"ky"}}})";
  struct Case {
    std::string name;
    std::string content;
    mode_t mode;
    std::string reason;
  };
  const std::string path = dir.Join("config.json");
  const std::vector<Case> cases = {
      {"mode 000", original, 0, "读取配置文件失败: open " + path + ": permission denied"},
      {"not JSON", original.substr(0, 30), 0600, "配置文件格式无效，请重新执行 plovex-cli config init"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& f : filesStartingWith("config.json")) fs::remove(dir.Join(f));
    writeText(path, c.content);
    ::chmod(path.c_str(), c.mode);

    // Root reads any file: it runs without the capabilities that allow that.
    std::vector<std::string> argv = {BinaryPath(), "config", "init", "--api-key-stdin"};
    if (::geteuid() == 0) argv.insert(argv.begin(), {"setpriv", "--bounding-set=-dac_override,-dac_read_search", "--"});
    RunOptions o = options("demo-key\n");
    o.Env["PLOVEX_CLI_CONFIG_DIR"] = dir.Path();
    o.Env["PLOVEX_CLI_NO_UPDATE_CHECK"] = "1";
    RunResult r = RunProgram(argv, o);
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;

    std::vector<std::string> aside = filesStartingWith("config.json.unreadable-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(aside[0].size(), std::string("config.json.unreadable-20250101-120000").size()) << aside[0];
    ::chmod(dir.Join(aside[0]).c_str(), 0600);
    EXPECT_EQ(ReadText(dir.Join(aside[0])), c.content);
    EXPECT_EQ(r.Stderr, "⏳ 正在获取用户信息...\n✓ 企业 ID: 10*01\n"
                        "⚠ 无法读取的配置文件已移至 " + dir.Join(aside[0]) + "（" + c.reason + "）\n"
                        "✓ 配置已保存 (profile: boss)\n");
    EXPECT_EQ(configFile()["currentProfile"], "boss");
  }
}

// A configuration kept elsewhere (a dotfiles repository) and linked into the
// configuration folder stays linked: every save writes the link's target.
TEST_F(ConfigFiles, LinkedConfigurationIsWrittenAtItsTarget) {
  TempDir dotfiles;
  fs::create_directories(dotfiles.Join("plovex"));
  const std::string target = dotfiles.Join("plovex/config.json");
  writeText(target, R"({"currentProfile":"a","profiles":{"a":{"apiKey":"ka"},"b":{"apiKey":"kb"}}})");
  fs::create_directories(dir.Path());
  // A chain: a relative link to a link beside it, which holds the target.
  fs::create_symlink(target, dir.Join("kept-in-dotfiles"));
  fs::create_symlink("kept-in-dotfiles", dir.Join("config.json"));

  ASSERT_EQ(run({"config", "use", "b"}).ExitCode, 0);
  signIn("s");  // a sign-in writes the configuration and the credential file
  ASSERT_TRUE(fs::is_symlink(dir.Join("config.json")));
  EXPECT_EQ(fs::read_symlink(dir.Join("config.json")), "kept-in-dotfiles");
  EXPECT_EQ(fs::read_symlink(dir.Join("kept-in-dotfiles")), target);
  Json saved = base::ParseJson(ReadText(target)).value_or(Json());
  EXPECT_EQ(saved["currentProfile"], "s");
  EXPECT_TRUE(saved["profiles"].contains("b"));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(filesStartingWith(".config.json."), std::vector<std::string>{});
  for (const auto& e : fs::directory_iterator(dotfiles.Join("plovex"))) {
    EXPECT_EQ(e.path().filename(), "config.json");  // no temporary left beside the target
  }
}

// One field of an unexpected type makes only its profile unusable, naming the
// field; a sign-in keeps that profile as the file holds it, and every other.
TEST_F(ConfigFiles, AFieldOfAnUnexpectedTypeFailsOnlyItsProfile) {
  const std::string work = R"({"apiKey":"kw","isBoss":"yes"})";
  const std::string vault = R"({"apiKey":{"id":"apikey:v","source":"vault"}})";
  writeText(dir.Join("config.json"), R"({"currentProfile":"work","profiles":{"home":{"apiKey":"kh","isBoss":true},"vault":)" +
                                         vault + R"(,"work":)" + work + "}}");
  RunResult show = run({"config", "show"});
  EXPECT_EQ(show.ExitCode, 1);
  EXPECT_EQ(show.Stderr, "Error: 配置文件中 profile \"work\" 无效（field \"isBoss\" has the wrong type），请重新执行 plovex-cli config init\n");
  RunResult list = run({"config", "list"});
  EXPECT_EQ(list.Stdout, "  home\n  vault\n* work\n");
  ASSERT_EQ(run({"config", "use", "vault"}).ExitCode, 0);
  show = run({"config", "show"});
  EXPECT_NE(show.Stderr.find("profile \"vault\" 无效（field \"apiKey\": value must be a string or "), std::string::npos)
      << show.Stderr;
  ASSERT_EQ(run({"config", "use", "home"}).ExitCode, 0);
  EXPECT_EQ(run({"config", "show"}).ExitCode, 0);

  signIn("s");
  EXPECT_EQ(filesStartingWith("config.json.unreadable-"), std::vector<std::string>{});
  Json file = configFile();
  EXPECT_EQ(file["currentProfile"], "s");
  EXPECT_EQ(file["profiles"]["work"], Json::parse(work));
  EXPECT_EQ(file["profiles"]["vault"], Json::parse(vault));
  EXPECT_EQ(file["profiles"]["home"]["apiKey"], "kh");
}

// Temporaries that killed writers left beside the configuration and the
// credential file go with the next write of that file; others stay.
TEST_F(ConfigFiles, NextWriteRemovesStaleTemporariesOfItsFile) {
  writeText(dir.Join("config.json"), R"({"currentProfile":"a","profiles":{"a":{"apiKey":"ka"},"b":{"apiKey":"kb"}}})");
  for (const char* name : {".config.json.123.tmp", ".config.json.4294967295.tmp", ".credentials.77.tmp",
                           ".config.json.keep", "config.json.1.tmp"}) {
    writeText(dir.Join(name), "{\"partial");
  }
  ASSERT_EQ(run({"config", "use", "b"}).ExitCode, 0);
  EXPECT_EQ(filesStartingWith(".config.json."), std::vector<std::string>{".config.json.keep"});
  EXPECT_EQ(filesStartingWith(".credentials."), std::vector<std::string>{".credentials.77.tmp"});

  signIn("s");  // writes the credential file
  EXPECT_EQ(filesStartingWith(".credentials."), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(dir.Join("config.json.1.tmp")));
}

// Standard input that never ends a line is read no further than 64 KiB.
TEST_F(ConfigFiles, EndlessInputLineIsReadOnlyUpToTheLimit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-space limit cannot be set under the address sanitizer";
#endif
  writeText(dir.Join("config.json"), R"({"currentProfile":"a","profiles":{"a":{"apiKey":"ka"},"b":{"apiKey":"kb"}}})");
  struct Case {
    std::string args;
    int code;
    std::string stderrText;
  };
  const std::vector<Case> cases = {
      {"config init --api-key-stdin", 2,
       "{\n  \"ok\": false,\n  \"error\": {\n    \"type\": \"validation\",\n"
       "    \"message\": \"no API Key provided on stdin\"\n  }\n}\n"},
      {"config remove --profile a", 1, "⚠ 即将删除 profile: a（当前活跃），确认? (y/N): Error: 操作已取消\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // 180 MB of address space: reading the whole line would run out of it.
    RunResult r = shell("ulimit -v 180000 && exec \"$0\" " + c.args + " < /dev/zero");
    EXPECT_EQ(r.ExitCode, c.code);
    EXPECT_EQ(r.Stderr, c.stderrText);
  }
  EXPECT_EQ(configFile()["profiles"].size(), 2u);
}

// A user name holding line breaks and escape sequences shows as escapes in
// every line for people; JSON output keeps it as it is.
TEST_F(ConfigFiles, ServerTextIsEscapedInHumanLines) {
  const std::string name = "ev\r* fake\x1b[2J\nx";
  const std::string shown = "ev\\r* fake\\x1b[2J\\nx";
  SignInWorld hostile({.username = name, .staffCount = 1});
  ASSERT_TRUE(hostile.ok());
  RunOptions o;
  o.ConfigDir = dir.Path();
  o.Env["PLOVEX_CLI_TEST_ENV"] = hostile.TestEnv();

  o.Stdin = "demo-key\n";
  RunResult init = RunCli({"config", "init", "--api-key-stdin"}, o);
  ASSERT_EQ(init.ExitCode, 0) << init.Stderr;
  EXPECT_TRUE(init.Stderr.ends_with("✓ 配置已保存 (profile: " + shown + ")\n")) << init.Stderr;
  o.Stdin = std::nullopt;

  EXPECT_EQ(RunCli({"config", "list"}, o).Stdout, "* " + shown + "\n");
  EXPECT_EQ(RunCli({"workbuddy", "status"}, o).Stdout, "Logged in as " + shown + "\n");
  EXPECT_EQ(RunCli({"config", "use", name}, o).Stderr, "✓ 已切换到 profile: " + shown + "\n");
  RunResult show = RunCli({"config", "show"}, o);
  EXPECT_EQ(base::ParseJson(show.Stdout).value()["data"]["profile"], name);
}

}  // namespace
}  // namespace e2e
