// The `api` command as a user sees it: use line, texts and flags.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/api/api.h"

namespace cmd::api {
namespace {

// Builds the api command without running it and compares its use line, help texts and flags with
// the exact wording. Each expected flag is looked up by name and compared field by field. The
// command's full flag list is then counted, so a flag added without an entry here fails the test
// too.
TEST(ApiCommandSettings, UseTextsAndFlags) {
  cmdutil::Factory f;
  auto c = NewCmdAPI(f);
  EXPECT_EQ(c->Use(), "api [METHOD] <path>");
  EXPECT_EQ(c->Short(), "通用 API 调用（覆盖全部服务端接口）");
  EXPECT_EQ(c->Long(),
            "调用任意Plovex开放平台 API。companyId 由框架自动注入。\n\n示例:\n"
            "  plovex-cli api /quendal/rest/v1/erp/department/list\n"
            "  plovex-cli api /quendal/rest/v1/erp/staff/list --data '{\"page\":1,\"limit\":10}'\n"
            "  plovex-cli api GET /app/builtin/company\n"
            "  plovex-cli api /quendal/rest/v1/erp/staff/list --format table --page-all");

  // def is the default as text whatever the type, so the Int flag page-size expects "20" and a
  // Bool flag "false".
  struct Want {
    std::string name, shorthand;
    cmdutil::FlagType type;
    std::string def, usage;
  };
  using T = cmdutil::FlagType;
  const std::vector<Want> want = {
      {"data", "", T::String, "", "请求体 JSON"},
      {"format", "", T::String, "json", "输出格式: json|table|csv"},
      {"jq", "q", T::String, "", "jq 过滤表达式（作用于返回的数据本身，即信封中 data 的值：取第一条写 .[0]，不是 .data[0]）"},
      {"dry-run", "", T::Bool, "false", "仅打印请求，不执行"},
      {"page-all", "", T::Bool, "false", "自动翻页（默认最多 10 页，配合 --page-limit 0 可取全部）"},
      {"page-size", "", T::Int, "20", "每页条数（配合 --page-all）"},
      {"page-limit", "", T::Int, "10", "最大翻页数（默认 10，0 为不限，配合 --page-all）"},
      {"page-delay", "", T::Int, "200", "翻页间隔毫秒数（配合 --page-all）"},
  };
  std::vector<cmdutil::Flag*> own = c->AllFlags();
  size_t found = 0;
  for (const Want& w : want) {
    SCOPED_TRACE("--" + w.name);
    cmdutil::Flag* fl = c->LookupFlag(w.name);
    // The checks below dereference fl, so a missing flag has to end the test here.
    ASSERT_NE(fl, nullptr);
    ++found;
    EXPECT_EQ(fl->Shorthand(), w.shorthand);
    EXPECT_EQ(fl->Type(), w.type);
    EXPECT_EQ(fl->DefaultText(), w.def);
    EXPECT_EQ(fl->Usage(), w.usage);
    EXPECT_FALSE(fl->Required());
  }
  // Nothing beyond these (the framework's own help flag aside).
  size_t others = 0;
  // Skipping help by name makes the count right whether or not it is in the list. The eight flags
  // above must remain.
  for (cmdutil::Flag* fl : own) {
    if (fl->Name() != "help") ++others;
  }
  EXPECT_EQ(others, found);
}

}  // namespace
}  // namespace cmd::api
