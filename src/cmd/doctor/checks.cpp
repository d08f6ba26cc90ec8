/*
 * Turns raw facts about the API key, the local bridge and the running processes into finding lines
 * and pass or fail results. The bridge check probes over HTTP and, when it cannot connect, passes
 * on to the hint writer, which looks through the process list to choose its advice. That lookup
 * goes through a replaceable function value, and a listing that fails only changes the hint. The
 * maskers and the name matcher are pure string functions that count bytes.
 */
#include "cmd/doctor/checks.h"

#include "internal/net/http_failure.h"

#include <algorithm>
#include <cctype>

#include "internal/text/format.h"
#include "internal/sys/process.h"
#include "internal/text/utf8.h"

namespace cmd::doctor {

std::function<bool()> lookupPlovexProcess = lookupPlovexProcessWithPs;

std::string maskAPIKey(std::string_view key) {
  // Seven is the shortest length at which three characters at each end still leave one hidden:
  // "abcdefg" becomes "abc***efg", while six would be shown whole.
  if (key.size() < 7) return "***";
  return std::string(key.substr(0, 3)) + "***" + std::string(key.substr(key.size() - 3));
}

std::string maskID(std::string_view id) {
  if (id.size() <= 4) return std::string(id);
  return std::string(id.substr(0, 2)) + "***" + std::string(id.substr(id.size() - 2));
}

bool reportTerminalStatus(base::Writer& w, const std::string& status, bool clientTooOld, const std::string& machine,
                          const std::string& openPlatformURL) {
  auto line = [&](const std::string& text) { (void)w.Write(text); };
  if (status == "ok") {
    line("  ✓ API Key 有效\n");
    // Both conditions can hold at once; only the client version is then reported, since a missing
    // machine string matters only to a client that supports the check.
    if (clientTooOld) {
      line("  ⚠ 当前客户端版本不支持终端绑定检查，请更新Plovex客户端后重新执行 doctor\n");
    } else if (machine.empty()) {
      line("  - 未获取到终端码，跳过绑定检查（启动并登录Plovex后可检查）\n");
    }
    return true;
  }
  if (status == "bound") {
    line("  ✓ API Key 有效，终端已绑定\n");
    return true;
  }
  if (status == "never_bound") {
    line("  ✓ API Key 有效，尚未绑定任何终端（客户端首次请求可自动绑定）\n");
    return true;
  }
  if (status == "unbound") {
    line("  ✗ 当前终端未绑定（该 Key 已绑定其他终端）\n");
    // The space before the machine string travels with the argument, so an empty one leaves no gap
    // in the sentence.
    line(base::Format("    请在 %s 的「应用密钥管理」-「应用详情」-「终端管理」绑定本机识别码%s后重试\n",
                      base::EscapeControls(base::http::RedactURL(openPlatformURL)),
                      machine.empty() ? std::string() : " " + base::EscapeControls(machine)));
    return false;
  }
  // Every status from here on fails the check. An unknown one is printed as received except for
  // its control characters, which are escaped to keep them from acting on the terminal.
  if (status == "key_expired") line("  ✗ 密钥已过期，请联系 Boss 续期后重试\n");
  else if (status == "key_invalid") line("  ✗ API Key 无效或不存在\n");
  else if (status == "key_disabled") line("  ✗ API Key 已禁用\n");
  else if (status == "no_capability") line("  ✗ 未开通操作Plovex浏览器权限\n");
  else if (status == "not_member_app") line("  ✗ 当前 API Key 不是用户应用密钥，请使用用户应用的 API Key\n");
  else line(base::Format("  ✗ API Key 校验返回未知状态: %s\n", base::EscapeControls(status)));
  return false;
}

bool checkKevraBridge(const core::Env& env, base::Writer& w) {
  // The limit is set twice: the context expires on the environment's clock, while the client's own
  // timeout takes the matching real span.
  auto [ctx, cancel] = env.Clock->WithTimeout(base::Context::Background(), kLocalTimeout);
  base::http::ClientOptions opts;
  opts.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(env.Clock->RealSpan(kLocalTimeout));
  base::http::Client client(opts);
  base::http::Request req;
  req.url = env.Addr.BridgeURL + "/kevra/tools";
  req.ctx = ctx;
  // Only reachability counts: the body is not needed.
  req.onHead = [](const base::http::Response&) { return false; };
  auto resp = client.RoundTrip(req);
  cancel();
  // The head callback returns false to stop the transfer, so an aborted request means that an
  // answer arrived. The status code is not looked at: a 404 passes too.
  if (resp || resp.error().Is(base::http::ErrAborted())) {
    (void)w.Write("  ✓ Kevra Bridge 连通正常\n");
    return true;
  }
  // A bridge that took the connection and is slow to answer is running.
  if (base::http::ClassifyFailure(resp.error()) == base::http::Failure::TimedOut) {
    (void)w.Write(base::Format("  ✗ Kevra Bridge (%s) 未在 %ds 内应答\n", base::http::RedactURL(env.Addr.BridgeURL),
                               static_cast<int>(kLocalTimeout.count())));
    (void)w.Write("    Plovex浏览器可能正忙，请稍后重新检查\n");
    return false;
  }
  (void)w.Write(base::Format("  ✗ 无法连接 Kevra Bridge (%s)\n", base::http::RedactURL(env.Addr.BridgeURL)));
  writeLocalAPIUnreachableHint(w, "请确认Plovex浏览器已启动并已更新至最新版本");
  return false;
}

void writeLocalAPIUnreachableHint(base::Writer& w, const std::string& fallback) {
  // The emptiness test matters because calling an empty std::function throws.
  if (lookupPlovexProcess && lookupPlovexProcess()) {
    (void)w.Write("    检测到 plovex 进程正在运行，但本地服务无法连接\n");
    (void)w.Write("    请到Plovex客户端「本地设置」-「偏好设置」关闭「多开工作台」后重试\n");
    return;
  }
  (void)w.Write(base::Format("    %s\n", fallback));
}

// Backslashes become slashes first, so one search finds the base name in either path style:
// "C:\Apps\Plovex.EXE" is cut to "Plovex.EXE", lower-cased, and matches as "plovex". Lower-casing
// must come before the suffix test, which knows only ".exe".
bool isPlovexClientProcess(std::string_view name) {
  std::string n = base::TrimSpace(name);
  std::replace(n.begin(), n.end(), '\\', '/');
  if (size_t slash = n.rfind('/'); slash != std::string::npos) n = n.substr(slash + 1);
  std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (n.ends_with(".exe")) n.resize(n.size() - 4);
  return n == "plovex" || n == "plovexbrowser";
}

base::Result<std::vector<std::string>> listUnixProcessNames() {
  base::process::SpawnOptions opts;
  opts.argv = {"ps", "-A", "-o", "comm="};
  opts.out = base::process::Stdio::Pipe();
  opts.err = base::process::Stdio::Null();
  auto spawner = base::process::SystemSpawner();
  auto run = base::process::Run(*spawner, opts);
  if (!run) return base::Fail(run.error());
  // A non-zero exit discards even the names that were printed.
  if (!run->status.Success()) return base::Fail(base::Error::New(run->status.String()));
  std::vector<std::string> names;
  size_t start = 0;
  const std::string& out = run->out;
  // With "a\nb\n" the start reaches 4, the size, and yields one empty piece that is dropped; the
  // next start, 5, ends the loop. A last line without a newline is still read.
  while (start <= out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    std::string name = base::TrimSpace(std::string_view(out).substr(start, end - start));
    if (!name.empty()) names.push_back(std::move(name));
    start = end + 1;
  }
  return names;
}

bool lookupPlovexProcessWithPs() {
  auto names = listUnixProcessNames();
  if (!names) return false;
  return std::any_of(names->begin(), names->end(), [](const std::string& n) { return isPlovexClientProcess(n); });
}

}  // namespace cmd::doctor
