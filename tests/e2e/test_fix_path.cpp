#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "e2e/harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

std::string readFile(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& p, const std::string& text, fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
  fs::create_directories(fs::path(p).parent_path());
  std::ofstream(p, std::ios::binary) << text;
  fs::permissions(p, mode);
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

// A plovex-cli copied into root/bin, with root/scripts/setup-plovex-cli.sh when a script is given.
std::string layOut(const TempDir& root, const std::optional<std::string>& script) {
  std::string bin = root.Join("bin/plovex-cli");
  fs::create_directories(root.Join("bin"));
  fs::copy_file(BinaryPath(), bin);
  if (script) writeFile(root.Join("scripts/setup-plovex-cli.sh"), *script);
  return bin;
}

TEST(FixPath, ScriptFailureIsReportedAfterItsOutput) {
  TempDir root;
  RunOptions o;
  o.Binary = layOut(root, "echo synchronising\necho 'half done' >&2\nexit 3\n");
  auto r = RunCli({"doctor", "fix-path"}, o);
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Stdout, "synchronising\n");
  EXPECT_EQ(r.Stderr, "half done\nError: 刷新Plovex客户端 CLI 环境失败: exit status 3\n");
}

TEST(FixPath, MissingScriptAndScriptDirectoryAreReported) {
  TempDir root;
  RunOptions o;
  o.Binary = layOut(root, std::nullopt);
  o.Cwd = root.Path();
  fs::create_directories(root.Join("scripts/setup-plovex-cli.sh"));  // a directory is no script
  auto r = RunCli({"doctor", "fix-path"}, o);
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Stdout, "");
  EXPECT_EQ(r.Stderr, "Error: 未找到环境同步脚本 setup-plovex-cli.sh，请确认 CLI 安装包包含 scripts 目录\n");
}

// The program and the shipped setup script laid out under a temporary root,
// with a fresh home for the start-up files the script changes.
class ShippedScript : public ::testing::Test {
 protected:
  // Copies the program to root/exe and the script to root/script.
  void layOut(const std::string& exe, const std::string& script) {
    fs::create_directories(fs::path(root.Join(exe)).parent_path());
    fs::copy_file(BinaryPath(), root.Join(exe));
    fs::create_directories(fs::path(root.Join(script)).parent_path());
    fs::copy_file(fs::path(PLOVEX_SOURCE_DIR) / "scripts/setup-plovex-cli.sh", root.Join(script));
    binary = root.Join(exe);
  }
  std::map<std::string, std::optional<std::string>> env() const {
    return {{"HOME", home()}, {"ZDOTDIR", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt},
            {"PATH", "/usr/local/bin:/usr/bin:/bin"}};
  }
  RunResult fixPath(const std::string& cwd = "") {
    RunOptions o;
    o.Binary = binary;
    o.Env = env();
    o.Cwd = cwd.empty() ? root.Path() : root.Join(cwd);
    return RunCli({"doctor", "fix-path"}, o);
  }
  std::string home() const { return root.Join("home"); }

  TempDir root;
  std::string binary;
};

TEST_F(ShippedScript, PutsTheFolderOfTheRunningProgramOnPathWhereverTheScriptWasFound) {
  struct Case {
    const char* name;
    std::string exe, script, cwd;
  } cases[] = {
      {"installed tree", "p/bin/plovex-cli", "p/scripts/setup-plovex-cli.sh", ""},
      {"scripts folder beside the program", "p/bin/plovex-cli", "p/bin/scripts/setup-plovex-cli.sh", ""},
      {"build tree", "src/build/plovex-cli", "src/scripts/setup-plovex-cli.sh", ""},
      {"scripts folder in the working directory", "tool/plovex-cli", "work/scripts/setup-plovex-cli.sh", "work"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root.Join(c.exe.substr(0, c.exe.find('/'))));
    fs::remove_all(root.Join(c.script.substr(0, c.script.find('/'))));
    fs::remove_all(home());
    fs::create_directories(home());
    layOut(c.exe, c.script);
    std::string dir = fs::path(binary).parent_path().string();
    auto r = fixPath(c.cwd);
    ASSERT_EQ(r.ExitCode, 0) << r.Stdout << r.Stderr;
    EXPECT_NE(r.Stdout.find("plovex CLI 安装目录: " + dir + "\n"), std::string::npos) << r.Stdout;
    EXPECT_NE(readFile(home() + "/.profile").find("PATH='" + dir + "':\"$PATH\""), std::string::npos)
        << readFile(home() + "/.profile");
  }
}

// The installed tree from `cmake --install`, refreshed twice in a fresh home,
// makes plovex-cli reachable in sh, bash, zsh and fish.
class InstalledTree : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string buildDir = fs::path(BinaryPath()).parent_path().string();
    auto r = RunProgram({"cmake", "--install", buildDir, "--prefix", prefix.Path()});
    ASSERT_EQ(r.ExitCode, 0) << r.Stdout << r.Stderr;
    home = root.Join("home");
    fs::create_directories(home);
  }
  RunResult fixPath() {
    RunOptions o;
    o.Binary = prefix.Join("bin/plovex-cli");
    o.Env = {{"HOME", home}, {"ZDOTDIR", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt},
             {"PATH", "/usr/local/bin:/usr/bin:/bin"}};
    o.ConfigDir = root.Join("cfg");
    return RunCli({"doctor", "fix-path"}, o);
  }
  // What `command -v plovex-cli` finds in a fresh shell of that kind.
  std::string whichIn(const std::vector<std::string>& shell) {
    std::vector<std::string> argv = {"env", "-i", "HOME=" + home, "PATH=/usr/bin:/bin", "TERM=dumb"};
    argv.insert(argv.end(), shell.begin(), shell.end());
    argv.push_back("command -v plovex-cli");
    return RunProgram(argv, {.Timeout = std::chrono::seconds(20)}).Stdout;
  }

  TempDir prefix, root;
  std::string home;
};

TEST_F(InstalledTree, RefreshTwiceKeepsOneBlockAndExistingContent) {
  std::string bin = prefix.Join("bin");
  ASSERT_TRUE(fs::exists(prefix.Join("bin/plovex-cli")));
  ASSERT_TRUE(fs::exists(prefix.Join("scripts/setup-plovex-cli.sh")));
  writeFile(home + "/.bashrc", "alias ll='ls -l'");  // no final line break
  writeFile(home + "/.profile",
            "umask 022\n# >>> plovex-cli PATH >>>\nPATH=/old/bin:$PATH\n# <<< plovex-cli PATH <<<\nexport A=1\n");

  auto first = fixPath();
  ASSERT_EQ(first.ExitCode, 0) << first.Stdout << first.Stderr;
  EXPECT_NE(first.Stdout.find("plovex CLI 安装目录: " + bin + "\n"), std::string::npos) << first.Stdout;
  EXPECT_NE(first.Stdout.find("✓ 已更新 " + home + "/.profile 中的 PATH 设置\n"), std::string::npos) << first.Stdout;
  EXPECT_NE(first.Stdout.find("✓ 已在 " + home + "/.bashrc 中加入 PATH 设置\n"), std::string::npos) << first.Stdout;
  EXPECT_TRUE(first.Stdout.ends_with("已完成 plovex CLI 环境同步\n")) << first.Stdout;

  const std::string files[] = {"/.profile", "/.bashrc", "/.zshrc", "/.config/fish/conf.d/plovex-cli.fish"};
  std::map<std::string, std::string> after;
  for (const auto& f : files) after[f] = readFile(home + f);
  EXPECT_TRUE(after["/.bashrc"].starts_with("alias ll='ls -l'\n# >>> plovex-cli PATH >>>\n")) << after["/.bashrc"];
  EXPECT_TRUE(after["/.profile"].starts_with("umask 022\n# >>> plovex-cli PATH >>>\n")) << after["/.profile"];
  EXPECT_TRUE(after["/.profile"].ends_with("# <<< plovex-cli PATH <<<\nexport A=1\n")) << after["/.profile"];
  EXPECT_EQ(after["/.profile"].find("/old/bin"), std::string::npos);

  auto second = fixPath();
  ASSERT_EQ(second.ExitCode, 0) << second.Stdout << second.Stderr;
  EXPECT_EQ(count(second.Stdout, "无需修改"), 4u) << second.Stdout;
  for (const auto& f : files) {
    EXPECT_EQ(readFile(home + f), after[f]) << f;
    EXPECT_EQ(count(after[f], "# >>> plovex-cli PATH >>>"), 1u) << f;
  }

  const std::vector<std::vector<std::string>> shells = {
      {"sh", "-l", "-c"}, {"bash", "-l", "-c"}, {"bash", "-i", "-c"}, {"zsh", "-i", "-c"}, {"fish", "-l", "-c"}};
  for (const auto& shell : shells) {
    if (RunProgram({"sh", "-c", "command -v " + shell[0]}).ExitCode != 0) {
      ADD_FAILURE() << shell[0] << " is not installed";
      continue;
    }
    EXPECT_EQ(whichIn(shell), prefix.Join("bin/plovex-cli") + "\n") << shell[0] << " " << shell[1];
  }
}

}  // namespace
}  // namespace e2e
