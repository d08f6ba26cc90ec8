// Replies of the platform's portal and of the local desktop client, and the
// scalar rule that reads their ids. The input is the reply body, optionally
// preceded by a three-digit HTTP status and a line break ("401\n{...}").
#include "fuzz/fuzz_support.h"
#include "internal/auth/cli_terminals.h"
#include "internal/auth/cli_user.h"
#include "internal/auth/company.h"
#include "internal/auth/init_flow.h"
#include "internal/auth/local_client.h"
#include "internal/auth/portal.h"
#include "internal/auth/scalar.h"
#include "internal/auth/terminal_status.h"
#include "internal/base/clock.h"
#include "internal/core/env.h"

using fuzzsupport::AsText;

namespace {

bool isNumberText(const std::string& s) {
  // What the scalar rule promises for a Number: empty (null) or a JSON number literal.
  if (s.empty()) return true;
  auto v = base::ParseJson(s);
  return v.has_value() && v->is_number();
}

void checkScalar(std::string_view raw) {
  auto v = auth::decodeRawScalar(raw);
  if (v && v->kind == auth::RawScalar::Kind::Number) FUZZ_CHECK(isNumberText(v->text), raw);
  (void)auth::jsonScalarString(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::shared_ptr<core::Env> env = core::NewTestEnv();
  static base::FakeClock clock;
  std::string_view text = AsText(data, size);

  fuzzsupport::CannedTransport t;
  if (text.size() >= 4 && text[3] == '\n' && std::isdigit(static_cast<unsigned char>(text[0])) &&
      std::isdigit(static_cast<unsigned char>(text[1])) && std::isdigit(static_cast<unsigned char>(text[2]))) {
    t.status = std::stoi(std::string(text.substr(0, 3)));
    text.remove_prefix(4);
  }
  t.body = std::string(text);

  checkScalar(text);
  if (auto lit = auth::decodeKeepingLiterals(t.body)) {
    const base::Json* dataObj = auth::dataObject(*lit);
    for (const char* key : {"userId", "companyId", "user_id", "id", "ret", "code"}) {
      (void)auth::firstRawScalar(*lit, dataObj, key);
    }
    (void)auth::stringWithFallback(*lit, "msg");
    if (lit->is_object()) {
      for (const auto& [k, v] : lit->items()) {
        (void)auth::jsonScalarString(&v);
        if (v.is_primitive()) checkScalar(v.dump());
      }
    }
  }

  const std::string base = "http://portal.test";
  (void)auth::FetchCLIUser(t, clock, base, "key");
  (void)auth::FetchCLITerminals(t, clock, base, "key");
  (void)auth::FetchCompanyInfo(t, clock, base, "key");
  (void)auth::FetchTerminalStatus(t, clock, base, "key", "M1");
  (void)auth::pollOnce(base::Context::Background(), t, base, "req-1");
  (void)auth::FetchLoginState(base::Context::Background(), &t, *env);
  return 0;
}
