#!/usr/bin/env bash
# Builds the normal and the AddressSanitizer+UndefinedBehaviorSanitizer
# configurations and runs the whole test suite in both.
# Usage: scripts/test.sh [normal|sanitize]...   (default: both)
set -euo pipefail
cd "$(dirname "$0")/.."
configs=("$@")
[ ${#configs[@]} -gt 0 ] || configs=(normal sanitize)
jobs=$(nproc)
status=0
for c in "${configs[@]}"; do
  case "$c" in
    normal) dir=build; extra=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
    sanitize) dir=build-asan; extra=(-DCMAKE_BUILD_TYPE=Debug -DPLOVEX_SANITIZE=ON -DPLOVEX_BUILD_BENCH=OFF) ;;
    *) echo "unknown configuration: $c" >&2; exit 2 ;;
  esac
  echo "=== $c build ($dir) ==="
  cmake -S . -B "$dir" -G Ninja "${extra[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "=== $c tests ==="
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300 || status=1
done
exit $status
