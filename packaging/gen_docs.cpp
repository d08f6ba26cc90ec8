// Build-time generator of the installed documentation: the manual pages and
// the bash, zsh and fish completion files, all from the command tree the
// program itself builds (the one `--help` and `completion` print).
//
// Usage: plovex-gen-docs OUTDIR
// Writes OUTDIR/man1/<page>.1 and OUTDIR/completions/{plovex-cli,_plovex-cli,plovex-cli.fish}.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "cmd/completion/completion.h"
#include "cmd/completion/manpage.h"
#include "cmd/root.h"
#include "internal/build/version.h"
#include "internal/cmdutil/factory.h"

namespace {

bool writeFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) std::fprintf(stderr, "plovex-gen-docs: cannot write %s\n", path.c_str());
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: plovex-gen-docs OUTDIR\n");
    return 2;
  }
  namespace fs = std::filesystem;
  const fs::path dir = argv[1];
  std::error_code ec;
  fs::remove_all(dir / "man1", ec);  // pages of commands that no longer exist go away
  fs::create_directories(dir / "man1", ec);
  fs::create_directories(dir / "completions", ec);
  if (ec) {
    std::fprintf(stderr, "plovex-gen-docs: cannot create %s: %s\n", dir.c_str(), ec.message().c_str());
    return 1;
  }

  // Building the tree reads no configuration and no environment.
  cmdutil::Factory factory;
  auto root = cmd::NewCmdRoot(factory);
  namespace completion = cmd::completion;
  bool ok = true;
  for (const completion::ManPage& page : completion::GenManPages(*root, build::Version())) {
    ok = writeFile(dir / "man1" / (page.Name + ".1"), page.Text) && ok;
  }
  const std::string name = root->Name();
  ok = writeFile(dir / "completions" / name, completion::GenBash(*root)) && ok;
  ok = writeFile(dir / "completions" / ("_" + name), completion::GenZsh(*root)) && ok;
  ok = writeFile(dir / "completions" / (name + ".fish"), completion::GenFish(*root)) && ok;
  return ok ? 0 : 1;
}
