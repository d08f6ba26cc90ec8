#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "cmd/root.h"
#include "internal/sys/file.h"

// The update check may still be running when the command is done; it is
// abandoned. Ending with _exit after flushing skips static destructors, so
// nothing the task may still use is torn down under it.
int main(int argc, char** argv) {
  base::ReserveStandardDescriptors();
  int code = cmd::Execute(argc, argv);
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  ::_exit(code);
}
