// The command layer every command of the program is built with.
//
// A `Command` is one node of the command tree: texts (use line, short and
// long help), flags, an optional argument-count rule, an optional run action
// and child commands. The root's `Execute` parses a command line, finds the
// command it names, sets that command's flags, and runs its action. Parsing
// lives here; commands only declare flags and read them in their action.
//
// Flags:
//  - `Flags()` are local to the command; `PersistentFlags()` are also seen by
//    every descendant (looked up through `LookupFlag` and the typed getters).
//  - Types: text, boolean, integer, text list. A text flag may have a value
//    for "given alone" (`SetNoOptDefault`): `--terminal` gives that value,
//    `--terminal=X` gives X, and a following word stays a positional argument.
//  - A flag remembers whether it was set (`Changed`), on the command line or
//    through `SetFlag`, and keeps a text form of its value (`FlagText`).
//
// Every command has `-h/--help`; the root gets `-v/--version` from
// `SetVersion`. Help and version go to `Out()`. Errors are never printed here:
// `Execute` returns them with the parser's message and the caller reports them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/sys/io.h"

namespace cmdutil {

enum class FlagType { String, Bool, Int, StringArray };

// One flag and its current value. Values only change through `Set` (as if
// typed on the command line) and `Reset` (back to the default, not changed).
class Flag {
 public:
  Flag(std::string name, std::string shorthand, FlagType type, std::string usage);

  const std::string& Name() const { return name_; }
  const std::string& Shorthand() const { return shorthand_; }  // "" or one character
  FlagType Type() const { return type_; }
  const std::string& Usage() const { return usage_; }
  bool Required() const { return required_; }
  bool Hidden() const { return hidden_; }
  // The values the flag accepts, offered by completion and listed in the
  // manual pages; empty when any value goes. Checking a value against them
  // is the command's own business.
  const std::vector<std::string>& Values() const { return values_; }
  // The value given by the flag alone (only text flags), or nullopt.
  const std::optional<std::string>& NoOptDefault() const { return no_opt_default_; }
  // True when the flag takes no separate value word (booleans, optional-value flags).
  bool TakesNoValueWord() const { return type_ == FlagType::Bool || no_opt_default_.has_value(); }

  // A missing required flag fails `Execute` before the run action.
  Flag& MarkRequired(bool required = true);
  // A hidden flag works but is left out of help and completion.
  Flag& MarkHidden(bool hidden = true);
  // Makes the flag's value optional; `--name` alone sets `value` (text flags only).
  Flag& SetNoOptDefault(std::string value);
  // Names the values the flag accepts (see Values).
  Flag& SetValues(std::vector<std::string> values);

  // Sets the value from text as if typed: text → as is; bool → true/false/1/0/t/f
  // (any case of true/false); int → a decimal integer; list → appends one
  // element (the first Set replaces the default). Marks the flag changed. A text
  // that does not parse leaves the value alone and returns the flag's message,
  // "invalid value %q for flag --%s: not an integer" (or "not a boolean").
  base::Error Set(std::string_view text);
  // Back to the default value, not changed.
  void Reset();
  bool Changed() const { return changed_; }

  // The value's text form: text as is, "true"/"false", a decimal, "[a,b]".
  std::string Text() const;
  // The default value's text form (same rules as Text).
  std::string DefaultText() const;

  const std::string& StringValue() const { return str_; }
  bool BoolValue() const { return bool_; }
  std::int64_t IntValue() const { return int_; }
  const std::vector<std::string>& StringArrayValue() const { return list_; }

  // Defaults, used by FlagSet when the flag is added.
  void SetDefaultString(std::string v);
  void SetDefaultBool(bool v);
  void SetDefaultInt(std::int64_t v);

 private:
  std::string name_, shorthand_;
  FlagType type_;
  std::string usage_;
  bool required_ = false, hidden_ = false, changed_ = false;
  std::optional<std::string> no_opt_default_;
  std::string str_, def_str_;
  bool bool_ = false, def_bool_ = false;
  std::int64_t int_ = 0, def_int_ = 0;
  std::vector<std::string> list_;
  std::vector<std::string> values_;
};

// How help (and the manual pages made from it) shows a flag's value after
// its name: " string", "[=string]" for a text that may be left out, " int",
// " stringArray", nothing for a boolean. `open` and `close` wrap the word
// (the manual pages set it in italics).
std::string FlagValueText(const Flag& f, std::string_view open = "", std::string_view close = "");
// The default as help shows it after the usage text: texts quoted, integers
// other than 0, true booleans; "" when there is nothing to say.
std::string FlagDefaultNote(const Flag& f);

// An ordered set of flags (declaration order). Adding a name that is already
// in the set returns the existing flag unchanged. A shorthand is one character
// ("" for none; anything longer is ignored). When two flags usable on one
// command share a shorthand, the first in AllFlags() order keeps it.
class FlagSet {
 public:
  Flag& String(const std::string& name, const std::string& shorthand, std::string def, std::string usage);
  Flag& Bool(const std::string& name, const std::string& shorthand, bool def, std::string usage);
  Flag& Int(const std::string& name, const std::string& shorthand, std::int64_t def, std::string usage);
  // A text list; each occurrence adds one element (no splitting at commas).
  Flag& StringArray(const std::string& name, const std::string& shorthand, std::string usage);

  // The flag with this name, or nullptr.
  Flag* Lookup(std::string_view name) const;
  // The flag with this one-character shorthand, or nullptr.
  Flag* LookupShorthand(std::string_view shorthand) const;
  const std::vector<std::shared_ptr<Flag>>& All() const { return flags_; }

 private:
  Flag& add(const std::string& name, const std::string& shorthand, FlagType type, std::string usage, bool* added);
  std::vector<std::shared_ptr<Flag>> flags_;
};

class Command;

// Checks the positional arguments before the run action.
using ArgsFunc = std::function<base::Error(const Command&, const std::vector<std::string>&)>;
// The run action: the command (flags set) and its positional arguments.
using RunFunc = std::function<base::Error(Command&, const std::vector<std::string>& args)>;

// Exactly n arguments, else "accepts %d arg(s), received %d".
ArgsFunc ExactArgs(int n);
// Between min and max arguments, else "accepts between %d and %d arg(s), received %d".
ArgsFunc RangeArgs(int min, int max);
// At least n arguments, else "requires at least %d arg(s), only received %d".
ArgsFunc MinimumNArgs(int n);
// At most n arguments, else "accepts at most %d arg(s), received %d".
ArgsFunc MaximumNArgs(int n);
// No arguments, else "unknown command %q for %q" with the first one and the command path.
ArgsFunc NoArgs();
// Any arguments (the default when no rule is set).
ArgsFunc ArbitraryArgs();

class Command {
 public:
  // `use` is the use line; its first word is the command's name.
  explicit Command(std::string use, std::string short_text = "", std::string long_text = "");
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // ---- texts ----
  const std::string& Use() const { return use_; }
  std::string Name() const;
  const std::string& Short() const { return short_; }
  const std::string& Long() const { return long_; }
  void SetShort(std::string s) { short_ = std::move(s); }
  void SetLong(std::string s) { long_ = std::move(s); }
  // Gives the command `-v/--version` ("version for <name>"), printing "<name> version <v>\n".
  void SetVersion(std::string version);
  const std::string& Version() const { return version_; }
  // A hidden command works but is left out of help and completion.
  void SetHidden(bool hidden) { hidden_ = hidden; }
  bool Hidden() const { return hidden_; }

  // ---- tree ----
  // Attaches `child` (taking ownership) and returns it.
  Command& AddCommand(std::unique_ptr<Command> child);
  // Children in the order they were added.
  const std::vector<std::unique_ptr<Command>>& Commands() const { return children_; }
  // Children sorted by name (the order help lists them in).
  std::vector<Command*> SortedCommands() const;
  // The direct child with this name, or nullptr.
  Command* FindCommand(std::string_view name) const;
  Command* Parent() const { return parent_; }
  Command& Root();
  const Command& Root() const;
  // Names from the root down to this command, joined with blanks.
  std::string CommandPath() const;

  // ---- flags ----
  FlagSet& Flags() { return flags_; }
  const FlagSet& Flags() const { return flags_; }
  FlagSet& PersistentFlags() { return persistent_; }
  const FlagSet& PersistentFlags() const { return persistent_; }
  // Persistent flags of the ancestors (nearest first), not shadowed by nearer ones.
  std::vector<Flag*> InheritedFlags() const;
  // Every flag usable on this command: local, own persistent, then inherited.
  std::vector<Flag*> AllFlags() const;
  // The flag usable on this command with this name (local, own persistent,
  // then the ancestors' persistent flags), or nullptr.
  Flag* LookupFlag(std::string_view name) const;

  // Whether the flag was set (command line or SetFlag); false for no such flag.
  bool FlagChanged(std::string_view name) const;
  // Sets a flag from text as if typed (see Flag::Set). Unknown name: an error.
  base::Error SetFlag(std::string_view name, std::string_view text);
  // The flag's current value in text form ("[a,b]" for lists); "" for no such flag.
  std::string FlagText(std::string_view name) const;
  // Typed values; the zero value when there is no such flag of that type.
  std::string GetString(std::string_view name) const;
  bool GetBool(std::string_view name) const;
  std::int64_t GetInt(std::string_view name) const;
  std::vector<std::string> GetStringArray(std::string_view name) const;

  // ---- running ----
  void SetArgs(ArgsFunc rule) { args_rule_ = std::move(rule); }
  // The words completion offers for a positional argument ("bash", "zsh", ...).
  void SetArgValues(std::vector<std::string> values) { arg_values_ = std::move(values); }
  const std::vector<std::string>& ArgValues() const { return arg_values_; }
  void SetRun(RunFunc run) { run_ = std::move(run); }
  bool Runnable() const { return static_cast<bool>(run_); }
  // Positional arguments of the last run of this command.
  const std::vector<std::string>& Args() const { return args_; }

  // Parses `args` (without the program name) from this command down, sets the
  // flags of the command found and runs it. The command is found first: flags
  // may stand before or between its names (`--jq .data store list`), and every
  // flag of the line is then one of the found command's. It runs help when
  // asked for or when the command has no action, the version when asked for,
  // else the argument rule and the action. Unknown commands or flags
  // ("unknown command %q for %q", "unknown flag: --x", "unknown shorthand
  // flag: 'x' in -x"), a flag without its value ("flag needs an argument:
  // --x"), bad flag values, missing required flags ("required flag(s) \"a\",
  // \"b\" not set") and argument-count failures come back as plain errors.
  base::Error Execute(const std::vector<std::string>& args);
  // Runs this command's own action directly with `args`, without parsing or
  // checks (for commands whose flags were set with SetFlag). No action: help.
  base::Error RunAction(const std::vector<std::string>& args);
  // Names of required flags of this command that were not set, in order.
  std::vector<std::string> MissingRequiredFlags() const;

  // ---- output ----
  // Where help and version go; inherited from the parent, else the process's stdout/stderr.
  void SetOut(std::shared_ptr<base::Writer> w) { out_ = std::move(w); }
  void SetErr(std::shared_ptr<base::Writer> w) { err_ = std::move(w); }
  base::Writer& Out() const;
  base::Writer& ErrOut() const;
  // The help text: long (else short) text, usage, commands, flags, inherited flags.
  std::string HelpText() const;
  base::Error PrintHelp() const { return Out().Write(HelpText()); }

  // Sets every flag of this subtree back to its default (not changed).
  void ResetFlags();

 private:
  friend class Parser;
  base::Error runFound(std::vector<std::string> args);

  std::string use_, short_, long_, version_;
  bool hidden_ = false;
  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
  FlagSet flags_, persistent_;
  ArgsFunc args_rule_;
  RunFunc run_;
  std::vector<std::string> args_;
  std::vector<std::string> arg_values_;
  std::shared_ptr<base::Writer> out_, err_;
};

}  // namespace cmdutil
