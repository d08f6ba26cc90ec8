#!/usr/bin/env bash
# A short real-browser demo: installs headless Chromium and the emulator's
# browser backend (unless SKIP_INSTALL=1), builds, starts the emulator with
# `--bridge --browser chromium`, and drives its demo shop with plovex-cli:
# open a store, search, snapshot, click a product by ref, screenshot. The
# screenshot is written to build/browser-demo.png and its path printed.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${SKIP_INSTALL:-0}" != 1 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends chromium
  # Node.js and npm from Debian only where there is no npm yet: a Node.js from
  # another source (NodeSource, nvm) brings its own npm, which Debian's npm
  # package conflicts with.
  if ! command -v npm >/dev/null 2>&1; then
    $SUDO apt-get install -y --no-install-recommends nodejs npm
  fi
  (cd emulator/browser && npm install --no-package-lock --no-audit --no-fund)
fi
# The programs come from DEMO_BUILD_DIR (default build/); scripts/demo.sh
# passes its own build directory.
dir=${DEMO_BUILD_DIR:-build}
if [ "${SKIP_BUILD:-0}" != 1 ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$dir" --target plovex-cli plovex-emulator
fi

work="$(mktemp -d)"
log="$work/emulator.log"
export PLOVEX_CLI_CONFIG_DIR="$work/config" PLOVEX_CLI_NO_UPDATE_CHECK=1
"$dir"/plovex-emulator --port 0 --bridge --bridge-port 0 --browser chromium --write-profile "$PLOVEX_CLI_CONFIG_DIR" \
  >"$log" 2>&1 &
emu=$!
trap 'kill $emu 2>/dev/null || true; wait $emu 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 1 300); do
  grep -q 'shop (headless chromium) at' "$log" && break
  kill -0 $emu 2>/dev/null || { cat "$log"; exit 1; }
  sleep 0.1
done
cat "$log"
url="$(sed -n 's/^plovex-emulator listening on //p' "$log")"
bridge="$(sed -n 's/^plovex-emulator bridge listening on //p' "$log")"
shop="$(sed -n 's/^plovex-emulator shop (headless chromium) at //p' "$log")"
# The program's test-only switch points it at the emulator's platform and bridge.
export PLOVEX_CLI_TEST_ENV="{\"serverURL\":\"$url\",\"openPlatformURL\":\"$url\",\"bridgeURL\":\"$bridge\"}"

run() {
  echo
  echo "\$ plovex-cli $*"
  "$dir"/plovex-cli "$@"
}
run store open --id s-1001 --url "$shop/search"
run page input --store-id s-1001 --selector '#q' --text lamp --submit
run page query --store-id s-1001 --selector '#results tbody tr' --format table
echo
echo "\$ plovex-cli page snapshot --store-id s-1001 | jq -r .data.outline"
snapshot="$("$dir"/plovex-cli page snapshot --store-id s-1001)"
jq -r .data.outline <<<"$snapshot" | sed -n '8,24p'
ref="$(jq -r '.data.elements[] | select(.name == "Desk Lamp 2") | .ref' <<<"$snapshot")"
run page click --store-id s-1001 --ref "$ref" --wait-nav
mkdir -p build
shot="$PWD/build/browser-demo.png"
run page screenshot --store-id s-1001 --path "$shot"
run store close --id s-1001
echo
echo "screenshot: $shot"
