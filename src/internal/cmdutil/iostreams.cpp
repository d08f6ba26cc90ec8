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

std::optional<std::string> ReadInputLine(base::Reader& in) {
  // One byte of room for the "\r" of a "\r\n" line end.
  auto line = in.ReadLineMax(kMaxInputLine + 1);
  if (!line || !*line) return std::nullopt;
  std::string text = std::move(**line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.size() > kMaxInputLine) return std::nullopt;
  return text;
}

}  // namespace cmdutil
