// Who can reach the real browser and what it may touch: only the emulator
// talks to the backend (no port of its own, Chromium on a pipe), files are
// written only where they should be, and store pages are web pages.
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "browser/browser_fixture.h"

namespace browser {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

TEST_F(BrowserE2E, OnlyTheEmulatorReachesTheBackendAndChromiumHasNoDevToolsPort) {
  const std::string id = "s-1003";
  base::Json opened = data(cli({"store", "open", "--id", id, "--url", shop("/")}));
  int chromium = opened["browser"].value("pid", 0);
  ASSERT_GT(chromium, 0) << opened.dump();
  int backend = backendPid();
  ASSERT_GT(backend, 0);

  // The backend listens only for the shop's web pages.
  std::string shopURL = shop("");
  std::string shopPort = shopURL.substr(shopURL.rfind(':') + 1);
  std::vector<int> ports = ListeningPorts(backend);
  EXPECT_EQ(ports, std::vector<int>{std::stoi(shopPort)});
  // Chromium is driven over its pipe and opens no DevTools port.
  std::string cmdline = CommandLine(chromium);
  EXPECT_THAT(cmdline, HasSubstr("--remote-debugging-pipe"));
  EXPECT_THAT(cmdline, Not(HasSubstr("--remote-debugging-port")));
  EXPECT_EQ(ListeningPorts(chromium), std::vector<int>{});
  EXPECT_EQ(cli({"store", "close", "--id", id}).ExitCode, 0);
}

TEST_F(BrowserE2E, ScreenshotsReplaceOnlyARegularFileAndRelativePathsFollowTheCaller) {
  const std::string id = "s-1003";
  ASSERT_EQ(cli({"store", "open", "--id", id, "--url", Page("/shot", "<h1>shot</h1>")}).ExitCode, 0);
  const std::string dir = workDir() + "/shots";
  std::filesystem::create_directories(dir);
  const std::string victim = workDir() + "/victim.txt";
  std::ofstream(victim) << "keep me";

  // A symlink, a FIFO and a directory at the path are left alone.
  const std::string link = dir + "/link.png";
  ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
  const std::string fifo = dir + "/fifo.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : std::vector<std::string>{link, fifo, dir}) {
    auto r = cli({"page", "screenshot", "--store-id", id, "--path", path});
    EXPECT_EQ(r.ExitCode, 5) << path << ": " << r.Stderr;
    EXPECT_THAT(r.Stderr, HasSubstr("[NOT_A_REGULAR_FILE]")) << path;
  }
  EXPECT_EQ(slurp(victim), "keep me");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));

  // Links planted at the temporary names a writer might pick are not followed.
  const std::string target = dir + "/page.png";
  for (int pid : {backendPid(), emulatorPid()}) {
    const std::string planted = target + "." + std::to_string(pid) + ".tmp";
    ASSERT_EQ(::symlink(victim.c_str(), planted.c_str()), 0) << planted;
  }
  base::Json shot = data(cli({"page", "screenshot", "--store-id", id, "--path", target}));
  EXPECT_EQ(PngSize(target), std::make_pair(1280u, 800u));
  EXPECT_EQ(slurp(victim), "keep me");
  // An existing regular file is replaced.
  EXPECT_EQ(cli({"page", "screenshot", "--store-id", id, "--path", target}).ExitCode, 0);
  EXPECT_EQ(PngSize(target), std::make_pair(1280u, 800u));

  // A relative path is the caller's, not the emulator's.
  std::filesystem::create_directories(workDir() + "/rel");
  auto rel = e2e::RunCli({"page", "screenshot", "--store-id", id, "--path", "rel/here.png"},
                    {.Env = cliEnv(), .ConfigDir = configDir(), .Cwd = workDir()});
  EXPECT_EQ(rel.ExitCode, 0) << rel.Stderr;
  EXPECT_EQ(data(rel).value("path", ""), workDir() + "/rel/here.png");
  EXPECT_EQ(PngSize(workDir() + "/rel/here.png"), std::make_pair(1280u, 800u));
  // The bridge itself takes only absolute paths.
  auto bare = invoke("take_screenshot", {{"storeId", id}, {"path", "nowhere.png"}});
  EXPECT_EQ(bare.ExitCode, 5);
  EXPECT_THAT(bare.Stderr, HasSubstr("[PATH_NOT_ABSOLUTE]"));
  EXPECT_EQ(cli({"store", "close", "--id", id}).ExitCode, 0);
}

TEST_F(BrowserE2E, StorePagesAreWebPagesOnly) {
  const std::string id = "s-1003";
  auto refused = cli({"store", "open", "--id", id, "--url", "file:///etc/passwd"});
  EXPECT_EQ(refused.ExitCode, 5) << refused.Stderr;
  EXPECT_THAT(refused.Stderr, HasSubstr("[UNSUPPORTED_URL]: only http, https, about and data URLs can be opened"));
  for (const auto& s : data(cli({"store", "list"}))) EXPECT_EQ(s["status"], "closed") << s.dump();

  ASSERT_EQ(cli({"store", "open", "--id", id, "--url", "about:blank"}).ExitCode, 0);
  for (const std::string& url : std::vector<std::string>{"file:///etc/passwd", "FILE:///etc/hostname", "chrome://version", "view-source:" + shop("/"),
                                "javascript:alert(1)", "ftp://127.0.0.1/x"}) {
    auto r = cli({"page", "visit", "--store-id", id, "--url", url});
    EXPECT_EQ(r.ExitCode, 5) << url << ": " << r.Stderr;
    EXPECT_THAT(r.Stderr, HasSubstr("[UNSUPPORTED_URL]")) << url;
  }
  EXPECT_THAT(data(cli({"page", "content", "--store-id", id})).value("content", ""), Not(HasSubstr("root:")));
  EXPECT_EQ(cli({"page", "visit", "--store-id", id, "--url", "data:text/html,<p id=d>data page</p>"}).ExitCode, 0);
  EXPECT_THAT(data(cli({"page", "content", "--store-id", id})).value("content", ""), HasSubstr("data page"));

  // Files from outside the download folder go up only with the token the
  // first call answers with, for exactly those files.
  ASSERT_EQ(cli({"page", "visit", "--store-id", id, "--url", shop("/upload")}).ExitCode, 0);
  const std::string file = workDir() + "/secret.txt";
  std::ofstream(file) << "private";
  auto first = invoke("upload_files", {{"storeId", id},
                                       {"sources", {{{"type", "path"}, {"path", file}}}},
                                       {"selector", "#file"}});
  EXPECT_EQ(first.ExitCode, 5);
  EXPECT_THAT(first.Stderr, HasSubstr("[CONFIRMATION_REQUIRED]"));
  std::string token = first.Stderr.substr(first.Stderr.find("confirmationToken ") + 18);
  token = token.substr(0, token.find_first_of("\"\n"));
  ASSERT_FALSE(token.empty());
  auto forged = cli({"page", "upload", "--store-id", id, "--file", file, "--selector", "#file", "--confirmation-token",
                     token.substr(0, token.size() - 1) + (token.back() == '0' ? "1" : "0")});
  EXPECT_THAT(forged.Stderr, HasSubstr("[CONFIRMATION_INVALID]"));
  auto confirmed = cli({"page", "upload", "--store-id", id, "--file", file, "--selector", "#file",
                        "--confirmation-token", token});
  EXPECT_EQ(data(confirmed)["files"], base::Json::parse(R"([{"name":"secret.txt","size":7}])"));
  EXPECT_EQ(cli({"store", "close", "--id", id}).ExitCode, 0);
}

}  // namespace
}  // namespace browser
