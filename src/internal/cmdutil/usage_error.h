// A command line that names a command or flag the tree does not have. The
// error's message is the parser's own ("unknown command %q for %q",
// "unknown flag: --%s"); its payload tells the entry point which command's
// help to point at and which names the user may have meant.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace cmdutil {

class Command;

struct UnknownWord {
  std::string CommandPath;               // the command the word was given to
  std::vector<std::string> Suggestions;  // close names, nearest first ("staff", "--format")
};

// "unknown command %q for %q" for `word` under `cmd`, suggesting its visible
// child commands whose names are close to the word.
base::Error UnknownCommandError(const Command& cmd, const std::string& word);

// `message` for an unknown flag typed as `typed` ("--fromat", "-x") on `cmd`,
// suggesting the visible long flags of `cmd` close to it.
base::Error UnknownFlagError(const Command& cmd, std::string message, std::string_view typed);

// The candidates within two edits of `typed` (one for a word of up to four
// characters; letters compared without case), or that start with it when it
// has at least two characters, nearest first.
std::vector<std::string> Suggest(std::string_view typed, const std::vector<std::string>& candidates);

// The lines the entry point writes after the error line: the suggestions,
// when any, and where the usage is described.
std::string UnknownWordHint(const UnknownWord& w);

}  // namespace cmdutil
