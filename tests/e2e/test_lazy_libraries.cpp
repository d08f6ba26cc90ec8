// The heavy libraries are opened only by the commands that use them: a
// command runs with every library it does not use made unloadable, and a
// command whose library cannot be loaded fails with an error naming it.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/service_fixture.h"
#include "fakes/platform_fake.h"
#include "internal/json/json.h"

namespace e2e {
namespace {

using base::Json;

constexpr const char* kStaffListPath = "/quendal/rest/v1/erp/staff/list";

// A directory for LD_LIBRARY_PATH in which each named library is an empty
// file: the loader finds it first and refuses it ("file too short").
std::string brokenLibraries(const TempDir& dir, const std::vector<std::string>& sonames) {
  for (const auto& name : sonames) std::ofstream(dir.Join(name)).flush();
  return dir.Path();
}

const std::vector<std::string> kAll = {"libcurl.so.4", "libsecret-1.so.0", "libjq.so.1", "libarchive.so.13",
                                       "libmosquitto.so.1"};

TEST(LazyLibraries, VersionAndHelpNeedNoneOfThem) {
  TempDir libs;
  RunOptions opts;
  opts.Env["LD_LIBRARY_PATH"] = brokenLibraries(libs, kAll);
  RunResult v = RunCli({"--version"}, opts);
  EXPECT_EQ(v.ExitCode, 0) << v.Stderr;
  EXPECT_EQ(v.Stdout, "plovex-cli version 1.2.0\n");
  EXPECT_EQ(v.Stderr, "");

  RunResult h = RunCli({"staff", "--help"}, opts);
  EXPECT_EQ(h.ExitCode, 0) << h.Stderr;
  EXPECT_EQ(h.Stdout, RunCli({"staff", "--help"}).Stdout);
}

class LazyLibrariesE2E : public ServiceE2E {
 protected:
  void SetUp() override {
    ServiceE2E::SetUp();
    writeProfile("30001", "k-lazy");
    server.Respond(fakes::APIPath(kStaffListPath), fakes::Success(Json::array({Json{{"id", 1}}}), 1, "req-1"));
  }
  TempDir libs;
};

TEST_F(LazyLibrariesE2E, ShortcutNeedsOnlyLibcurl) {
  runEnv["LD_LIBRARY_PATH"] = brokenLibraries(libs, {"libsecret-1.so.0", "libjq.so.1", "libarchive.so.13",
                                                     "libmosquitto.so.1"});
  RunResult r = run({"staff", "list"});
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_NE(r.Stdout.find("\"requestId\": \"req-1\""), std::string::npos) << r.Stdout;
}

TEST_F(LazyLibrariesE2E, UnloadableLibcurlFailsTheRequestNamingIt) {
  runEnv["LD_LIBRARY_PATH"] = brokenLibraries(libs, {"libcurl.so.4"});
  RunResult r = run({"staff", "list"});
  EXPECT_NE(r.ExitCode, 0);
  EXPECT_LT(r.ExitCode, 128) << "ended by a signal";
  EXPECT_EQ(r.Stdout, "");
  EXPECT_NE(r.Stderr.find("load libcurl.so.4: "), std::string::npos) << r.Stderr;
  EXPECT_NE(r.Stderr.find("file too short"), std::string::npos) << r.Stderr;
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(LazyLibrariesE2E, UnloadableLibjqFailsTheFilterNamingIt) {
  runEnv["LD_LIBRARY_PATH"] = brokenLibraries(libs, {"libjq.so.1"});
  RunResult r = run({"staff", "list", "--jq", ".[0].id"});
  EXPECT_NE(r.ExitCode, 0);
  EXPECT_LT(r.ExitCode, 128) << "ended by a signal";
  EXPECT_NE(r.Stderr.find("load libjq.so.1: "), std::string::npos) << r.Stderr;

  runEnv.erase("LD_LIBRARY_PATH");
  RunResult ok = run({"staff", "list", "--jq", ".[0].id"});
  EXPECT_EQ(ok.ExitCode, 0) << ok.Stderr;
  EXPECT_EQ(ok.Stdout, "1\n");
}

}  // namespace
}  // namespace e2e
