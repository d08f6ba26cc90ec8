#!/usr/bin/env bash
# Installs the Debian packages the project needs.
# Usage: scripts/install-deps.sh [build|test]
#   build  what building plovex-cli and plovex-emulator and running the demo
#          need (scripts/demo.sh)
#   test   all of that plus what the tests, the fuzzing, the package check and
#          the benchmarks need (scripts/test.sh, scripts/fuzz.sh,
#          scripts/package-check.sh, bench/); the default
set -euo pipefail
what=${1:-test}
case "$what" in
  build|test) ;;
  *) echo "usage: $0 [build|test]" >&2; exit 2 ;;
esac
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

build_packages=(
  g++ cmake ninja-build pkg-config
  libcli11-dev nlohmann-json3-dev libfmt-dev
  libcurl4-openssl-dev libssl-dev libjq-dev libonig-dev
  libsecret-1-dev libglib2.0-dev
  libmosquitto-dev libarchive-dev libcpp-httplib-dev zlib1g-dev
  libsimdjson-dev libunistring-dev
  curl ca-certificates
  dpkg-dev  # dpkg-shlibdeps, for the Debian package (cpack)
)
test_packages=(
  build-essential ccache git python3 jq
  libgtest-dev libgmock-dev googletest libbenchmark-dev hyperfine
  mosquitto mosquitto-clients
  clang-format clang-tidy clang-14 libclang-rt-14-dev
  # Shells for the completion checks, driven through tmux; the package check
  # (lintian, man) and the real keyring of the keychain tests.
  bash zsh fish bash-completion tmux man-db lintian
  dbus gnome-keyring
)

packages=("${build_packages[@]}")
if [ "$what" = test ]; then packages+=("${test_packages[@]}"); fi
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${packages[@]}"
[ "$what" = test ] || exit 0

# Node.js and npm run the MCP client SDK test (tests/mcp-client); the SDK
# version is pinned in its package.json, no lockfile is kept.
if ! command -v npm >/dev/null 2>&1; then
  $SUDO apt-get install -y --no-install-recommends nodejs npm
fi
(cd "$(dirname "$0")/../tests/mcp-client" && npm install --no-package-lock --no-audit --no-fund)

# Headless Chromium behind the emulator's bridge (--browser chromium) and the
# tests/browser suite: Debian's browser, driven by puppeteer-core pointed at
# it (nothing is downloaded at install time); the suite's MCP client SDK.
# Versions are pinned in each package.json, no lockfile is kept.
$SUDO apt-get install -y --no-install-recommends chromium
(cd "$(dirname "$0")/../emulator/browser" && npm install --no-package-lock --no-audit --no-fund)
(cd "$(dirname "$0")/../tests/browser" && npm install --no-package-lock --no-audit --no-fund)
