#include "internal/cmdutil/iostreams.h"

#include <unistd.h>

namespace cmdutil {

IOStreams DefaultIOStreams() {
  IOStreams s;
  s.In = std::make_shared<base::FdReader>(STDIN_FILENO);
  s.Out = std::make_shared<base::FdWriter>(STDOUT_FILENO);
  s.ErrOut = std::make_shared<base::FdWriter>(STDERR_FILENO);
  // A closed or missing stdout makes isatty fail: not a terminal.
  s.IsTerminal = isatty(STDOUT_FILENO) == 1;
  return s;
}

}  // namespace cmdutil
