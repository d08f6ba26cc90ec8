#include "shortcuts/common/shortcut.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "internal/text/format.h"
#include "internal/output/errors.h"
#include "internal/output/format.h"
#include "shortcuts/common/runtime.h"

namespace shortcuts::common {
namespace {

// A decimal integer (optional sign) filling the whole text; 0 when it does not read.
std::int64_t parseDefaultInt(const std::string& text) {
  if (text.empty()) return 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (*first == '+') ++first;
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(first, last, v);
  if (ec != std::errc() || ptr != last) return 0;
  return v;
}

const Flag* findOwnFlag(const Shortcut& s, const std::string& name) {
  for (const Flag& f : s.Flags) {
    if (f.Name == name) return &f;
  }
  return nullptr;
}

}  // namespace

bool IsSensitiveFlag(const std::string& name) { return name == "password" || name == "proxy-pass"; }

std::unique_ptr<cmdutil::Command> bindShortcutCommand(const Shortcut& s) {
  auto cmd = std::make_unique<cmdutil::Command>(s.Command, s.Description);
  cmdutil::FlagSet& flags = cmd->Flags();
  bool hasPageAll = false;
  for (const Flag& fl : s.Flags) {
    std::string usage = fl.Desc;
    if (fl.Required) usage += " (必填)";
    cmdutil::Flag* added = nullptr;
    if (fl.Type == "bool") {
      added = &flags.Bool(fl.Name, "", fl.Default == "true", usage);
    } else if (fl.Type == "string_array") {
      added = &flags.StringArray(fl.Name, "", usage);
    } else if (fl.Type == "int") {
      added = &flags.Int(fl.Name, "", parseDefaultInt(fl.Default), usage);
    } else {
      added = &flags.String(fl.Name, "", fl.Default, usage);
    }
    if (fl.Required) added->MarkRequired();
    if (fl.Hidden) added->MarkHidden();
    if (!fl.Enum.empty()) added->SetValues(fl.Enum);
    if (fl.Name == "page-all") hasPageAll = true;
  }
  if (hasPageAll) {
    flags.Int("page-limit", "", 10, "最大翻页数（默认 10，0 为不限，配合 --page-all）");
    flags.Int("page-delay", "", 200, "翻页间隔毫秒数（配合 --page-all）");
  }
  if (s.HasFormat) flags.String("format", "", "json", "输出格式: json|table|csv").SetValues(output::FormatNames());
  flags.String("jq", "q", "", output::kJqFlagUsage);
  if (s.Risk == "high-risk-write") flags.Bool("yes", "", false, "跳过确认提示");
  return cmd;
}

void MountShortcut(cmdutil::Command& parent, const Shortcut& s, cmdutil::Factory& f) {
  auto cmd = bindShortcutCommand(s);
  // Each command owns its own copy of the record.
  auto own = std::make_shared<const Shortcut>(s);
  cmdutil::Factory* factory = &f;
  cmd->SetRun([own, factory](cmdutil::Command& c, const std::vector<std::string>& /*args*/) {
    return runShortcut(c, *factory, *own);
  });
  parent.AddCommand(std::move(cmd));
}

base::Result<std::vector<std::string>> flagValues(const Flag& flag, const base::Json& value) {
  if (flag.Type == "bool") {
    if (value.is_boolean()) return std::vector<std::string>{value.get<bool>() ? "true" : "false"};
    return base::Fail(output::ErrValidation("%s 需要布尔值", flag.Name));
  }
  if (flag.Type == "string_array") {
    if (value.is_string()) return std::vector<std::string>{value.get<std::string>()};
    if (value.is_array()) {
      std::vector<std::string> out;
      out.reserve(value.size());
      for (const auto& el : value) {
        if (!el.is_string()) return base::Fail(output::ErrValidation("%s 需要字符串数组", flag.Name));
        out.push_back(el.get<std::string>());
      }
      return out;
    }
    return base::Fail(output::ErrValidation("%s 需要字符串数组", flag.Name));
  }
  if (flag.Type == "int") {
    if (value.is_string()) return std::vector<std::string>{value.get<std::string>()};
    if (value.is_number_integer()) {
      if (value.is_number_unsigned()) return std::vector<std::string>{std::to_string(value.get<std::uint64_t>())};
      return std::vector<std::string>{std::to_string(value.get<std::int64_t>())};
    }
    if (value.is_number_float()) {
      double d = value.get<double>();
      // A number without fraction (12.0) is an integer; anything else is refused.
      if (std::isfinite(d) && std::trunc(d) == d && d >= -9.2233720368547758e18 && d < 9.2233720368547758e18) {
        return std::vector<std::string>{std::to_string(static_cast<std::int64_t>(d))};
      }
    }
    return base::Fail(output::ErrValidation("%s 需要整数", flag.Name));
  }
  if (value.is_string()) return std::vector<std::string>{value.get<std::string>()};
  return base::Fail(output::ErrValidation("%s 需要字符串", flag.Name));
}

base::Error applyShortcutArgs(cmdutil::Command& cmd, const Shortcut& s, const base::Json& args) {
  static const base::Json kEmpty = base::Json::object();
  const base::Json* obj = &args;
  if (args.is_null()) obj = &kEmpty;
  if (!obj->is_object()) return output::ErrValidation("arguments must be a JSON object");

  for (const Flag& fl : s.Flags) {
    if (!fl.Required) continue;
    auto it = obj->find(fl.Name);
    if (it == obj->end() || it->is_null()) return output::ErrValidation("缺少参数 %s", fl.Name);
  }
  for (auto it = obj->begin(); it != obj->end(); ++it) {
    const Flag* fl = findOwnFlag(s, it.key());
    if (fl == nullptr) return output::ErrValidation("未知参数 %s", it.key());
    if (it->is_null()) continue;
    auto texts = flagValues(*fl, *it);
    if (!texts) return texts.error();
    for (const std::string& text : *texts) {
      if (base::Error err = cmd.SetFlag(fl->Name, text)) return output::ErrValidation("%s", err.message());
    }
  }
  return {};
}

std::string collectArgs(const cmdutil::Command& cmd, const Shortcut& s) {
  std::string out;
  for (const Flag& fl : s.Flags) {
    if (!cmd.FlagChanged(fl.Name)) continue;
    if (!out.empty()) out += ' ';
    out += "--" + fl.Name + " ";
    out += IsSensitiveFlag(fl.Name) ? std::string("***") : cmd.FlagText(fl.Name);
  }
  return out;
}

}  // namespace shortcuts::common
