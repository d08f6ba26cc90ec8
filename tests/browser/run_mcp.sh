#!/bin/sh
# The shop task through `plovex-cli mcp` with the official MCP client SDK,
# against headless Chromium: run_mcp.sh <plovex-cli> <plovex-emulator>.
# Skipped (77) where node, Chromium or a package is missing, except in CI.
here="$(dirname "$0")"
skip() {
  if [ "${CI:-}" = true ]; then
    echo "$1" >&2
    exit 1
  fi
  echo "skipped: $1"
  exit 77
}
command -v node >/dev/null 2>&1 || skip "node not found"
[ -x /usr/bin/chromium ] || skip "Chromium is not installed (apt-get install chromium)"
[ -d "$here/node_modules/@modelcontextprotocol/sdk" ] || skip "the MCP client SDK is not installed (npm install in tests/browser)"
[ -d "$here/../../emulator/browser/node_modules/puppeteer-core" ] || skip "the browser backend's library is not installed (npm install in emulator/browser)"
exec node "$here/mcp_task.mjs" "$@"
