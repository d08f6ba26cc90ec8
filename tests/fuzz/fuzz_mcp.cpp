// The MCP server's line loop as an agent host drives it: each input line is a
// JSON-RPC message. The profile holds a key the (canned) portal accepts, so
// tool calls go on to turn their arguments into flags and run the shortcut
// against a bridge address where nothing listens. Every answer is one JSON
// line, and the raw-member reader agrees with the JSON parser.
#include <fstream>

#include "cmd/mcp/mcp.h"
#include "fuzz/fuzz_support.h"
#include "internal/base/clock.h"
#include "internal/sys/io.h"
#include "internal/core/config.h"
#include "internal/keychain/keychain.h"

using fuzzsupport::AsText;

namespace {

constexpr const char* kClosedPort = "http://127.0.0.1:1";

// The portal accepts the key; anything else gets a gateway refusal.
class PortalTransport : public base::http::Transport {
 public:
  base::Result<base::http::Response> RoundTrip(const base::http::Request& req) override {
    base::http::Response resp{.status = 200};
    if (req.url.find("/app/cli/user") != std::string::npos) {
      resp.body = R"({"status":"ok","data":{"userId":"7","companyId":"42","username":"fuzz","isBoss":true}})";
    } else {
      resp.body = R"({"code":"1","msg":"refused"})";
    }
    if (req.onHead && !req.onHead(resp)) return base::Fail(base::http::ErrAborted());
    if (req.onBody) {
      if (!req.onBody(resp.body)) return base::Fail(base::http::ErrAborted());
      resp.body.clear();
    }
    return resp;
  }
};

struct Server {
  fuzzsupport::ProcessTempDir tmp;
  std::string dir = tmp.Path() + "/cfg";
  std::shared_ptr<core::Env> env;
  std::shared_ptr<base::FakeClock> clock = std::make_shared<base::FakeClock>();

  Server() {
    clock->SetAutoAdvance(true);
    env = core::NewTestEnv({{"PLOVEX_CLI_CONFIG_DIR", dir}, {"HOME", tmp.Path()}}, clock);
    for (std::string* a : {&env->Addr.ServerURL, &env->Addr.OpenPlatformURL, &env->Addr.RelayURL,
                           &env->Addr.BridgeURL, &env->Addr.LoginStateURL, &env->Addr.ReleaseManifestURL,
                           &env->Addr.SkillsBaseURL}) {
      *a = kClosedPort;
    }
    env->Addr.TelemetryURL.clear();
    env->HttpTimeout = std::chrono::milliseconds(2000);
  }

  // The directory as it was after the first run: one profile whose key is
  // a plain value, and nothing else (the profile is written once; writing
  // it atomically on every run would dominate the run time).
  std::string profile;
  void reset() {
    const std::string path = core::GetConfigPath(*env);
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
      if (e.path() != path) std::filesystem::remove_all(e.path(), ec);
    }
    std::ifstream in(path, std::ios::binary);
    std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!profile.empty() && now == profile) return;
    std::filesystem::create_directories(dir);
    core::CliConfig cfg;
    cfg.APIKey.Plain = "fuzz-key";
    cfg.UserId.Plain = "7";
    cfg.CompanyId.Plain = "42";
    cfg.ServerUrl = kClosedPort;
    cfg.OpenPlatformUrl = kClosedPort;
    std::filesystem::remove(path, ec);
    if (core::SaveConfig(*env, cfg)) fuzzsupport::Fail("save profile");
    std::ifstream again(path, std::ios::binary);
    profile.assign((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
  }
};

void checkRawMembers(std::string_view line) {
  auto parsed = base::ParseJson(line);
  if (!parsed || !parsed->is_object()) return;
  for (const auto& [key, raw] : cmd::mcp::rawMembers(line)) {
    // The parser reads an ill-formed key as U+FFFD; the reader keeps its bytes.
    if (!fuzzsupport::ValidUtf8(key)) continue;
    auto it = parsed->find(key);
    FUZZ_CHECK(it != parsed->end(), key);
    auto value = base::ParseJson(cmd::mcp::compactJson(raw));
    FUZZ_CHECK(value.has_value(), raw);
    // Duplicate keys: the parser keeps the last one; the reader sees them all.
    if (parsed->size() == cmd::mcp::rawMembers(line).size()) FUZZ_CHECK(*value == *it, raw);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Server server;
  server.reset();
  std::string_view text = AsText(data, size);

  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    checkRawMembers(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }

  auto out = std::make_shared<base::StringWriter>();
  auto errOut = std::make_shared<base::StringWriter>();
  auto f = cmdutil::NewWith(server.env, cmdutil::IOStreams{.Out = out, .ErrOut = errOut},
                            std::make_shared<keychain::MemoryKeychain>());
  auto portal = std::make_shared<PortalTransport>();
  f->HttpClient = [portal] { return portal; };
  base::StringReader in{std::string(text)};
  base::Error err = cmd::mcp::Serve(*f, in, *out, errOut);
  FUZZ_CHECK(!err, err.message());

  // One JSON object per answer line, each naming the JSON-RPC version.
  const std::string all = out->str();
  std::string_view answers = all;
  while (!answers.empty()) {
    size_t nl = answers.find('\n');
    FUZZ_CHECK(nl != std::string_view::npos, answers);
    auto msg = base::ParseJson(answers.substr(0, nl));
    FUZZ_CHECK(msg.has_value() && msg->is_object() && msg->value("jsonrpc", "") == "2.0", answers.substr(0, nl));
    if (text.find("fuzz-key") == std::string_view::npos) {
      FUZZ_CHECK(answers.substr(0, nl).find("fuzz-key") == std::string_view::npos, answers.substr(0, nl));
    }
    answers.remove_prefix(nl + 1);
  }
  return 0;
}
