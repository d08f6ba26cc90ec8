// The three standard streams of a command, with whether stdout is a terminal.
#pragma once

#include <memory>

#include "internal/base/io.h"

namespace cmdutil {

struct IOStreams {
  std::shared_ptr<base::Reader> In;
  std::shared_ptr<base::Writer> Out;
  std::shared_ptr<base::Writer> ErrOut;
  bool IsTerminal = false;  // whether standard output is a terminal
};

// Standard input, output and error of the process; IsTerminal from stdout only.
IOStreams DefaultIOStreams();

}  // namespace cmdutil
