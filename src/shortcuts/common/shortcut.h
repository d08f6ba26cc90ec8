// Declarative shortcut records: one record per service operation, turned
// into a command with typed flags under its service group.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/json/json.h"
#include "internal/cmdutil/command.h"
#include "internal/cmdutil/factory.h"

namespace shortcuts::common {

class RuntimeContext;

// Every member has a default, so records may be written with designated
// initializers naming only the members they set.
struct Flag {
  std::string Name{};   // without dashes; also the key in JSON arguments
  std::string Type{};   // "string", "bool", "int" or "string_array" (anything else: "string")
  std::string Default{};  // text form ("true" for a true boolean, a decimal for an integer)
  std::string Desc{};
  bool Required = false;
  std::vector<std::string> Enum{};  // allowed values; empty = any (checked before Execute)
  bool Hidden = false;
};

using ValidateFunc = std::function<base::Error(const base::Context&, RuntimeContext&)>;
using ExecuteFunc = std::function<base::Error(const base::Context&, RuntimeContext&)>;

struct Shortcut {
  std::string Service{};
  std::string Command{};
  std::string Description{};
  std::string Risk{};  // "read", "write" or "high-risk-write"
  std::vector<Flag> Flags{};
  bool HasFormat = false;
  std::vector<std::string> Tips{};
  ValidateFunc Validate{};  // may be empty
  ExecuteFunc Execute{};
};

// Flag names whose values are never reported.
bool IsSensitiveFlag(const std::string& name);

// A command (no run action) with the shortcut's own flags and the common ones
// (page-limit/page-delay with page-all, format, jq/-q, yes for high-risk-write).
std::unique_ptr<cmdutil::Command> bindShortcutCommand(const Shortcut& s);

// Binds the shortcut, sets its run action to runShortcut and attaches it.
void MountShortcut(cmdutil::Command& parent, const Shortcut& s, cmdutil::Factory& f);

// Sets the command's flags from a JSON argument object as if typed.
base::Error applyShortcutArgs(cmdutil::Command& cmd, const Shortcut& s, const base::Json& args);

// The texts a JSON value gives for a flag of this type.
base::Result<std::vector<std::string>> flagValues(const Flag& flag, const base::Json& value);

// "--name value" for each of the shortcut's own flags that was set, sensitive values masked.
std::string collectArgs(const cmdutil::Command& cmd, const Shortcut& s);

}  // namespace shortcuts::common
