// `doctor fix-path`: finds the setup script shipped in the installation's
// "scripts" directory and runs it with sh, so the installed command-line tool
// is synchronised and the user's PATH set-up refreshed.
#pragma once

#include <memory>
#include <string>

#include "internal/base/error.h"
#include "internal/sys/io.h"
#include "internal/cmdutil/command.h"
#include "internal/cmdutil/factory.h"
#include "internal/core/env.h"

namespace cmd::env {

std::unique_ptr<cmdutil::Command> NewCmdFixPath(cmdutil::Factory& f);

// Finds the script and runs "sh <script> <folder of the running executable>"
// (the folder the script puts on PATH) with its output and error streams
// copied to `out` and `err` and no input. A failure to start or a non-zero
// exit is "刷新Plovex客户端 CLI 环境失败: <cause>"; success writes
// "已完成 plovex CLI 环境同步\n" to `out`.
base::Error runRefresh(const core::Env& env, base::Writer& out, base::Writer& err);

// The setup script next to the running executable (family "unix"). Without a
// usable executable path: "无法定位 plovex-cli 安装目录: <cause>".
base::Result<std::string> findSetupScriptFromExecutable(const core::Env& env);

// The first existing non-directory among <exe dir>/../scripts/<name>,
// <exe dir>/scripts/<name>, scripts/<name> (relative to `workDir`) and
// <exe dir>/../share/plovex-cli/scripts/<name> (where the package installs
// it), as an absolute path. The name is "setup-plovex-cli.ps1" for family "windows",
// else "setup-plovex-cli.sh". None: "未找到环境同步脚本 <name>，请确认 CLI
// 安装包包含 scripts 目录".
base::Result<std::string> findSetupScript(const std::string& executable, const std::string& family,
                                          const std::string& workDir);

}  // namespace cmd::env
