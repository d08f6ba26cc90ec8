#!/usr/bin/env bash
# Real-browser figures: `plovex-cli page snapshot` of the demo shop's product
# list, `plovex-cli page screenshot` and `plovex-cli page click` on a product
# page's button, end to end (a new plovex-cli process, the bridge, the browser
# backend, headless Chromium), beside the same Chromium work made straight by
# puppeteer-core in one warm process (emulator/browser/bench_direct.mjs).
# The stand-in's own share of a call is what is left of the end-to-end
# figure after the CLI's start-up (`plovex-cli --version`) and the direct
# call: the emulator, the bridge hop and the backend together.
# Skipped without Chromium or the backend's library.
# Usage: bench/browser.sh [runs]   (BUILD_DIR, default build/, must hold plovex-cli and plovex-emulator)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
runs="${1:-15}"
if [ ! -x /usr/bin/chromium ] || [ ! -d emulator/browser/node_modules/puppeteer-core ]; then
  echo "skipped: needs /usr/bin/chromium and npm install in emulator/browser"
  exit 0
fi
work="$(mktemp -d)"
emu_pid=""
trap '[ -n "$emu_pid" ] && kill "$emu_pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
"$BUILD_DIR/plovex-emulator" --port 0 --bridge --bridge-port 0 --browser chromium --write-profile "$work/config" \
  >"$work/emu.log" 2>&1 &
emu_pid=$!
bench_wait_for "$work/emu.log" 'shop (headless chromium) at'
url=$(sed -n 's/^plovex-emulator listening on //p' "$work/emu.log")
bridge=$(sed -n 's/^plovex-emulator bridge listening on //p' "$work/emu.log")
shop=$(sed -n 's/^plovex-emulator shop (headless chromium) at //p' "$work/emu.log")
export PLOVEX_CLI_CONFIG_DIR="$work/config" PLOVEX_CLI_NO_UPDATE_CHECK=1
export PLOVEX_CLI_TEST_ENV="{\"serverURL\":\"$url\",\"openPlatformURL\":\"$url\",\"bridgeURL\":\"$bridge\"}"
cli="$BUILD_DIR/plovex-cli"
"$cli" store open --id s-1001 --url "$shop/products" >/dev/null 2>&1
"$cli" page snapshot --store-id s-1001 >/dev/null   # warm-up
snap=$(bench_median_ms "$runs" "$cli" page snapshot --store-id s-1001)
shot=$(bench_median_ms "$runs" "$cli" page screenshot --store-id s-1001 --path "$work/ours.png")
"$cli" store open --id s-1002 --url "$shop/products/SKU-001" >/dev/null 2>&1
"$cli" page click --store-id s-1002 --selector '#add' 2>/dev/null   # warm-up
click=$(bench_median_ms "$runs" sh -c "\"\$0\" page click --store-id s-1002 --selector '#add' 2>/dev/null" "$cli")
version=$(bench_median_ms "$runs" "$cli" --version)
direct=$(node emulator/browser/bench_direct.mjs "$shop/products" "$shop/products/SKU-001" '#add' "$runs" "$work/direct.png")
dsnap=$(awk '/^snapshot_ms/ {print $2}' <<<"$direct")
dshot=$(awk '/^screenshot_ms/ {print $2}' <<<"$direct")
dclick=$(awk '/^click_ms/ {print $2}' <<<"$direct")
share() { awk -v e="$1" -v v="$version" -v d="$2" 'BEGIN { s = e - v - d; printf "%.1f\n", s < 0 ? 0 : s }'; }
snapShare=$(share "$snap" "$dsnap")
clickShare=$(share "$click" "$dclick")
clickAnchor=$(awk -v v="$version" -v d="$dclick" 'BEGIN { printf "%.1f\n", v + d }')
echo "page snapshot (shop list page):   ours ${snap} ms end to end, direct ${dsnap} ms, stand-in's share ${snapShare} ms"
echo "page screenshot (1280x800 PNG):   ours ${shot} ms end to end, direct ${dshot} ms"
echo "page click (product page button): ours ${click} ms end to end, direct ${dclick} ms, stand-in's share ${clickShare} ms"
echo "plovex-cli --version (process start, for scale): ${version} ms"
echo "machine load (1, 5, 15 min): $(cut -d' ' -f1-3 /proc/loadavg)"
bench_line "page snapshot, shop list (real Chromium)" "${snap} ms" "puppeteer-core direct ${dsnap} ms" "$(bench_ratio "$snap" "$dsnap")" "< 1.2x"
bench_line "page snapshot: stand-in's own share" "${snapShare} ms" "-" "-" "<= 5 ms"
bench_line "page screenshot 1280x800 (real Chromium)" "${shot} ms" "puppeteer-core direct ${dshot} ms" "$(bench_ratio "$shot" "$dshot")" "< 1.2x"
bench_line "page click, end to end (real Chromium)" "${click} ms" "direct click + CLI start-up ${clickAnchor} ms" "$(bench_ratio "$click" "$clickAnchor")" "<= 1.5x"
bench_line "page click: stand-in's own share" "${clickShare} ms" "-" "-" "<= 5 ms"
