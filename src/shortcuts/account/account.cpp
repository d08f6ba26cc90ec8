// The account group's list and the helpers its files share.
#include "shortcuts/account/account.h"

#include <optional>
#include <string_view>
#include "shortcuts/common/text.h"

namespace shortcuts::account {

std::vector<std::string> parseCommaList(const std::string& text) { return common::SplitCommaList(text); }

base::Json commaArray(const std::string& text) {
  base::Json arr = base::Json::array();
  for (auto& piece : parseCommaList(text)) arr.push_back(std::move(piece));
  return arr;
}

base::Json oneElement(const std::string& value) { return base::Json::array({value}); }

std::string joinComma(const std::vector<std::string>& pieces) {
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out += ',';
    out += pieces[i];
  }
  return out;
}

void statusLine(common::RuntimeContext& rt, const std::string& text) { (void)rt.ErrOut().Write(text + "\n"); }

output::Meta countMeta(std::int64_t count) {
  output::Meta m;
  m.Count = count;
  return m;
}

common::Flag strFlag(std::string name, std::string desc, bool required) {
  return common::Flag{.Name = std::move(name), .Type = "string", .Desc = std::move(desc), .Required = required};
}

std::vector<common::Flag> pagingFlags() {
  return {common::Flag{.Name = "page-size", .Type = "int", .Default = "20", .Desc = "每页条数"},
          common::Flag{.Name = "page-all", .Type = "bool", .Desc = "自动翻页（默认最多 10 页，配合 --page-limit 0 可取全部）"}};
}

base::Error runList(const base::Context& ctx, common::RuntimeContext& rt, const std::string& path, base::Json body,
                    bool countOnlyPositive) {
  auto size = rt.PageSize();
  if (!size) return size.error();
  body["page"] = 1;
  body["limit"] = *size;
  if (rt.Bool("page-all")) {
    auto res = rt.PaginateByPage(ctx, "POST", path, body, *size);
    if (res.err) return res.err;
    return rt.OutFormat(res.records.value_or(base::Json(nullptr)));
  }
  auto res = rt.CallAPIExtract(ctx, "POST", path, body);
  if (!res) return res.error();
  std::optional<output::Meta> meta;
  if (!countOnlyPositive || res->second > 0) meta = countMeta(res->second);
  return rt.PrintJSON(res->first, meta);
}

std::vector<common::Shortcut> Shortcuts() {
  std::vector<common::Shortcut> all = storeShortcuts();
  for (auto* group : {&authShortcuts, &tagShortcuts}) {
    auto more = (*group)();
    all.insert(all.end(), more.begin(), more.end());
  }
  return all;
}

}  // namespace shortcuts::account
