#include "cmd/root.h"

namespace cmd {

int Execute(int /*argc*/, char** /*argv*/) { return 0; }

}  // namespace cmd
