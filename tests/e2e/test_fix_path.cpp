#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "e2e/harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

void writeWithMode(const std::string& p, const std::string& text, fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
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
  if (script) writeWithMode(root.Join("scripts/setup-plovex-cli.sh"), *script);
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
      {"the package's folder", "p/bin/plovex-cli", "p/share/plovex-cli/scripts/setup-plovex-cli.sh", ""},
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
    EXPECT_NE(ReadText(home() + "/.profile").find("PATH='" + dir + "':\"$PATH\""), std::string::npos)
        << ReadText(home() + "/.profile");
  }
}

// Markers that do not pair up leave the file as it is, with the reason; a
// file written with CRLF line ends has its block found and replaced, never
// a second one added.
TEST_F(ShippedScript, OnlyAWellFormedBlockIsChanged) {
  layOut("p/bin/plovex-cli", "p/scripts/setup-plovex-cli.sh");
  const std::string dir = root.Join("p/bin");
  const std::string block = "# >>> plovex-cli PATH >>>\ncase \":${PATH}:\" in\n  *:'" + dir + "':*) ;;\n  *) PATH='" + dir +
                            "':\"$PATH\"; export PATH ;;\nesac\n# <<< plovex-cli PATH <<<\n";
  const std::string begin = "# >>> plovex-cli PATH >>>\n", end = "# <<< plovex-cli PATH <<<\n";
  struct Case {
    const char* name;
    std::string before;
    std::string after;   // "" = left as it was
    std::string report;  // the script's line about the file, after its path
  } cases[] = {
      {"a second begin line without its end line", "a\n" + begin + "PATH=/old\n" + end + "b\n" + begin + "c\nd\n", "",
       " 中的 plovex-cli 标记块不完整（第 6 行的开始行之后缺少结束行），未修改"},
      {"an end line before the first begin line", "a\n" + end + "b\n" + begin + "PATH=/old\n" + end + "c\n", "",
       " 中的 plovex-cli 标记块不完整（第 2 行的结束行之前缺少开始行），未修改"},
      {"a begin line inside a block", begin + "x\n" + begin + "y\n" + end + "z\n", "",
       " 中的 plovex-cli 标记块不完整（第 1 行的开始行之后缺少结束行），未修改"},
      {"no end line at all", "a\n" + begin + "PATH=/old\nb\n", "",
       " 中的 plovex-cli 标记块不完整（第 2 行的开始行之后缺少结束行），未修改"},
      {"CRLF lines around a block", "a\r\n# >>> plovex-cli PATH >>>\r\nPATH=/old\r\n# <<< plovex-cli PATH <<<\r\nb\r\n",
       "a\r\n" + block + "b\r\n", " 中的 PATH 设置"},
      {"two complete blocks", "a\n" + begin + "x\n" + end + "b\n" + begin + "y\n" + end + "c\n", "a\n" + block + "b\nc\n",
       " 中的 PATH 设置"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home());
    writeWithMode(home() + "/.bashrc", c.before);
    auto r = fixPath();
    std::string want = c.after.empty() ? c.before : c.after;
    EXPECT_EQ(ReadText(home() + "/.bashrc"), want);
    std::string rc = home() + "/.bashrc";
    if (c.after.empty()) {
      EXPECT_EQ(r.ExitCode, 1) << r.Stdout << r.Stderr;
      EXPECT_NE(r.Stdout.find("⚠ " + rc + c.report + "\n"), std::string::npos) << r.Stdout;
      EXPECT_NE(r.Stderr.find("刷新Plovex客户端 CLI 环境失败: exit status 1"), std::string::npos) << r.Stderr;
    } else {
      EXPECT_EQ(r.ExitCode, 0) << r.Stdout << r.Stderr;
      EXPECT_NE(r.Stdout.find("✓ 已更新 " + rc + c.report + "\n"), std::string::npos) << r.Stdout;
      auto again = fixPath();
      EXPECT_NE(again.Stdout.find("✓ " + rc + " 已包含 PATH 设置，无需修改\n"), std::string::npos) << again.Stdout;
      EXPECT_EQ(ReadText(rc), want);
    }
  }
}

// A changed start-up file is written whole beside the old one and renamed
// over it: a linked file keeps its link, the target its mode.
TEST_F(ShippedScript, ALinkedStartUpFileIsReplacedAtItsTargetWithItsMode) {
  layOut("p/bin/plovex-cli", "p/scripts/setup-plovex-cli.sh");
  writeWithMode(root.Join("dotfiles/bashrc"), "a\n# >>> plovex-cli PATH >>>\nPATH=/old\n# <<< plovex-cli PATH <<<\nb\n",
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_directories(home());
  fs::create_symlink("../dotfiles/bashrc", home() + "/.bashrc");
  auto r = fixPath();
  ASSERT_EQ(r.ExitCode, 0) << r.Stdout << r.Stderr;
  ASSERT_TRUE(fs::is_symlink(home() + "/.bashrc"));
  EXPECT_EQ(fs::read_symlink(home() + "/.bashrc"), "../dotfiles/bashrc");
  std::string text = ReadText(root.Join("dotfiles/bashrc"));
  EXPECT_NE(text.find("PATH='" + root.Join("p/bin") + "'"), std::string::npos) << text;
  EXPECT_TRUE(text.starts_with("a\n# >>> plovex-cli PATH >>>\n") && text.ends_with("# <<< plovex-cli PATH <<<\nb\n")) << text;
  struct stat st {};
  ASSERT_EQ(::stat(root.Join("dotfiles/bashrc").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  for (const auto& e : fs::directory_iterator(root.Join("dotfiles"))) {
    EXPECT_EQ(e.path().filename(), "bashrc") << "left behind: " << e.path();
  }
}

// On a full disk, a start-up file whose block must change keeps its old
// content whole. The home is a small file system of its own (a tmpfs in a
// user and mount namespace), filled up before the run.
TEST_F(ShippedScript, AFullDiskLeavesTheOldStartUpFileWhole) {
  if (RunProgram({"unshare", "-rm", "sh", "-c", "mount -t tmpfs -o size=64k tmpfs /mnt"}).ExitCode != 0) {
    GTEST_SKIP() << "cannot mount a small file system here (unshare -rm)";
  }
  layOut("p/bin/plovex-cli", "p/scripts/setup-plovex-cli.sh");
  fs::create_directories(home());
  fs::create_directories(root.Join("out"));
  // Just under two pages; the new block makes it just over two.
  std::string bashrc = "# >>> plovex-cli PATH >>>\nPATH=/old/bin:$PATH\n# <<< plovex-cli PATH <<<\n";
  for (int i = 0; bashrc.size() < 8100; ++i) bashrc += "alias line" + std::to_string(1000 + i) + "=\"echo " + std::string(40, '0') + "\"\n";
  writeWithMode(root.Join("out/before"), bashrc);
  const std::string inside =
      "mount -t tmpfs -o size=64k tmpfs \"$HOME\" || exit 90\n"
      "cp \"$OUT/before\" \"$HOME/.bashrc\" || exit 91\n"
      "dd if=/dev/zero of=\"$HOME/fill\" bs=4096 2>/dev/null\n"
      "\"$CLI\" doctor fix-path >\"$OUT/stdout\" 2>\"$OUT/stderr\"; code=$?\n"
      "cp \"$HOME/.bashrc\" \"$OUT/after\"; find \"$HOME\" >\"$OUT/home\"\n"
      "exit $code\n";
  RunOptions o;
  o.Env = env();
  o.Env["OUT"] = root.Join("out");
  o.Env["CLI"] = binary;
  o.Env["PLOVEX_CLI_CONFIG_DIR"] = root.Join("cfg");
  o.Env["PLOVEX_CLI_NO_UPDATE_CHECK"] = "1";
  auto r = RunProgram({"unshare", "-rm", "sh", "-c", inside}, o);
  std::string out = ReadText(root.Join("out/stdout"));
  EXPECT_EQ(r.ExitCode, 1) << r.Stderr << out;
  EXPECT_EQ(ReadText(root.Join("out/after")), bashrc);
  EXPECT_NE(out.find("✗ 无法写入 " + home() + "/.bashrc\n"), std::string::npos) << out;
  std::string left = ReadText(root.Join("out/home"));  // no half-written file left behind
  EXPECT_EQ(left.find(".plovex-cli-path."), std::string::npos) << left;
  EXPECT_EQ(left.find("/.profile"), std::string::npos) << left;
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
  ASSERT_TRUE(fs::exists(prefix.Join("share/plovex-cli/scripts/setup-plovex-cli.sh")));
  ASSERT_FALSE(fs::exists(prefix.Join("scripts")));
  writeWithMode(home + "/.bashrc", "alias ll='ls -l'");  // no final line break
  writeWithMode(home + "/.zshrc", "# zsh set up\n");    // shells the user has set up
  fs::create_directories(home + "/.config/fish");
  writeWithMode(home + "/.profile",
            "umask 022\n# >>> plovex-cli PATH >>>\nPATH=/old/bin:$PATH\n# <<< plovex-cli PATH <<<\nexport A=1\n");

  auto first = fixPath();
  ASSERT_EQ(first.ExitCode, 0) << first.Stdout << first.Stderr;
  EXPECT_NE(first.Stdout.find("plovex CLI 安装目录: " + bin + "\n"), std::string::npos) << first.Stdout;
  EXPECT_NE(first.Stdout.find("✓ 已更新 " + home + "/.profile 中的 PATH 设置\n"), std::string::npos) << first.Stdout;
  EXPECT_NE(first.Stdout.find("✓ 已在 " + home + "/.bashrc 中加入 PATH 设置\n"), std::string::npos) << first.Stdout;
  EXPECT_TRUE(first.Stdout.ends_with("已完成 plovex CLI 环境同步\n")) << first.Stdout;

  const std::string files[] = {"/.profile", "/.bashrc", "/.zshrc", "/.config/fish/conf.d/plovex-cli.fish"};
  std::map<std::string, std::string> after;
  for (const auto& f : files) after[f] = ReadText(home + f);
  EXPECT_TRUE(after["/.bashrc"].starts_with("alias ll='ls -l'\n# >>> plovex-cli PATH >>>\n")) << after["/.bashrc"];
  EXPECT_TRUE(after["/.profile"].starts_with("umask 022\n# >>> plovex-cli PATH >>>\n")) << after["/.profile"];
  EXPECT_TRUE(after["/.profile"].ends_with("# <<< plovex-cli PATH <<<\nexport A=1\n")) << after["/.profile"];
  EXPECT_EQ(after["/.profile"].find("/old/bin"), std::string::npos);

  auto second = fixPath();
  ASSERT_EQ(second.ExitCode, 0) << second.Stdout << second.Stderr;
  EXPECT_EQ(count(second.Stdout, "无需修改"), 4u) << second.Stdout;
  for (const auto& f : files) {
    EXPECT_EQ(ReadText(home + f), after[f]) << f;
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

// Start-up files are written only for shells the user has set up: a fresh
// home gets ~/.profile alone (a login sh or bash reads it), never a zsh file
// (it would stop zsh's set-up for new users) nor a fish one; a login bash
// that reads ~/.bash_profile gets its block there instead of a new ~/.profile.
TEST_F(InstalledTree, NoStartUpFileForAShellTheUserHasNotSetUp) {
  const std::string bin = prefix.Join("bin");
  auto names = [&] {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(home)) out.insert(fs::relative(e.path(), home).string());
    return out;
  };
  RunOptions o;
  o.Binary = prefix.Join("bin/plovex-cli");
  o.Env = {{"HOME", home}, {"ZDOTDIR", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt},
           {"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"SHELL", "/usr/bin/zsh"}};
  o.ConfigDir = root.Join("cfg");
  auto fresh = RunCli({"doctor", "fix-path"}, o);
  ASSERT_EQ(fresh.ExitCode, 0) << fresh.Stdout << fresh.Stderr;
  EXPECT_EQ(names(), (std::set<std::string>{".profile"}));
  EXPECT_NE(fresh.Stdout.find("✓ 已在 " + home + "/.profile 中加入 PATH 设置\n"), std::string::npos) << fresh.Stdout;
  EXPECT_NE(fresh.Stdout.find("⚠ 未找到 " + home + "/.zshrc，未为 zsh 写入 PATH 设置"), std::string::npos) << fresh.Stdout;

  fs::remove_all(home);
  fs::create_directories(home);
  writeWithMode(home + "/.bash_profile", "export EDITOR=vi\n");
  o.Env["SHELL"] = "/bin/bash";
  auto bashUser = RunCli({"doctor", "fix-path"}, o);
  ASSERT_EQ(bashUser.ExitCode, 0) << bashUser.Stdout << bashUser.Stderr;
  EXPECT_EQ(names(), (std::set<std::string>{".bash_profile"}));
  EXPECT_NE(ReadText(home + "/.bash_profile").find("PATH='" + bin + "'"), std::string::npos);
  EXPECT_EQ(bashUser.Stdout.find("zsh"), std::string::npos) << bashUser.Stdout;
}

}  // namespace
}  // namespace e2e
