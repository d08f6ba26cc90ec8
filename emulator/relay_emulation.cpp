/*
 * Answers every relay execute request by running a command-line program on this machine and
 * replaying its captured output as relay events. StartRelay settles which program to run and
 * installs runHere as the server's responder. runHere checks the request, spawns the program,
 * waits for it and converts the result. Requests share nothing but the copied program path and
 * configuration directory.
 */
#include "relay_emulation.h"

#include <chrono>
#include <filesystem>

#include "internal/base/json.h"
#include "internal/base/process.h"
#include "internal/relay/argv.h"

namespace emulator {
namespace {

// Splits text into lines, each keeping its "\n" (the last may lack one).
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    // For "a\nb" the first pass finds the newline at 1 and takes "a\n"; the second finds none and
    // takes "b". Empty text yields no lines at all.
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string::npos ? text.size() : nl + 1;
    out.push_back(text.substr(start, end - start));
    start = end;
  }
  return out;
}

fakes::RelayReply runHere(const std::string& cli, const std::string& configDir, const fakes::RelayRequest& req) {
  if (!req.parsed) return fakes::RelayError(400, R"({"ok":false,"error":{"type":"validation","message":"invalid body"}})");
  if (base::Error e = relay::ValidateInstructionArgv(req.parsed->Argv)) {
    base::OrderedJson body = {{"ok", false}, {"error", {{"type", "validation"}, {"message", e.message()}}}};
    return fakes::RelayError(400, base::MarshalJson(body));
  }
  base::process::SpawnOptions opts;
  opts.argv = {cli};
  opts.argv.insert(opts.argv.end(), req.parsed->Argv.begin(), req.parsed->Argv.end());
  std::vector<std::string> env = base::process::Environ();
  // Keeps the child from handing the instruction back to a relay instead of executing it.
  base::process::SetEnv(env, "PLOVEX_RELAY", "0");
  if (!configDir.empty()) base::process::SetEnv(env, "PLOVEX_CLI_CONFIG_DIR", configDir);
  opts.env = std::move(env);
  opts.out = base::process::Stdio::Pipe();
  opts.err = base::process::Stdio::Pipe();
  auto spawner = base::process::SystemSpawner();
  auto res = base::process::Run(*spawner, opts, {}, std::chrono::seconds(60));
  if (!res) {
    // A run that could not be carried out is still answered as a run, with one stderr line and
    // exit code 1, not as an HTTP error.
    return fakes::RelayRun({{"stderr", "relay: " + res.error().message() + "\n"}}, 1);
  }
  fakes::RunOutput output;
  // Output is split only after the process is done, so all stdout lines come before all stderr
  // lines and their original interleaving is lost.
  for (auto& l : lines(res->out)) output.emplace_back("stdout", std::move(l));
  for (auto& l : lines(res->err)) output.emplace_back("stderr", std::move(l));
  // An exit with 3 is passed on as 3; a process that did not exit normally counts as 1.
  int code = res->status.Exited() ? res->status.code : 1;
  return fakes::RelayRun(output, code, "emu-" + std::to_string(res->status.code));
}

}  // namespace

base::Result<std::unique_ptr<fakes::RelayServer>> StartRelay(std::string cli, const std::string& configDir) {
  if (cli.empty()) {
    auto self = base::process::Executable();
    if (!self) return base::Fail(self.error());
    cli = (std::filesystem::path(*self).parent_path() / "plovex-cli").string();
  }
  auto server = std::make_unique<fakes::RelayServer>();
  // Captured by value, because the responder is still called after this function's parameters are
  // gone.
  server->SetResponder([cli, configDir](const fakes::RelayRequest& req) { return runHere(cli, configDir, req); });
  if (base::Error e = server->Start()) return base::Fail(e);
  return server;
}

}  // namespace emulator
