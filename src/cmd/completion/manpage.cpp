// Manual pages from the command tree. Texts of the commands and flags come
// from the tree itself; each page's exit statuses from the error kinds its
// commands raise (the table below) and the output layer's codes for them;
// the environment and the files from the tables below.
#include "cmd/completion/manpage.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/text/format.h"
#include "internal/text/utf8.h"
#include "internal/build/build_config.h"
#include "internal/output/errors.h"

namespace cmd::completion {
namespace {

using cmdutil::Command;
using cmdutil::Flag;

struct PageItem {
  const char* name;
  const char* text;
};

// Variables the program reads from its environment.
constexpr PageItem kEnvironment[] = {
    {"PLOVEX_CLI_CONFIG_DIR", "配置目录；未设置或为空时为主目录下的 {dir}。"},
    {"PLOVEX_CLI_NO_UPDATE_CHECK", "为 1 时不检查新版本，也不在输出中附带升级提示。"},
    {"PLOVEX_CLI_SKILLS_BASE_URL", "Skills 整包的下载地址，非空时替代内置地址。"},
    {"PLOVEX_RELAY", "为 0、false 或 off（不区分大小写）时不经中继转发，--terminal 不生效，命令在本机执行。"},
    {"TLS_REQUIRED", "为 1、on、yes 或 true 时拒绝明文的中继地址（http）和 broker 地址（tcp、mqtt）。"},
    {"TLS_CA_FILE", "PEM 证书文件，其中的证书在系统信任的证书之外也被信任。"},
    {"PLOVEX_DAEMON_CHILD", "内部使用：标记 daemon --background 启动的后台副本。"},
    {"PLOVEX_DAEMON_STATUS_ADDR", "内部使用：后台副本报告启动结果的本机地址。"},
};

// Files in the configuration directory (the first group) and elsewhere.
constexpr PageItem kConfigFiles[] = {
    {"config.json", "配置文件：各 profile 及当前 profile。"},
    {"credentials", "加密保存的 API Key。"},
    {"update-check.json", "最近一次版本检查的结果。"},
    {"pending-auth.json", "workbuddy login 发起、尚未完成的登录请求。"},
    {"pending-mcp-auth.json", "mcp 的 login 工具发起、尚未完成的登录请求。"},
    {"skills-state.json", "已安装的 Skills 版本和同步记录。"},
    {"daemon.log", "后台 daemon 的日志。"},
};
constexpr PageItem kOtherFiles[] = {
    {"./.plovex-skills-state.json", "在项目目录中安装 Skills 时的安装记录。"},
    {"~/.agents/skills, ./.agents/skills", "Skills 的安装目录；已探测到的 Agent 的 Skills 目录会同步一份。"},
    {"<prefix>/share/plovex-cli/scripts/setup-plovex-cli.sh",
     "doctor fix-path 运行的环境同步脚本（安装包中位于 /usr/share/plovex-cli/scripts）。"},
};

using output::ErrType;

// The error kinds (each an ExitError with a JSON error envelope) the commands
// of a group can end with, besides success and plain errors. A group whose
// commands take --terminal adds the relay's kinds (kRelayed). "doctor" ends
// with 0 whatever it finds; only `doctor fix-path` and usage errors give 1.
struct GroupStatuses {
  const char* group;
  std::vector<ErrType> types;
  bool install = false;  // "install" (exit 1 with an envelope): skills sync failures
};
const GroupStatuses kGroupStatuses[] = {
    {"api", {ErrType::Validation, ErrType::Auth, ErrType::Gateway, ErrType::Business}},
    {"completion", {}},
    {"config", {ErrType::Validation, ErrType::Auth, ErrType::Gateway}},
    {"daemon", {ErrType::Validation, ErrType::TlsCA, ErrType::TlsRequired, ErrType::Auth, ErrType::Network, ErrType::Tls}},
    {"doctor", {}},
    {"kevra", {ErrType::Validation, ErrType::Auth, ErrType::Network, ErrType::Kevra}},
    {"mcp", {}},
    {"skills", {ErrType::Validation, ErrType::Network}, true},
    {"terminal", {ErrType::Auth, ErrType::Gateway}},
    {"workbuddy", {ErrType::Auth, ErrType::Gateway}},
    {"staff", {ErrType::Validation, ErrType::Auth, ErrType::Gateway, ErrType::Business}},
    {"account", {ErrType::Validation, ErrType::Auth, ErrType::Gateway, ErrType::Business}},
    {"department", {ErrType::Validation, ErrType::Auth, ErrType::Gateway, ErrType::Business}},
    {"role", {ErrType::Validation, ErrType::Auth, ErrType::Gateway, ErrType::Business}},
    {"device", {ErrType::Validation, ErrType::Auth, ErrType::Gateway, ErrType::Business}},
    {"store", {ErrType::Validation, ErrType::Auth, ErrType::Network, ErrType::Kevra}},
    {"page", {ErrType::Validation, ErrType::Auth, ErrType::Network, ErrType::Kevra}},
    {"automation", {ErrType::Validation, ErrType::Auth, ErrType::Network, ErrType::Kevra}},
    {"utility", {ErrType::Validation, ErrType::Auth, ErrType::Network, ErrType::Kevra}},
};
// What a command sent with --terminal can add: the relay client's and the
// transport settings' kinds.
const std::vector<ErrType> kRelayed = {ErrType::Validation, ErrType::TlsCA, ErrType::TlsRequired, ErrType::Auth,
                                       ErrType::Network, ErrType::Tls, ErrType::Relay};

// The statuses one page speaks of.
struct Statuses {
  std::vector<ErrType> types;
  bool install = false;
  bool relayed = false;
};

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

std::string trimRight(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Text kept line for line as the help shows it (no filling, no hyphenation).
std::string verbatim(const std::string& text) {
  std::string out = ".nf\n";
  size_t pos = 0;
  const std::string t = trimRight(text);
  while (pos <= t.size()) {
    size_t nl = t.find('\n', pos);
    std::string line = t.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    out += line.empty() ? "\n" : RoffEscape(line) + "\n";
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return out + ".fi\n";
}

// One paragraph of filled text: line breaks become blanks.
std::string paragraph(const std::string& text) {
  std::string t = trimRight(text);
  std::replace(t.begin(), t.end(), '\n', ' ');
  return RoffFill(t) + "\n";
}

// The code points of a UTF-8 text, each with its bytes (an invalid byte
// stands alone with code point 0).
std::vector<std::pair<char32_t, std::string>> codePoints(const std::string& s) {
  std::vector<std::pair<char32_t, std::string>> out;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
      out.emplace_back(0, s.substr(i, 1));
      ++i;
      continue;
    }
    char32_t cp = len == 1 ? b : b & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.emplace_back(cp, s.substr(i, len));
    i += len;
  }
  return out;
}

bool isWide(char32_t c) { return c >= 0x2E80 && c <= 0xFFEF; }
bool closes(char32_t c) { return std::u32string_view(U"，。、；：？！）」』】》〉").find(c) != std::u32string_view::npos; }
bool opens(char32_t c) { return std::u32string_view(U"（「『【《〈").find(c) != std::u32string_view::npos; }

// The description after the name in NAME, which whatis and apropos read:
// one line, no break points.
std::string whatis(const std::string& text) {
  std::string t = trimRight(text);
  std::replace(t.begin(), t.end(), '\n', ' ');
  return RoffEscape(t) + "\n";
}

std::string flagItems(std::vector<Flag*> flags) {
  std::erase_if(flags, [](const Flag* f) { return f->Hidden(); });
  std::sort(flags.begin(), flags.end(), [](const Flag* a, const Flag* b) { return a->Name() < b->Name(); });
  std::string out;
  for (const Flag* f : flags) {
    out += ".TP\n";
    if (!f->Shorthand().empty()) out += "\\fB" + RoffEscape("-" + f->Shorthand()) + "\\fR, ";
    out += "\\fB" + RoffEscape("--" + f->Name()) + "\\fR" + cmdutil::FlagValueText(*f, "\\fI", "\\fR") + "\n";
    std::string usage = f->Usage();
    // Values the usage does not already spell out ("json|table|csv").
    if (!f->Values().empty() && usage.find(base::Join(f->Values(), "|")) == std::string::npos) {
      usage += "（可选值: " + base::Join(f->Values(), ", ") + "）";
    }
    usage += cmdutil::FlagDefaultNote(*f);
    // Said once: the shortcuts' usage texts already end in "(必填)".
    if (f->Required() && usage.find("(必填)") == std::string::npos) usage += " (必填)";
    out += paragraph(usage);
  }
  return out;
}

// Flags shown under the command itself (local, then its own persistent ones).
std::vector<Flag*> ownFlags(const Command& c) {
  std::vector<Flag*> out;
  for (const auto& f : c.Flags().All()) out.push_back(f.get());
  for (const auto& f : c.PersistentFlags().All()) {
    if (c.Flags().Lookup(f->Name()) == nullptr) out.push_back(f.get());
  }
  return out;
}

std::vector<const Command*> visibleChildren(const Command& c) {
  std::vector<const Command*> out;
  for (const Command* child : c.SortedCommands()) {
    if (!child->Hidden()) out.push_back(child);
  }
  return out;
}

// The usage lines of one command, as its help prints them.
std::vector<std::string> usageLines(const Command& c) {
  std::vector<std::string> lines;
  const bool hasChildren = !visibleChildren(c).empty();
  if (c.Runnable() || !hasChildren) {
    std::string line = (c.Parent() ? c.Parent()->CommandPath() + " " : "") + c.Use();
    if (line.find("[flags]") == std::string::npos) line += " [flags]";
    lines.push_back(line);
  }
  if (hasChildren) lines.push_back(c.CommandPath() + " [command]");
  return lines;
}

std::string synopsisLine(const Command& c, const std::string& line) {
  const std::string path = c.CommandPath();
  if (!line.starts_with(path)) return RoffEscape(line) + "\n";
  return "\\fB" + RoffEscape(path) + "\\fR" + RoffEscape(line.substr(path.size())) + "\n";
}

std::string header(const std::string& name, const std::string& version) {
  return ".TH \"" + upper(name) + "\" \"1\" \"\" \"" + RoffEscape("plovex-cli " + version) +
         "\" \"User Commands\"\n.nh\n.ad l\n"
         // On an output device without Chinese characters (the ascii or latin1
         // one a non-UTF-8 locale such as LC_ALL=C gives) each of them would
         // be a warning ("char", the lowest bit of the mask); the page's note
         // (localeNote) says what it needs instead.
         ".if !'\\*[.T]'utf8' .warn \\n[.warn]/2*2\n";
}

// The note a page shows on a device without Chinese characters.
std::string localeNote(const std::string& name) {
  return ".if !'\\*[.T]'utf8' \\{\\\n"
         ".PP\n"
         "This manual page is written in Chinese and needs a UTF\\-8 locale, for example:\n"
         ".B LANG=C.UTF\\-8 man " + RoffEscape(name) + "\n"
         ".\\}\n";
}

// Whether a command in this subtree takes --terminal (its runs can be relayed).
bool takesTerminal(const Command& c) {
  if (c.LookupFlag("terminal") != nullptr) return true;
  for (const auto& child : c.Commands()) {
    if (takesTerminal(*child)) return true;
  }
  return false;
}

void addTypes(std::vector<ErrType>& to, const std::vector<ErrType>& from) {
  for (ErrType t : from) {
    if (std::find(to.begin(), to.end(), t) == to.end()) to.push_back(t);
  }
}

Statuses statusesOf(const Command& group) {
  Statuses st;
  for (const GroupStatuses& g : kGroupStatuses) {
    if (group.Name() != g.group) continue;
    st.types = g.types;
    st.install = g.install;
  }
  st.relayed = takesTerminal(group);
  if (st.relayed) addTypes(st.types, kRelayed);
  return st;
}

std::string exitStatus(const Statuses& st) {
  std::map<int, std::vector<std::string>> byCode;
  for (ErrType t : st.types) byCode[output::ExitCodeOf(t)].push_back(output::TypeName(t));
  for (auto& [code, names] : byCode) {
    std::vector<std::string> ordered;
    for (int i = static_cast<int>(ErrType::Validation); i <= static_cast<int>(ErrType::Relay); ++i) {
      std::string name = output::TypeName(static_cast<ErrType>(i));
      if (std::find(names.begin(), names.end(), name) != names.end()) ordered.push_back(name);
    }
    names = ordered;
  }
  std::string one = "一般错误（命令或参数不存在、参数个数不对等），错误信息以 \"Error: \" 开头写到标准错误。";
  if (st.install) one += "同步 Agent 失败（错误类型 install）也以 1 结束，此时标准错误上输出 JSON 错误信封。";
  std::string out = ".SH \"EXIT STATUS\"\n.TP\n.B 0\n" + RoffFill("成功。") + "\n.TP\n.B 1\n" + RoffFill(one) + "\n";
  for (const auto& [code, types] : byCode) {
    std::string names;
    for (const std::string& t : types) names += (names.empty() ? "" : ", ") + t;
    out += ".TP\n.B " + std::to_string(code) + "\n" + RoffFill("错误类型 " + names + "；标准错误上输出 JSON 错误信封。") + "\n";
  }
  if (st.relayed) {
    out += ".PP\n" + RoffFill("通过 --terminal 在远程终端执行的命令以远程命令自身的退出码结束；中继服务拒绝时的错误类型按其类别以 2 至 5 结束。") + "\n";
  }
  return out;
}

// `text` with "{dir}" replaced by the configuration directory's name.
std::string withConfigDir(std::string text) {
  if (size_t at = text.find("{dir}"); at != std::string::npos) text.replace(at, 5, build::config::kConfigDirName);
  return text;
}

std::string entries(const std::string& prefix, const PageItem* begin, const PageItem* end) {
  std::string out;
  for (const PageItem* e = begin; e != end; ++e) {
    out += ".TP\n.B " + RoffEscape(prefix + e->name) + "\n" + RoffFill(withConfigDir(e->text)) + "\n";
  }
  return out;
}

std::string groupPageName(const Command& root, const Command& group) { return root.Name() + "-" + group.Name(); }

// One section per command under `c` (itself included when `withSelf`).
void commandSections(const Command& c, bool withSelf, std::string& out) {
  if (withSelf) {
    out += ".SS \"" + RoffEscape(c.CommandPath()) + "\"\n";
    out += c.Long().empty() ? paragraph(c.Short()) : verbatim(c.Long());
    out += ".PP\n.nf\n";
    for (const std::string& l : usageLines(c)) out += synopsisLine(c, l);
    out += ".fi\n";
    std::string flags = flagItems(ownFlags(c));
    if (!flags.empty()) out += ".PP\nFlags:\n.RS\n" + flags + ".RE\n";
  }
  for (const Command* child : visibleChildren(c)) commandSections(*child, true, out);
}

ManPage groupPage(const Command& root, const Command& group, const std::string& version) {
  ManPage page{groupPageName(root, group), header(groupPageName(root, group), version)};
  std::string& out = page.Text;
  out += ".SH NAME\n" + RoffEscape(page.Name) + " \\- " + whatis(group.Short());
  out += ".SH SYNOPSIS\n.nf\n";
  for (const std::string& l : usageLines(group)) out += synopsisLine(group, l);
  out += ".fi\n.SH DESCRIPTION\n" + localeNote(page.Name);
  out += group.Long().empty() ? paragraph(group.Short()) : verbatim(group.Long());
  if (!visibleChildren(group).empty()) {
    out += ".SH COMMANDS\n";
    commandSections(group, false, out);
  }
  std::string own = flagItems(ownFlags(group));
  if (!own.empty()) out += ".SH OPTIONS\n" + own;
  std::string inherited = flagItems(group.InheritedFlags());
  if (!inherited.empty()) out += ".SH \"GLOBAL OPTIONS\"\n" + inherited;
  out += exitStatus(statusesOf(group));
  out += ".SH \"SEE ALSO\"\n\\fB" + RoffEscape(root.Name()) + "\\fR(1)\n";
  return page;
}

ManPage rootPage(const Command& root, const std::vector<const Command*>& groups, const std::string& version) {
  ManPage page{root.Name(), header(root.Name(), version)};
  std::string& out = page.Text;
  out += ".SH NAME\n" + RoffEscape(root.Name()) + " \\- " + whatis(root.Short());
  out += ".SH SYNOPSIS\n.nf\n";
  for (const std::string& l : usageLines(root)) out += synopsisLine(root, l);
  out += ".fi\n.SH DESCRIPTION\n" + localeNote(page.Name) + verbatim(root.Long().empty() ? root.Short() : root.Long());
  out += ".SH COMMANDS\n";
  for (const Command* g : groups) {
    out += ".TP\n\\fB" + RoffEscape(g->Name()) + "\\fR\n" + RoffFill(trimRight(g->Short()) + "；见") + " \\fB" +
           RoffEscape(groupPageName(root, *g)) + "\\fR(1)。\n";
  }
  out += ".SH OPTIONS\n" + flagItems(ownFlags(root));
  Statuses all;
  for (const Command* g : groups) {
    Statuses st = statusesOf(*g);
    addTypes(all.types, st.types);
    all.install = all.install || st.install;
    all.relayed = all.relayed || st.relayed;
  }
  out += exitStatus(all);
  out += ".SH ENVIRONMENT\n" +
         entries("", std::begin(kEnvironment), std::end(kEnvironment));
  out += ".SH FILES\n" +
         entries(std::string("~/") + build::config::kConfigDirName + "/", std::begin(kConfigFiles), std::end(kConfigFiles)) +
         entries("", std::begin(kOtherFiles), std::end(kOtherFiles));
  out += ".PP\n" +
         RoffFill("配置目录可由 PLOVEX_CLI_CONFIG_DIR 改变。没有 userId 时 API Key 保存在系统钥匙串（Secret Service）中，服务名 \"" +
                  root.Name() + "\"。") +
         "\n";
  out += ".SH \"SEE ALSO\"\n";
  for (size_t i = 0; i < groups.size(); ++i) {
    out += "\\fB" + RoffEscape(groupPageName(root, *groups[i])) + "\\fR(1)" + (i + 1 < groups.size() ? ",\n" : "\n");
  }
  return page;
}

}  // namespace

std::string RoffEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

std::string RoffFill(const std::string& text) {
  const auto cps = codePoints(RoffEscape(text));
  std::string out;
  for (size_t i = 0; i < cps.size(); ++i) {
    out += cps[i].second;
    const bool last = i + 1 == cps.size();
    if (!last && isWide(cps[i].first) && !opens(cps[i].first) && !closes(cps[i + 1].first)) out += "\\:";
  }
  return out;
}

std::vector<ManPage> GenManPages(const Command& root, const std::string& version) {
  std::vector<const Command*> groups = visibleChildren(root);
  std::vector<ManPage> pages;
  pages.push_back(rootPage(root, groups, version));
  for (const Command* g : groups) pages.push_back(groupPage(root, *g, version));
  return pages;
}

}  // namespace cmd::completion
