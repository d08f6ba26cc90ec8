// Manual pages (section 1, roff) generated from the command tree, the same
// tree `--help` and the completion scripts describe, so the pages cannot
// drift from the program. Written at build time by packaging/gen_docs.cpp.
#pragma once

#include <string>
#include <vector>

#include "internal/cmdutil/command.h"

namespace cmd::completion {

struct ManPage {
  std::string Name;  // "plovex-cli", "plovex-cli-staff": the file is Name + ".1"
  std::string Text;  // roff source for the man macros
};

// One page for the program (its commands, its flags, exit statuses,
// environment variables and files) and one per visible command group under
// `root` (the group and every visible command below it, each with its
// synopsis and every visible flag with its help text). `version` goes into
// the page footers.
std::vector<ManPage> GenManPages(const cmdutil::Command& root, const std::string& version);

// `text` escaped for roff: backslashes, hyphens (as \-) and a leading "." or
// "'" that would start a request.
std::string RoffEscape(const std::string& text);
// RoffEscape for filled text, with a break point (\:) after each wide (CJK)
// character, so that Chinese text without blanks can wrap; never before
// closing punctuation ("，", "）", ...) nor after opening punctuation ("（", ...).
std::string RoffFill(const std::string& text);

}  // namespace cmd::completion
