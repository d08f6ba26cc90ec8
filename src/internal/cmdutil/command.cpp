#include "internal/cmdutil/command.h"
#include "internal/cmdutil/usage_error.h"

#include <algorithm>
#include <charconv>
#include <unistd.h>

#include "internal/text/format.h"

namespace cmdutil {

// ---------------------------------------------------------------- Flag

Flag::Flag(std::string name, std::string shorthand, FlagType type, std::string usage)
    : name_(std::move(name)), shorthand_(std::move(shorthand)), type_(type), usage_(std::move(usage)) {}

Flag& Flag::MarkRequired(bool required) {
  required_ = required;
  return *this;
}

Flag& Flag::MarkHidden(bool hidden) {
  hidden_ = hidden;
  return *this;
}

Flag& Flag::SetValues(std::vector<std::string> values) {
  values_ = std::move(values);
  return *this;
}

Flag& Flag::SetNoOptDefault(std::string value) {
  if (type_ == FlagType::String) no_opt_default_ = std::move(value);
  return *this;
}

namespace {

std::optional<bool> parseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") return false;
  return std::nullopt;
}

std::optional<std::int64_t> parseInt(std::string_view s) {
  std::string_view digits = s;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '+') return std::nullopt;
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return v;
}

std::string listText(const std::vector<std::string>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ",";
    out += v[i];
  }
  return out + "]";
}

}  // namespace

base::Error Flag::Set(std::string_view text) {
  switch (type_) {
    case FlagType::String:
      str_ = std::string(text);
      break;
    case FlagType::Bool: {
      auto b = parseBool(text);
      if (!b) return base::Errorf("invalid value %q for flag --%s: not a boolean", text, name_);
      bool_ = *b;
      break;
    }
    case FlagType::Int: {
      auto i = parseInt(text);
      if (!i) return base::Errorf("invalid value %q for flag --%s: not an integer", text, name_);
      int_ = *i;
      break;
    }
    case FlagType::StringArray:
      if (!changed_) list_.clear();
      list_.emplace_back(text);
      break;
  }
  changed_ = true;
  return {};
}

void Flag::Reset() {
  str_ = def_str_;
  bool_ = def_bool_;
  int_ = def_int_;
  list_.clear();
  changed_ = false;
}

std::string Flag::Text() const {
  switch (type_) {
    case FlagType::String: return str_;
    case FlagType::Bool: return bool_ ? "true" : "false";
    case FlagType::Int: return std::to_string(int_);
    case FlagType::StringArray: return listText(list_);
  }
  return {};
}

std::string Flag::DefaultText() const {
  switch (type_) {
    case FlagType::String: return def_str_;
    case FlagType::Bool: return def_bool_ ? "true" : "false";
    case FlagType::Int: return std::to_string(def_int_);
    case FlagType::StringArray: return "[]";
  }
  return {};
}

void Flag::SetDefaultString(std::string v) {
  def_str_ = v;
  str_ = std::move(v);
}
void Flag::SetDefaultBool(bool v) { def_bool_ = bool_ = v; }
void Flag::SetDefaultInt(std::int64_t v) { def_int_ = int_ = v; }

// ---------------------------------------------------------------- FlagSet

Flag& FlagSet::add(const std::string& name, const std::string& shorthand, FlagType type, std::string usage,
                   bool* added) {
  if (Flag* f = Lookup(name)) {
    *added = false;
    return *f;
  }
  *added = true;
  flags_.push_back(std::make_shared<Flag>(name, shorthand.size() == 1 ? shorthand : "", type, std::move(usage)));
  return *flags_.back();
}

Flag& FlagSet::String(const std::string& name, const std::string& shorthand, std::string def, std::string usage) {
  bool added = false;
  Flag& f = add(name, shorthand, FlagType::String, std::move(usage), &added);
  if (added) f.SetDefaultString(std::move(def));
  return f;
}

Flag& FlagSet::Bool(const std::string& name, const std::string& shorthand, bool def, std::string usage) {
  bool added = false;
  Flag& f = add(name, shorthand, FlagType::Bool, std::move(usage), &added);
  if (added) f.SetDefaultBool(def);
  return f;
}

Flag& FlagSet::Int(const std::string& name, const std::string& shorthand, std::int64_t def, std::string usage) {
  bool added = false;
  Flag& f = add(name, shorthand, FlagType::Int, std::move(usage), &added);
  if (added) f.SetDefaultInt(def);
  return f;
}

Flag& FlagSet::StringArray(const std::string& name, const std::string& shorthand, std::string usage) {
  bool added = false;
  return add(name, shorthand, FlagType::StringArray, std::move(usage), &added);
}

Flag* FlagSet::Lookup(std::string_view name) const {
  for (const auto& f : flags_) {
    if (f->Name() == name) return f.get();
  }
  return nullptr;
}

Flag* FlagSet::LookupShorthand(std::string_view shorthand) const {
  if (shorthand.empty()) return nullptr;
  for (const auto& f : flags_) {
    if (f->Shorthand() == shorthand) return f.get();
  }
  return nullptr;
}

// ---------------------------------------------------------------- argument rules

ArgsFunc ExactArgs(int n) {
  return [n](const Command&, const std::vector<std::string>& args) -> base::Error {
    if (static_cast<int>(args.size()) != n) return base::Errorf("accepts %d arg(s), received %d", n, args.size());
    return {};
  };
}

ArgsFunc RangeArgs(int min, int max) {
  return [min, max](const Command&, const std::vector<std::string>& args) -> base::Error {
    int got = static_cast<int>(args.size());
    if (got < min || got > max) {
      return base::Errorf("accepts between %d and %d arg(s), received %d", min, max, got);
    }
    return {};
  };
}

ArgsFunc MinimumNArgs(int n) {
  return [n](const Command&, const std::vector<std::string>& args) -> base::Error {
    if (static_cast<int>(args.size()) < n) {
      return base::Errorf("requires at least %d arg(s), only received %d", n, args.size());
    }
    return {};
  };
}

ArgsFunc MaximumNArgs(int n) {
  return [n](const Command&, const std::vector<std::string>& args) -> base::Error {
    if (static_cast<int>(args.size()) > n) return base::Errorf("accepts at most %d arg(s), received %d", n, args.size());
    return {};
  };
}

ArgsFunc NoArgs() {
  return [](const Command& cmd, const std::vector<std::string>& args) -> base::Error {
    if (!args.empty()) return UnknownCommandError(cmd, args[0]);
    return {};
  };
}

ArgsFunc ArbitraryArgs() {
  return [](const Command&, const std::vector<std::string>&) -> base::Error { return {}; };
}

// ---------------------------------------------------------------- Command

Command::Command(std::string use, std::string short_text, std::string long_text)
    : use_(std::move(use)), short_(std::move(short_text)), long_(std::move(long_text)) {
  flags_.Bool("help", "h", false, "help for " + Name());
}

std::string Command::Name() const {
  auto sp = use_.find(' ');
  return sp == std::string::npos ? use_ : use_.substr(0, sp);
}

void Command::SetVersion(std::string version) {
  version_ = std::move(version);
  flags_.Bool("version", "v", false, "version for " + Name());
}

Command& Command::AddCommand(std::unique_ptr<Command> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

std::vector<Command*> Command::SortedCommands() const {
  std::vector<Command*> out;
  for (const auto& c : children_) out.push_back(c.get());
  std::stable_sort(out.begin(), out.end(), [](Command* a, Command* b) { return a->Name() < b->Name(); });
  return out;
}

Command* Command::FindCommand(std::string_view name) const {
  for (const auto& c : children_) {
    if (c->Name() == name) return c.get();
  }
  return nullptr;
}

Command& Command::Root() {
  Command* c = this;
  while (c->parent_) c = c->parent_;
  return *c;
}

const Command& Command::Root() const {
  const Command* c = this;
  while (c->parent_) c = c->parent_;
  return *c;
}

std::string Command::CommandPath() const {
  if (!parent_) return Name();
  return parent_->CommandPath() + " " + Name();
}

std::vector<Flag*> Command::InheritedFlags() const {
  std::vector<Flag*> out;
  auto seen = [&](const std::string& name) {
    if (flags_.Lookup(name) || persistent_.Lookup(name)) return true;
    return std::any_of(out.begin(), out.end(), [&](Flag* f) { return f->Name() == name; });
  };
  for (const Command* p = parent_; p; p = p->parent_) {
    for (const auto& f : p->persistent_.All()) {
      if (!seen(f->Name())) out.push_back(f.get());
    }
  }
  return out;
}

std::vector<Flag*> Command::AllFlags() const {
  std::vector<Flag*> out;
  for (const auto& f : flags_.All()) out.push_back(f.get());
  for (const auto& f : persistent_.All()) {
    if (!flags_.Lookup(f->Name())) out.push_back(f.get());
  }
  for (Flag* f : InheritedFlags()) out.push_back(f);
  return out;
}

Flag* Command::LookupFlag(std::string_view name) const {
  if (Flag* f = flags_.Lookup(name)) return f;
  for (const Command* c = this; c; c = c->parent_) {
    if (Flag* f = c->persistent_.Lookup(name)) return f;
  }
  return nullptr;
}

bool Command::FlagChanged(std::string_view name) const {
  Flag* f = LookupFlag(name);
  return f && f->Changed();
}

base::Error Command::SetFlag(std::string_view name, std::string_view text) {
  Flag* f = LookupFlag(name);
  if (!f) return base::Errorf("unknown flag: --%s", name);
  return f->Set(text);
}

std::string Command::FlagText(std::string_view name) const {
  Flag* f = LookupFlag(name);
  return f ? f->Text() : std::string();
}

std::string Command::GetString(std::string_view name) const {
  Flag* f = LookupFlag(name);
  return f && f->Type() == FlagType::String ? f->StringValue() : std::string();
}

bool Command::GetBool(std::string_view name) const {
  Flag* f = LookupFlag(name);
  return f && f->Type() == FlagType::Bool && f->BoolValue();
}

std::int64_t Command::GetInt(std::string_view name) const {
  Flag* f = LookupFlag(name);
  return f && f->Type() == FlagType::Int ? f->IntValue() : 0;
}

std::vector<std::string> Command::GetStringArray(std::string_view name) const {
  Flag* f = LookupFlag(name);
  return f && f->Type() == FlagType::StringArray ? f->StringArrayValue() : std::vector<std::string>{};
}

std::vector<std::string> Command::MissingRequiredFlags() const {
  std::vector<std::string> out;
  for (Flag* f : AllFlags()) {
    if (f->Required() && !f->Changed()) out.push_back(f->Name());
  }
  return out;
}

base::Error Command::RunAction(const std::vector<std::string>& args) {
  args_ = args;
  if (!run_) return PrintHelp();
  return run_(*this, args_);
}

base::Error Command::runFound(std::vector<std::string> args) {
  args_ = std::move(args);
  if (GetBool("help")) return PrintHelp();
  if (!version_.empty() && flags_.Lookup("version") && flags_.Lookup("version")->BoolValue()) {
    return Out().Write(base::Format("%s version %s\n", Name(), version_));
  }
  if (!run_) return PrintHelp();
  auto missing = MissingRequiredFlags();
  if (!missing.empty()) {
    std::string names;
    for (const auto& m : missing) names += (names.empty() ? "" : "\", \"") + m;
    return base::Errorf("required flag(s) \"%s\" not set", names);
  }
  if (args_rule_) PLX_TRY(args_rule_(*this, args_));
  return run_(*this, args_);
}

namespace {
base::Writer& processWriter(int fd) {
  static base::FdWriter out(STDOUT_FILENO), err(STDERR_FILENO);
  return fd == STDOUT_FILENO ? static_cast<base::Writer&>(out) : static_cast<base::Writer&>(err);
}
}  // namespace

base::Writer& Command::Out() const {
  for (const Command* c = this; c; c = c->parent_) {
    if (c->out_) return *c->out_;
  }
  return processWriter(STDOUT_FILENO);
}

base::Writer& Command::ErrOut() const {
  for (const Command* c = this; c; c = c->parent_) {
    if (c->err_) return *c->err_;
  }
  return processWriter(STDERR_FILENO);
}

void Command::ResetFlags() {
  for (const auto& f : flags_.All()) f->Reset();
  for (const auto& f : persistent_.All()) f->Reset();
  args_.clear();
  for (const auto& c : children_) c->ResetFlags();
}

}  // namespace cmdutil
