#include "shortcuts/common/kit.h"

#include "internal/output/human.h"
#include "internal/text/utf8.h"

#include "shortcuts/common/runtime.h"
#include "shortcuts/common/text.h"

namespace shortcuts::common {

Flag StringFlag(std::string name, std::string desc, Need need, std::vector<std::string> enums) {
  return Flag{.Name = std::move(name),
              .Type = "string",
              .Desc = std::move(desc),
              .Required = need == Need::Required,
              .Enum = std::move(enums)};
}

Flag IntFlag(std::string name, std::string desc, std::string def) {
  return Flag{.Name = std::move(name), .Type = "int", .Default = std::move(def), .Desc = std::move(desc)};
}

Flag BoolFlag(std::string name, std::string desc) {
  return Flag{.Name = std::move(name), .Type = "bool", .Desc = std::move(desc)};
}

Flag PageSizeFlag(std::string def) { return IntFlag("page-size", "每页条数", std::move(def)); }

Flag PageAllFlag() {
  return BoolFlag("page-all", "自动翻页（默认最多 10 页，配合 --page-limit 0 可取全部）");
}

void StatusLine(RuntimeContext& rt, const std::string& text) { (void)output::WriteLine(rt.ErrOut(), text); }

output::Meta CountMeta(std::int64_t count) {
  output::Meta m;
  m.Count = count;
  return m;
}

base::Json CommaArray(std::string_view text) { return base::Json(SplitCommaList(text)); }

std::string JoinComma(const std::vector<std::string>& pieces) { return base::Join(pieces, ","); }

base::Error ListPages(const base::Context& ctx, RuntimeContext& rt, const std::string& path, base::Json body,
                      CountShown shown, const base::AddedMembers* added) {
  auto size = rt.PageSize();
  if (!size) return size.error();
  body["page"] = 1;
  body["limit"] = *size;
  auto withAdded = [added](const base::JsonRef& v) {
    return added != nullptr && v.kind() == base::JsonKind::Array ? base::JsonRef::WithAddedMembers(v, added) : v;
  };
  if (rt.Bool("page-all")) {
    auto pages = rt.PaginateByPage(ctx, "POST", path, std::move(body), *size);
    if (pages.err) return pages.err;
    // Nothing collected prints null (the absent list), as the api command does.
    return rt.OutFormat(withAdded(pages.Records()));
  }
  auto res = rt.CallAPIExtract(ctx, "POST", path, std::move(body));
  if (!res) return res.error();
  std::optional<output::Meta> meta;
  if (shown == CountShown::Always || res->Count() > 0) meta = CountMeta(res->Count());
  return rt.PrintJSON(withAdded(res->payload), meta);
}

}  // namespace shortcuts::common
