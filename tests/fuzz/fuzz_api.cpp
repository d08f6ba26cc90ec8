// Replies of the open platform's API gateway: response checking, payload and
// count extraction, and paging over a transport that answers every page with
// the input (optionally preceded by a three-digit HTTP status and a line break).
#include "fuzz/fuzz_support.h"
#include "internal/base/clock.h"
#include "internal/sys/io.h"
#include "internal/client/client.h"

using fuzzsupport::AsText;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto clock = [] {
    auto c = std::make_shared<base::FakeClock>();
    c->SetAutoAdvance(true);
    return c;
  }();
  std::string_view text = AsText(data, size);
  auto t = std::make_shared<fuzzsupport::CannedTransport>();
  if (text.size() >= 4 && text[3] == '\n' && text.substr(0, 3).find_first_not_of("0123456789") == std::string_view::npos) {
    t->status = std::stoi(std::string(text.substr(0, 3)));
    text.remove_prefix(4);
  }
  t->body = std::string(text);

  if (auto v = base::ParseJson(t->body)) {
    (void)client::ResponseRequestID(*v);
    if (!client::CheckPlovexResponse(*v)) {
      (void)client::ExtractBusinessDataWithMeta(*v);
      (void)client::ExtractBusinessData(*v);
    }
  }

  client::APIClient c;
  c.Config.APIKey.Plain = "key";
  c.Config.CompanyId.Plain = "42";
  c.Config.IsBoss = true;
  c.Config.ServerUrl = "http://127.0.0.1:1";
  c.APIKey = "key";
  c.HTTP = t;
  c.ErrOut = std::make_shared<base::StringWriter>();
  c.Clock = clock;
  auto ctx = base::Context::Background();
  (void)c.Call(ctx, "POST", "/quendal/rest/v1/erp/staff/list", base::Json::object());
  (void)c.Call(ctx, "GET", "/quendal/rest/v1/erp/staff/get", std::nullopt);
  auto pages = c.PaginateByPage(ctx, "POST", "/quendal/rest/v1/erp/staff/list", base::Json::object(), 2, 3,
                                std::chrono::milliseconds(1));
  FUZZ_CHECK(t->calls <= 5, t->body);
  return 0;
}
