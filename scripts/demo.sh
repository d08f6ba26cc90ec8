#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine and runs plovex-cli against
# the local emulator, with a private configuration directory.
set -euo pipefail
cd "$(dirname "$0")/.."
# The emulator plays the desktop client's bridge on its fixed port: say what
# holds it before anything is installed or built.
bash scripts/check-ports.sh 9481 || exit 1
# Only what building and running the demo needs (the tests install the rest).
if [ "${SKIP_INSTALL:-0}" != 1 ]; then bash scripts/install-deps.sh build; fi
# Its own build directory (DEMO_BUILD_DIR, default build-demo), without tests
# and benchmarks, at -O1 without debug information: about half the compile
# time of the RelWithDebInfo build the tests use in build/. Only the two
# programs the demo runs are built.
dir=${DEMO_BUILD_DIR:-build-demo}
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" \
  -DPLOVEX_BUILD_TESTS=OFF -DPLOVEX_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" --target plovex-cli plovex-emulator

export PLOVEX_CLI_CONFIG_DIR="$PWD/$dir/demo-config"
export PLOVEX_CLI_NO_UPDATE_CHECK=1
rm -rf "$PLOVEX_CLI_CONFIG_DIR"
log="$(mktemp)"
"$dir/plovex-emulator" --port 0 --skills --bridge --release 1.3.0 >"$log" 2>&1 &
emu=$!
trap 'kill $emu 2>/dev/null || true; rm -f "$log"' EXIT
for _ in $(seq 1 100); do
  grep -q 'listening on' "$log" && break
  kill -0 "$emu" 2>/dev/null || { cat "$log" >&2; echo "the emulator stopped before it was ready" >&2; exit 1; }
  sleep 0.1
done
cat "$log"
url="$(sed -n 's/^plovex-emulator listening on //p' "$log" | head -n 1)"
# The program's test-only switch points it at the emulator (portal, API and
# the open-platform sign-in page) instead of the real services.
export PLOVEX_CLI_TEST_ENV="{\"serverURL\":\"$url\",\"openPlatformURL\":\"$url\"}"

run() {
  echo
  echo "\$ plovex-cli $*"
  "$dir/plovex-cli" "$@"
}
run --version

# Sign in as a new user would: the connector flow prints the sign-in link,
# opening it approves the app in the emulator, and status stores the new key.
echo
echo "\$ plovex-cli workbuddy login"
link="$("$dir/plovex-cli" workbuddy login)"
echo "$link"
echo
echo "\$ curl -fsS \"\$link\"   # the user opens the link and creates the app"
curl -fsS "$link"
run workbuddy status
run config show
run terminal list
run api /quendal/rest/v1/erp/staff/list --page-all --format table
if "$dir/plovex-cli" staff --help >/dev/null 2>&1; then
  run staff list --format table
fi

# Agent skills from the emulator's release store, installed into a throw-away
# home that has a Claude Code folder (so that agent is detected).
skills_url="$(sed -n 's/^plovex-emulator skills store listening on //p' "$log")"
demo_home="$(mktemp -d)"
mkdir -p "$demo_home/.claude"
skills() {
  echo
  echo "\$ HOME=$demo_home plovex-cli skills $*"
  HOME="$demo_home" PLOVEX_CLI_SKILLS_BASE_URL="$skills_url" "$dir/plovex-cli" skills "$@"
}
skills install --version 1.1.0
skills update
skills list --remote
echo
ls -l "$demo_home/.claude/skills"
rm -rf "$demo_home"

# Self-check against the emulator's portal, bridge and skills store (the
# client section needs the desktop client's login-state service); then the
# same with the bridge unreachable, which prints the hint.
export PLOVEX_CLI_SKILLS_BASE_URL="$skills_url"
run doctor
echo
echo "\$ plovex-cli doctor   # bridge stopped"
PLOVEX_CLI_TEST_ENV="{\"serverURL\":\"$url\",\"openPlatformURL\":\"$url\",\"bridgeURL\":\"http://127.0.0.1:1\"}" "$dir/plovex-cli" doctor
# The update notice: the emulator's release manifest names 1.3.0.
manifest=$(sed -n 's/^plovex-emulator release manifest at //p' "$log")
echo
echo "\$ plovex-cli api GET /app/builtin/company   # with the update check on"
# Nobody waits for the check: a quick call may end before it has written its
# cache, so the first calls repeat until the cache is there.
for _ in 1 2 3 4 5 6 7 8 9 10; do
  PLOVEX_CLI_NO_UPDATE_CHECK= PLOVEX_CLI_TEST_ENV="{\"serverURL\":\"$url\",\"openPlatformURL\":\"$url\",\"releaseManifestURL\":\"$manifest\"}" \
    "$dir/plovex-cli" api GET /app/builtin/company >/dev/null
  [ -e "$PLOVEX_CLI_CONFIG_DIR/update-check.json" ] && break
  sleep 0.2
done
PLOVEX_CLI_NO_UPDATE_CHECK= PLOVEX_CLI_TEST_ENV="{\"serverURL\":\"$url\",\"openPlatformURL\":\"$url\",\"releaseManifestURL\":\"$manifest\"}" \
  "$dir/plovex-cli" api GET /app/builtin/company

# The real browser: when Chromium and the emulator's browser backend are
# already installed (scripts/demo-browser.sh installs them), drive the demo
# shop in headless Chromium and write a screenshot to build/.
if [ -x /usr/bin/chromium ] && [ -d emulator/browser/node_modules/puppeteer-core ]; then
  SKIP_INSTALL=1 SKIP_BUILD=1 DEMO_BUILD_DIR="$dir" bash scripts/demo-browser.sh
fi
