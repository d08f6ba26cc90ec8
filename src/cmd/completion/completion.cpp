#include "cmd/completion/completion.h"

namespace cmd::completion {

std::unique_ptr<cmdutil::Command> NewCmdCompletion(cmdutil::Factory& f) {
  auto cmd = std::make_unique<cmdutil::Command>("completion [bash|zsh|fish|powershell]", "生成 Shell 自动补全脚本");
  cmd->SetArgs(cmdutil::ExactArgs(1));
  cmd->SetArgValues({"bash", "zsh", "fish", "powershell"});
  cmd->SetRun([&f](cmdutil::Command& c, const std::vector<std::string>& args) -> base::Error {
    const std::string& shell = args.at(0);
    const cmdutil::Command& root = c.Root();
    std::string script;
    if (shell == "bash") {
      script = GenBash(root);
    } else if (shell == "zsh") {
      script = GenZsh(root);
    } else if (shell == "fish") {
      script = GenFish(root);
    } else if (shell == "powershell") {
      script = GenPowerShell(root);
    } else {
      return c.PrintHelp();
    }
    base::Writer& out = f.IOStreams.Out ? *f.IOStreams.Out : c.Out();
    return out.Write(script);
  });
  return cmd;
}

}  // namespace cmd::completion
