// Command-line parsing: the command the line names is found first, past any
// flags before or between its names, and those names are moved to the front
// of the line, so every flag of the line is the found command's wherever it
// was typed. The command tree is then mirrored into a CLI11 app, CLI11 splits
// the words, and the words given to each flag are replayed through Flag::Set,
// so a flag set on the command line and one set with SetFlag behave alike.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <deque>
#include <set>

#include "internal/text/format.h"
#include "internal/cmdutil/command.h"
#include "internal/cmdutil/usage_error.h"

namespace cmdutil {
namespace {

// Stands for the empty value of "--name=", which CLI11 would otherwise fill
// from the following word.
constexpr std::string_view kEmptyValue = "\x1f(empty)\x1f";

struct Bound {
  Command* cmd = nullptr;
  CLI::App* app = nullptr;
  std::vector<std::pair<Flag*, CLI::Option*>> options;
  std::vector<std::string> positionals;
};

// Finds the first word of `args` that names no command or flag, walking the
// tree as the parser does, and gives the error for it (an UnknownWord):
// "unknown command %q for %q", "unknown flag: --%s" or
// "unknown shorthand flag: 'c' in -cde". No error when every word is known.
base::Error unknownWordError(const Command& top, const std::vector<std::string>& args) {
  const Command* cur = &top;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") break;
    if (a.starts_with("--")) {
      std::string name = a.substr(2, a.find('=') == std::string::npos ? std::string::npos : a.find('=') - 2);
      Flag* f = cur->LookupFlag(name);
      if (f == nullptr) return UnknownFlagError(*cur, base::Format("unknown flag: --%s", name), "--" + name);
      if (a.find('=') == std::string::npos && !f->TakesNoValueWord()) ++i;
      continue;
    }
    if (a.size() > 1 && a[0] == '-') {
      for (size_t k = 1; k < a.size(); ++k) {
        Flag* f = nullptr;
        for (Flag* c : cur->AllFlags()) {
          if (c->Shorthand().size() == 1 && c->Shorthand()[0] == a[k]) {
            f = c;
            break;
          }
        }
        if (f == nullptr) {
          return UnknownFlagError(*cur, base::Format("unknown shorthand flag: '%s' in %s", std::string(1, a[k]), a),
                                  "-" + std::string(1, a[k]));
        }
        if (!f->TakesNoValueWord()) {
          if (k + 1 == a.size()) ++i;  // the value is the next word
          break;
        }
      }
      continue;
    }
    if (const Command* child = cur->FindCommand(a)) {
      cur = child;
      continue;
    }
    if (!cur->Runnable()) return UnknownCommandError(*cur, a);
  }
  return {};
}

// The flag usable on `cmd` with this one-character shorthand, or nullptr.
Flag* shorthandFlag(const Command& cmd, char c) {
  for (Flag* f : cmd.AllFlags()) {
    if (f->Shorthand().size() == 1 && f->Shorthand()[0] == c) return f;
  }
  return nullptr;
}

// Whether `cmd` or a command below it declares a flag of this name (or this
// shorthand), and every such flag takes no value word.
bool declaredValueless(const Command& cmd, std::string_view name, bool shorthand) {
  bool found = false, valueless = true;
  auto visit = [&](const auto& self, const Command& c) -> void {
    for (const FlagSet* set : {&c.Flags(), &c.PersistentFlags()}) {
      Flag* f = shorthand ? set->LookupShorthand(name) : set->Lookup(name);
      if (f == nullptr) continue;
      found = true;
      valueless = valueless && f->TakesNoValueWord();
    }
    for (const auto& child : c.Commands()) self(self, *child);
  };
  visit(visit, cmd);
  return found && valueless;
}

// Whether a flag word met on the way to the command (its long name, or a
// shorthand that ends its word) takes the next word as its value. A flag
// `cur` does not know belongs to a command further down the line: it takes
// the next word unless every command below that declares it (below the child
// the next word names, when it names one) declares it without a value.
bool takesNextWord(const Command& cur, std::string_view name, bool shorthand, const std::string* next) {
  Flag* f = shorthand ? shorthandFlag(cur, name[0]) : cur.LookupFlag(name);
  if (f != nullptr) return !f->TakesNoValueWord();
  if (next == nullptr) return false;
  const Command* child = cur.FindCommand(*next);
  return !declaredValueless(child != nullptr ? *child : cur, name, shorthand);
}

// The line with the names of the commands it runs moved to its front, every
// other word after them in its order: the command is found first (past the
// flags and flag values before and between its names), and every flag of the
// line is then parsed as the found command's. `--jq .data store list` becomes
// `store list --jq .data`.
std::vector<std::string> commandNamesFirst(const Command& top, const std::vector<std::string>& args) {
  const Command* cur = &top;
  std::vector<bool> isName(args.size(), false);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const std::string* next = i + 1 < args.size() ? &args[i + 1] : nullptr;
    if (a == "--") break;
    if (a.starts_with("--")) {
      if (a.find('=') == std::string::npos && takesNextWord(*cur, std::string_view(a).substr(2), false, next)) ++i;
      continue;
    }
    if (a.size() > 1 && a[0] == '-') {
      for (size_t k = 1; k < a.size(); ++k) {
        const std::string_view c = std::string_view(a).substr(k, 1);
        if (k + 1 == a.size()) {
          if (takesNextWord(*cur, c, true, next)) ++i;
        } else if (Flag* f = shorthandFlag(*cur, c[0]); f ? !f->TakesNoValueWord() : !declaredValueless(*cur, c, true)) {
          break;  // the rest of the word is its value
        }
      }
      continue;
    }
    const Command* child = cur->FindCommand(a);
    if (child == nullptr) break;  // the first positional argument
    isName[i] = true;
    cur = child;
  }
  std::vector<std::string> line;
  line.reserve(args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    if (isName[i]) line.push_back(args[i]);
  }
  for (size_t i = 0; i < args.size(); ++i) {
    if (!isName[i]) line.push_back(args[i]);
  }
  return line;
}

// The framework's error for a failed parse, in the program's own words
// where the parser's text is unclear.
base::Error parseFailure(const Command& top, const std::vector<std::string>& args, const CLI::Error& e) {
  if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
    if (base::Error err = unknownWordError(top, args)) return err;
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
    std::string what = e.what();
    auto colon = what.find(':');
    if (what.starts_with("-") && colon != std::string::npos) {
      return base::Error::New("flag needs an argument: " + what.substr(0, colon));
    }
  }
  return base::Error::New(e.what());
}

}  // namespace

class Parser {
 public:
  static base::Error Execute(Command& top, const std::vector<std::string>& args);

 private:
  static void bind(Command& cmd, CLI::App* app, std::deque<Bound>& bound, const std::vector<std::string>& words);
};

// Mirrors `cmd` into `app`. A subcommand is only chosen by a word that is its
// name, so a child whose name is none of `words` is given its name alone:
// its flags and children could never be reached on this line.
void Parser::bind(Command& cmd, CLI::App* app, std::deque<Bound>& bound, const std::vector<std::string>& words) {
  bound.push_back(Bound{&cmd, app, {}, {}});
  Bound& b = bound.back();
  app->set_help_flag();
  app->require_subcommand(0, 1);
  std::set<std::string> shorts;
  for (Flag* f : cmd.AllFlags()) {
    std::string spec;
    if (!f->Shorthand().empty() && shorts.insert(f->Shorthand()).second) spec = "-" + f->Shorthand() + ",";
    spec += "--" + f->Name();
    CLI::Option* opt = nullptr;
    if (f->Type() == FlagType::Bool) {
      opt = app->add_flag(spec);
    } else if (f->NoOptDefault()) {
      opt = app->add_flag(spec + "{" + *f->NoOptDefault() + "}");
    } else {
      opt = app->add_option(spec)->expected(1)->allow_extra_args(false)->multi_option_policy(
          CLI::MultiOptionPolicy::TakeAll);
    }
    b.options.emplace_back(f, opt);
  }
  if (cmd.Runnable()) app->add_option("_args", b.positionals);
  for (const auto& child : cmd.Commands()) {
    CLI::App* sub = app->add_subcommand(child->Name(), "");
    if (std::find(words.begin(), words.end(), child->Name()) != words.end()) bind(*child, sub, bound, words);
  }
}

base::Error Parser::Execute(Command& top, const std::vector<std::string>& typed) {
  top.ResetFlags();
  const std::vector<std::string> args = commandNamesFirst(top, typed);
  std::vector<std::string> head, tail;
  bool dashdash = false;
  for (const auto& a : args) {
    if (dashdash) {
      tail.push_back(a);
    } else if (a == "--") {
      dashdash = true;
    } else if (a.size() > 3 && a.starts_with("--") && a.back() == '=') {
      head.push_back(a + std::string(kEmptyValue));
    } else {
      head.push_back(a);
    }
  }
  std::reverse(head.begin(), head.end());

  std::deque<Bound> bound;
  CLI::App app("", top.Name());
  std::vector<Bound*> path;
  try {
    bind(top, &app, bound, args);
    app.parse(head);
    Bound* cur = &bound.front();
    for (;;) {
      path.push_back(cur);
      auto subs = cur->app->get_subcommands();
      if (subs.empty()) break;
      Bound* next = nullptr;
      for (auto& b : bound) {
        if (b.app == subs.front()) next = &b;
      }
      if (!next) break;
      cur = next;
    }
  } catch (const CLI::Error& e) {
    return parseFailure(top, args, e);
  } catch (const std::exception& e) {
    return base::Error::New(e.what());
  }

  for (Bound* b : path) {
    for (auto& [flag, opt] : b->options) {
      if (opt->count() == 0) continue;
      for (const auto& text : opt->results()) {
        PLX_TRY(flag->Set(text == kEmptyValue ? std::string_view() : std::string_view(text)));
      }
    }
  }
  Bound* leaf = path.back();
  std::vector<std::string> positionals = leaf->positionals;
  if (!tail.empty() && !leaf->cmd->Runnable()) {
    return UnknownCommandError(*leaf->cmd, tail.front());
  }
  positionals.insert(positionals.end(), tail.begin(), tail.end());
  return leaf->cmd->runFound(std::move(positionals));
}

base::Error Command::Execute(const std::vector<std::string>& args) { return Parser::Execute(*this, args); }

}  // namespace cmdutil
