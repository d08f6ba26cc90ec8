// The three standard streams of a command, with whether stdout is a terminal.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "internal/sys/io.h"

namespace cmdutil {

struct IOStreams {
  std::shared_ptr<base::Reader> In;
  std::shared_ptr<base::Writer> Out;
  std::shared_ptr<base::Writer> ErrOut;
  bool IsTerminal = false;  // whether standard output is a terminal
};

// Standard input, output and error of the process; IsTerminal from stdout only.
IOStreams DefaultIOStreams();

// Most bytes of one line a user types or pipes in (an answer, a pasted key).
inline constexpr size_t kMaxInputLine = 64 * 1024;

// The next line of `in` without its end-of-line characters. nullopt at end of
// input, and for a line longer than kMaxInputLine: reading stops there, so an
// endless line costs no more than the limit.
std::optional<std::string> ReadInputLine(base::Reader& in);

}  // namespace cmdutil
