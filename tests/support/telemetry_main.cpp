// plovex-cli built for tests with a collector address taken from
// PLOVEX_TEST_TELEMETRY_URL (the shipped program's address is fixed at build
// time). Never installed.
#include <cstdlib>

#include "cmd/root.h"
#include "internal/telemetry/report.h"

int main(int argc, char** argv) {
  const char* url = std::getenv("PLOVEX_TEST_TELEMETRY_URL");
  telemetry::SetEndpoint(url != nullptr ? url : "");
  return cmd::Execute(argc, argv);
}
