#include "shortcuts/utility/utility.h"

#include "shortcuts/common/kevra_args.h"
#include "shortcuts/common/kit.h"
#include "shortcuts/common/runtime.h"

namespace shortcuts::utility {

namespace {

constexpr const char* kService = "utility";

base::Error download(const base::Context& ctx, common::RuntimeContext& rc) {
  common::KevraArgs a(rc);
  a.Always("content", "content").Always("filename", "filename");
  return common::InvokeWithLine(ctx, rc, "download_file", a.Object(), "✓ 文件已下载",
                                common::AfterLine::PrintJSON);
}

base::Error debugCompare(const base::Context& ctx, common::RuntimeContext& rc) {
  common::KevraArgs a(rc);
  a.Int("limit", "limit");
  return common::InvokeAndFormat(ctx, rc, "debug_compare_lists", a.ObjectOrNone());
}

}  // namespace

std::vector<common::Shortcut> Shortcuts() {
  return {
      common::Shortcut{.Service = kService,
                       .Command = "download",
                       .Description = "将内容写入下载目录",
                       .Risk = "write",
                       .Flags = {common::StringFlag("content", "文件内容", common::Need::Required),
                                 common::StringFlag("filename", "文件名", common::Need::Required)},
                       .Execute = download},
      common::Shortcut{.Service = kService,
                       .Command = "debug-compare",
                       .Description = "对比 account/list 与 store/list（调试用）",
                       .Risk = "read",
                       .Flags = {common::IntFlag("limit", "数量限制")},
                       .HasFormat = true,
                       .Execute = debugCompare},
  };
}

}  // namespace shortcuts::utility
