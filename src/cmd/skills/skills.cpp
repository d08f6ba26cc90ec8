/*
 * Builds the `skills` command with its install, list and update subcommands. Each subcommand
 * declares its flags, and its run callback checks the format, copies the flag values into options
 * and hands over to runInstall, runList or runUpdate, which do the work and print the result.
 * Nothing but flag handling happens here.
 */
#include "cmd/skills/skills.h"

#include "internal/output/format.h"

namespace cmd::skills {

namespace {

constexpr const char* kFormatUsage = "输出格式: json|table|csv";

// Shared by the three subcommands so that they accept the same formats, with "json" as the
// default.
void addFormatFlag(cmdutil::FlagSet& fl) {
  fl.String("format", "", "json", kFormatUsage).SetValues(output::FormatNames());
}

std::unique_ptr<cmdutil::Command> newCmdInstall(cmdutil::Factory& f) {
  auto c = std::make_unique<cmdutil::Command>("install", "下载并安装 Skills 整包");
  auto& fl = c->Flags();
  fl.String("version", "", "", "整包版本（默认 latest）");
  fl.StringArray("skill", "", "只安装指定 skill（可重复）");
  fl.Bool("project", "", false, "安装到当前仓库");
  fl.StringArray("agent", "", "只同步到指定 Agent（可重复）");
  fl.Bool("copy", "", false, "复制而不是 symlink");
  addFormatFlag(fl);
  // Captures the factory by reference, so it must outlive the command tree.
  c->SetRun([&f](cmdutil::Command& cmd, const std::vector<std::string>&) {
    // Checked first, so a bad format fails before anything is downloaded or changed.
    PLX_TRY(output::CheckFormat(cmd.GetString("format")));
    // Home and Cwd stay empty and are filled in by resolveInstallPaths. AllowMissingSkills stays
    // false, unlike in an update.
    InstallOptions o{.Version = cmd.GetString("version"),
                     .Skills = cmd.GetStringArray("skill"),
                     .Project = cmd.GetBool("project"),
                     .Agents = cmd.GetStringArray("agent"),
                     .Copy = cmd.GetBool("copy"),
                     .Format = cmd.GetString("format")};
    return runInstall(f, o);
  });
  return c;
}

std::unique_ptr<cmdutil::Command> newCmdList(cmdutil::Factory& f) {
  auto c = std::make_unique<cmdutil::Command>("list", "查看本机已装 Skills，可选远程版本");
  auto& fl = c->Flags();
  fl.Bool("remote", "", false, "同时显示远程 latest 与已发布版本");
  fl.Bool("project", "", false, "查看当前仓库的安装状态");
  addFormatFlag(fl);
  c->SetRun([&f](cmdutil::Command& cmd, const std::vector<std::string>&) {
    PLX_TRY(output::CheckFormat(cmd.GetString("format")));
    // runList relies on the format check made just above.
    return runList(f, cmd.GetBool("remote"), cmd.GetBool("project"), cmd.GetString("format"));
  });
  return c;
}

std::unique_ptr<cmdutil::Command> newCmdUpdate(cmdutil::Factory& f) {
  auto c = std::make_unique<cmdutil::Command>("update", "将已装 Skills 升级或回滚到指定整包版本");
  auto& fl = c->Flags();
  fl.String("version", "", "", "目标整包版本（默认 latest）");
  fl.Bool("project", "", false, "更新当前仓库的安装");
  addFormatFlag(fl);
  c->SetRun([&f](cmdutil::Command& cmd, const std::vector<std::string>&) {
    PLX_TRY(output::CheckFormat(cmd.GetString("format")));
    // An empty version tells runUpdate to compare with the manifest; a given one is installed as
    // it is, older or not.
    UpdateOptions o{
        .Version = cmd.GetString("version"), .Project = cmd.GetBool("project"), .Format = cmd.GetString("format")};
    return runUpdate(f, o);
  });
  return c;
}

}  // namespace

std::unique_ptr<cmdutil::Command> NewCmdSkills(cmdutil::Factory& f) {
  auto c = std::make_unique<cmdutil::Command>("skills", "从 S3 安装和管理 AI Agent Skills");
  c->AddCommand(newCmdInstall(f));
  c->AddCommand(newCmdList(f));
  c->AddCommand(newCmdUpdate(f));
  return c;
}

}  // namespace cmd::skills
