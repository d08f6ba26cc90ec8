// Help text of a command.
#include <algorithm>

#include "internal/text/format.h"
#include "internal/cmdutil/command.h"

namespace cmdutil {
namespace {

// Builds one flag section, sorted by name. It takes two passes because the usage column can only
// be placed once the widest left part is known. With no flags, or only hidden ones, the result is
// empty, and HelpText then drops the heading too.
std::string flagLines(const std::vector<Flag*>& flags) {
  std::vector<Flag*> shown;
  for (Flag* f : flags) {
    if (!f->Hidden()) shown.push_back(f);
  }
  std::sort(shown.begin(), shown.end(), [](Flag* a, Flag* b) { return a->Name() < b->Name(); });
  std::vector<std::string> left;
  size_t width = 0;
  for (Flag* f : shown) {
    // Both prefixes are eight characters long, so the long names line up whether or not a flag has
    // a shorthand.
    std::string l = f->Shorthand().empty() ? "      --" : "  -" + f->Shorthand() + ", --";
    l += f->Name() + FlagValueText(*f);
    width = std::max(width, l.size());
    left.push_back(std::move(l));
  }
  std::string out;
  for (size_t i = 0; i < shown.size(); ++i) {
    // The subtraction cannot wrap, since width is the maximum of these sizes. With width 20, a
    // left part of 12 gets 11 blanks and the widest gets 3.
    out += left[i] + std::string(width - left[i].size() + 3, ' ') + shown[i]->Usage() + FlagDefaultNote(*shown[i]) + "\n";
  }
  return out;
}

}  // namespace

std::string FlagValueText(const Flag& f, std::string_view open, std::string_view close) {
  auto word = [&](std::string_view w) { return std::string(open) + std::string(w) + std::string(close); };
  switch (f.Type()) {
    // The optional form has no leading blank because its value must be joined with "=": a separate
    // word would be read as a positional argument.
    case FlagType::String: return f.NoOptDefault() ? "[=" + word("string") + "]" : " " + word("string");
    case FlagType::Int: return " " + word("int");
    case FlagType::StringArray: return " " + word("stringArray");
    case FlagType::Bool: return "";
  }
  return "";
}

std::string FlagDefaultNote(const Flag& f) {
  // Uses the default, not the current value, so the note stays the same after flags have been set.
  const std::string d = f.DefaultText();
  switch (f.Type()) {
    case FlagType::String: return d.empty() ? "" : " (default " + base::Quote(d) + ")";
    case FlagType::Int: return d == "0" ? "" : " (default " + d + ")";
    case FlagType::Bool: return d == "true" ? " (default true)" : "";
    case FlagType::StringArray: return "";
  }
  return "";
}

std::string Command::HelpText() const {
  std::string out;
  std::string text = long_.empty() ? short_ : long_;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (!text.empty()) out += text + "\n\n";

  std::vector<Command*> visible;
  for (Command* c : SortedCommands()) {
    if (!c->Hidden()) visible.push_back(c);
  }

  out += "Usage:\n";
  // A command with neither an action nor visible children still gets this line, so the usage
  // section is never empty.
  if (Runnable() || visible.empty()) {
    // The parent's path is joined with the whole use line, which may hold argument hints that
    // CommandPath leaves out.
    std::string line = (parent_ ? parent_->CommandPath() + " " : "") + use_;
    if (line.find("[flags]") == std::string::npos) line += " [flags]";
    out += "  " + line + "\n";
  }
  if (!visible.empty()) out += "  " + CommandPath() + " [command]\n";

  if (!visible.empty()) {
    out += "\nAvailable Commands:\n";
    size_t width = 0;
    for (Command* c : visible) width = std::max(width, c->Name().size());
    for (Command* c : visible) {
      out += "  " + c->Name() + std::string(width - c->Name().size() + 2, ' ') + c->Short() + "\n";
    }
  }

  std::vector<Flag*> own;
  for (const auto& f : flags_.All()) own.push_back(f.get());
  for (const auto& f : persistent_.All()) {
    // A local flag hides a persistent one of the same name, as in LookupFlag, so the name is
    // listed once.
    if (!flags_.Lookup(f->Name())) own.push_back(f.get());
  }
  std::string local = flagLines(own);
  if (!local.empty()) out += "\nFlags:\n" + local;
  std::string global = flagLines(InheritedFlags());
  if (!global.empty()) out += "\nGlobal Flags:\n" + global;

  if (!visible.empty()) {
    out += "\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.\n";
  }
  return out;
}

}  // namespace cmdutil
