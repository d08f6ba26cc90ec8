// The JSON-RPC loop: lines in, one answer line per request out.
#include <csignal>
#include <utility>

#include "cmd/mcp/mcp.h"
#include "internal/text/format.h"
#include "internal/text/utf8.h"
#include "internal/text/utf8_repair.h"
#include "internal/build/version.h"

namespace cmd::mcp {
namespace {

constexpr int kParseError = -32700;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// One input line: id and params as raw JSON ("" when absent).
struct rpcRequest {
  std::string id;
  std::string method;
  std::string params;
};

// The request of a line, or nullopt when the line is not a JSON request.
std::optional<rpcRequest> decodeRequest(std::string_view input) {
  // Ill-formed UTF-8 reads as U+FFFD, so the id echoed as written is valid text too.
  std::optional<std::string> repaired = base::RepairJsonText(input);
  std::string_view line = repaired ? std::string_view(*repaired) : input;
  // The grammar decides, no number is converted: an id or params holding a
  // number no double can hold (1e400) still make a request, echoed as written.
  if (!validJson(line)) return std::nullopt;
  line = line.substr(line.find_first_not_of(" \t\r\n"));
  rpcRequest req;
  // JSON null decodes to an empty request: a notification.
  if (line.starts_with("null")) return req;
  if (!line.starts_with("{")) return std::nullopt;
  // Of a key given twice, the last one counts.
  for (const auto& [key, raw] : rawMembers(line)) {
    if (key == "id") {
      req.id = compactJson(raw);
    } else if (key == "params") {
      req.params = std::string(raw);
    } else if (key == "method") {
      if (raw == "null") {
        req.method.clear();
        continue;
      }
      auto method = base::ParseJson(raw);
      if (!method || !method->is_string()) return std::nullopt;
      req.method = method->get<std::string>();
    }
  }
  return req;
}

bool isNotification(const std::string& id) {
  std::string trimmed = base::TrimSpace(id);
  return trimmed.empty() || trimmed == "null";
}

rpcResponse errorResponse(std::string id, int code, std::string message) {
  return rpcResponse{.id = std::move(id), .errorCode = code, .errorMessage = std::move(message)};
}

std::string compact(const base::Json& v) { return base::MarshalJson(v, {.indent = 0}); }

std::string initializeResult() {
  return compact({{"capabilities", {{"tools", base::Json::object()}}},
                  {"protocolVersion", kProtocolVersion},
                  {"serverInfo", {{"name", "plovex-cli"}, {"version", build::Version()}}}});
}

std::string toolsListResult() {
  std::string out;
  base::JsonWriter w(out, {.indent = 0});
  w.BeginObject();
  w.Key("tools");
  w.BeginArray();
  for (const toolDef& t : toolDefinitions()) {
    w.BeginObject();
    w.Key("name");
    w.String(t.name);
    w.Key("description");
    w.String(t.description);
    w.Key("inputSchema");
    w.Value(t.inputSchema);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return out;
}

// The name and arguments of tools/call params; nullopt when they do not
// decode. Absent or null params call the tool with an empty name.
struct callParams {
  std::string name;
  std::optional<base::Json> arguments;
};

std::optional<callParams> decodeCallParams(std::string_view raw) {
  callParams p;
  std::string trimmed = base::TrimSpace(raw);
  if (trimmed.empty()) return p;
  auto parsed = base::ParseJson(trimmed);
  if (!parsed) return std::nullopt;
  if (parsed->is_null()) return p;
  if (!parsed->is_object()) return std::nullopt;
  if (auto it = parsed->find("name"); it != parsed->end()) {
    if (it->is_string()) {
      p.name = it->get<std::string>();
    } else if (!it->is_null()) {
      return std::nullopt;
    }
  }
  if (auto it = parsed->find("arguments"); it != parsed->end()) {
    if (it->is_object()) {
      p.arguments = *it;
    } else if (!it->is_null()) {
      return std::nullopt;
    }
  }
  return p;
}

std::string callResult(const std::string& text, bool isError) {
  base::Json result = {{"content", base::Json::array({{{"text", text}, {"type", "text"}}})}};
  if (isError) result["isError"] = true;
  return compact(result);
}

}  // namespace

std::unique_ptr<cmdutil::Command> NewCmdMCP(cmdutil::Factory& f) {
  auto cmd = std::make_unique<cmdutil::Command>("mcp", "以 MCP stdio 提供本机店铺浏览器工具");
  cmd->SetRun([&f](cmdutil::Command& c, const std::vector<std::string>&) -> base::Error {
    // A host that closes our output makes the next write fail with an error
    // the server returns, instead of ending the process by a signal.
    std::signal(SIGPIPE, SIG_IGN);
    base::StringReader none("");
    base::Reader& in = f.IOStreams.In ? *f.IOStreams.In : static_cast<base::Reader&>(none);
    base::Writer& out = f.IOStreams.Out ? *f.IOStreams.Out : c.Out();
    return Serve(f, in, out, f.IOStreams.ErrOut);
  });
  return cmd;
}

base::Error writeMsg(base::Writer& w, const rpcResponse& msg) {
  std::string line = R"({"jsonrpc":"2.0","id":)";
  line += msg.id.empty() ? "null" : msg.id;
  if (msg.result) {
    line += R"(,"result":)";
    line += *msg.result;
  } else {
    line += R"(,"error":{"code":)";
    line += std::to_string(msg.errorCode);
    line += R"(,"message":)";
    base::AppendJsonString(line, msg.errorMessage, false);
    line += "}";
  }
  line += "}\n";
  return w.Write(line);
}

base::Error dispatch(cmdutil::Factory& f, base::Writer& out, const std::string& id, const std::string& method,
                     std::string_view params) {
  if (method == "initialize") return writeMsg(out, rpcResponse{.id = id, .result = initializeResult()});
  // Either side may ping; the answer is an empty result.
  if (method == "ping") return writeMsg(out, rpcResponse{.id = id, .result = "{}"});
  if (method == "tools/list") {
    // The list is fixed for the life of the process: built once.
    static const std::string tools = toolsListResult();
    return writeMsg(out, rpcResponse{.id = id, .result = tools});
  }
  if (method == "tools/call") {
    std::optional<callParams> p = decodeCallParams(params);
    if (!p) return writeMsg(out, errorResponse(id, kInvalidParams, "invalid params"));
    auto [text, isError] = callTool(f, p->name, p->arguments);
    return writeMsg(out, rpcResponse{.id = id, .result = callResult(text, isError)});
  }
  return writeMsg(out, errorResponse(id, kMethodNotFound, "method not found"));
}

base::Error Serve(cmdutil::Factory& f, base::Reader& in, base::Writer& out, std::shared_ptr<base::Writer> errOut) {
  // Shortcut runs report to the given error writer and never format for a terminal.
  cmdutil::Factory local = f;
  if (errOut) {
    local.IOStreams.ErrOut = std::move(errOut);
    local.IOStreams.IsTerminal = false;
  }
  for (;;) {
    auto line = in.ReadLineMax(kMaxLineBytes);
    if (!line) return base::Errorf("read input: %w", line.error());
    if (!*line) return {};
    std::string text = base::TrimSpace(**line);
    // A line that begins with a byte-order mark is the same line without it.
    if (text.starts_with(kByteOrderMark)) text = base::TrimSpace(std::string_view(text).substr(kByteOrderMark.size()));
    if (text.empty()) continue;
    std::optional<rpcRequest> req = decodeRequest(text);
    if (!req) {
      PLX_TRY(writeMsg(out, errorResponse("null", kParseError, "parse error")));
      continue;
    }
    if (isNotification(req->id)) continue;
    PLX_TRY(dispatch(local, out, req->id, req->method, req->params));
  }
}

}  // namespace cmd::mcp
