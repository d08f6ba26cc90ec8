#!/usr/bin/env bash
# Installs the Debian packages of the tests (scripts/install-deps.sh test;
# SKIP_INSTALL=1 skips that), builds the normal and the
# AddressSanitizer+UndefinedBehaviorSanitizer configurations and runs the
# whole test suite in both.
# Usage: scripts/test.sh [normal|sanitize]...   (default: both)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${SKIP_INSTALL:-0}" != 1 ]; then bash scripts/install-deps.sh test; fi
configs=("$@")
[ ${#configs[@]} -gt 0 ] || configs=(normal sanitize)
jobs=$(nproc)
status=0
for c in "${configs[@]}"; do
  case "$c" in
    # Tests and benchmarks are named: a build/ configured for installing has neither.
    # The normal build is compiled as the package is (dpkg-buildflags'
    # hardening), so the tests run the binary that ships and the package
    # check reuses it.
    normal) dir=build; extra=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLOVEX_DEB_BUILDFLAGS=ON -DPLOVEX_UNITY_TESTS=ON -DPLOVEX_BUILD_TESTS=ON -DPLOVEX_BUILD_BENCH=ON) ;;
    sanitize) dir=build-asan; extra=(-DCMAKE_BUILD_TYPE=Debug -DPLOVEX_SANITIZE=ON -DPLOVEX_UNITY=ON -DPLOVEX_UNITY_TESTS=ON -DPLOVEX_BUILD_TESTS=ON -DPLOVEX_BUILD_BENCH=OFF) ;;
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
