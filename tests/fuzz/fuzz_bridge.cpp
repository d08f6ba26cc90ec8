// Replies of the desktop client's browser bridge: the invoke answer decoder
// and every client operation over a transport that answers with the input
// (optionally preceded by a three-digit HTTP status and a line break).
#include "fuzz/fuzz_support.h"
#include "internal/kevra/client.h"

using fuzzsupport::AsText;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = AsText(data, size);
  auto t = std::make_shared<fuzzsupport::CannedTransport>();
  if (text.size() >= 4 && text[3] == '\n' && text.substr(0, 3).find_first_not_of("0123456789") == std::string_view::npos) {
    t->status = std::stoi(std::string(text.substr(0, 3)));
    text.remove_prefix(4);
  }
  t->body = std::string(text);

  if (auto r = kevra::DecodeInvokeResponse(t->body)) {
    (void)r->bridgeErrorMessage();
    // What decodes re-encodes as a request body that reads back.
    kevra::InvokeRequest req{.Tool = r->Msg, .Args = r->Data};
    auto body = base::ParseJson(kevra::EncodeInvokeRequest(req));
    FUZZ_CHECK(body.has_value() && body->is_object(), t->body);
  }

  kevra::KevraClient c{.BridgeURL = "http://127.0.0.1:1", .APIKey = "key", .HTTP = t};
  auto ctx = base::Context::Background();
  (void)c.Tools(ctx);
  (void)c.Login(ctx);
  (void)c.Invoke(ctx, "get_page_info", base::Json{{"tabId", 1}});
  (void)c.Logs(ctx);
  return 0;
}
