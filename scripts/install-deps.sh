#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and benchmark.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends \
  build-essential g++ cmake ninja-build pkg-config ccache \
  libcli11-dev nlohmann-json3-dev libfmt-dev \
  libcurl4-openssl-dev libssl-dev libjq-dev libonig-dev \
  libsecret-1-dev libglib2.0-dev \
  libmosquitto-dev mosquitto mosquitto-clients \
  libarchive-dev libcpp-httplib-dev zlib1g-dev \
  libsimdjson-dev libunistring-dev \
  libgtest-dev libgmock-dev googletest libbenchmark-dev \
  jq curl bash zsh fish hyperfine python3 \
  clang-format clang-tidy clang-14 libclang-rt-14-dev \
  ca-certificates git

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
