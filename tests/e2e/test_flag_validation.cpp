// Flag values are checked before anything is sent: a refused value costs no
// request to any service.
#include <gtest/gtest.h>

#include "e2e/service_fixture.h"

namespace e2e {
namespace {

class FlagValidationE2E : public ServiceE2E {
 protected:
  void SetUp() override {
    ServiceE2E::SetUp();
    writeProfile("30001", "k-flags");
    // The skills commands would fetch their manifest from here.
    runEnv["PLOVEX_CLI_SKILLS_BASE_URL"] = server.BaseURL();
    runEnv["HOME"] = dir.Join("home");
  }
};

// A format no writer knows, on every kind of command that takes --format.
// With --jq the format is not consulted, so it is not refused either.
TEST_F(FlagValidationE2E, AnUnknownFormatIsRefusedBeforeAnyRequest) {
  const std::vector<std::vector<std::string>> refused = {
      {"staff", "list", "--format", "yaml"},
      {"department", "list", "--format", "yaml"},
      {"role", "list", "--format", "TABLE"},
      {"api", "/quendal/rest/v1/erp/staff/list", "--page-all", "--format", "yaml"},
      {"skills", "list", "--remote", "--format", "yaml"},
      {"skills", "install", "--format", "yaml"},
      {"skills", "update", "--format", "xml"},
  };
  for (const auto& args : refused) {
    RunResult r = run(args);
    EXPECT_EQ(r.ExitCode, 1) << args[0];
    EXPECT_EQ(r.Stdout, "") << args[0];
    EXPECT_EQ(r.Stderr, "Error: unsupported format: " + args.back() + "\n") << args[0];
  }
  EXPECT_EQ(paths(), std::vector<std::string>{});

  server.ServeList(fakes::APIPath("/quendal/rest/v1/erp/staff/list"), {base::Json{{"id", 1}}});
  RunResult withJq = run({"staff", "list", "--format", "yaml", "--jq", ".[0].id"});
  EXPECT_EQ(withJq.ExitCode, 0) << withJq.Stderr;
  EXPECT_EQ(withJq.Stdout, "1\n");
}

// The skills commands print in the format asked for: JSON in the envelope,
// or through the shared writers (their results are records, not lists, so
// table and CSV show them as plain JSON).
TEST_F(FlagValidationE2E, SkillsListHonoursTheFormat) {
  RunResult json = run({"skills", "list"});
  ASSERT_EQ(json.ExitCode, 0) << json.Stderr;
  EXPECT_EQ(json.Stdout, "{\n  \"ok\": true,\n  \"data\": {\n    \"installed\": null,\n    \"remote\": null\n  }\n}\n");
  for (const char* format : {"table", "csv"}) {
    RunResult r = run({"skills", "list", "--format", format});
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_EQ(r.Stdout, "{\n  \"installed\": null,\n  \"remote\": null\n}\n") << format;
  }
}

}  // namespace
}  // namespace e2e
