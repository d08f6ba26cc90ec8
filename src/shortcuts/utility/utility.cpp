#include "shortcuts/utility/utility.h"

#include "shortcuts/common/kevra_args.h"
#include "shortcuts/common/runtime.h"

namespace shortcuts::utility {

std::vector<common::Shortcut> Shortcuts() {
  common::Shortcut download;
  download.Service = "utility";
  download.Command = "download";
  download.Description = "将内容写入下载目录";
  download.Risk = "write";
  download.Flags = {common::Flag{.Name = "content", .Type = "string", .Desc = "文件内容", .Required = true},
                    common::Flag{.Name = "filename", .Type = "string", .Desc = "文件名", .Required = true}};
  download.Execute = [](const base::Context& ctx, common::RuntimeContext& rc) {
    common::KevraArgs a(rc);
    a.Always("content", "content").Always("filename", "filename");
    return common::InvokeWithLine(ctx, rc, "download_file", a.Object(), "✓ 文件已下载",
                                  common::AfterLine::PrintJSON);
  };

  common::Shortcut compare;
  compare.Service = "utility";
  compare.Command = "debug-compare";
  compare.Description = "对比 account/list 与 store/list（调试用）";
  compare.Risk = "read";
  compare.HasFormat = true;
  compare.Flags = {common::Flag{.Name = "limit", .Type = "int", .Desc = "数量限制"}};
  compare.Execute = [](const base::Context& ctx, common::RuntimeContext& rc) {
    common::KevraArgs a(rc);
    a.Int("limit", "limit");
    return common::InvokeAndFormat(ctx, rc, "debug_compare_lists", a.ObjectOrNone());
  };
  return {download, compare};
}

}  // namespace shortcuts::utility
