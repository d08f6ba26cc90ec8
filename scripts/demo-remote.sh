#!/usr/bin/env bash
# The remote-execution loop on one machine: a mosquitto broker and the relay
# service (both in the emulator), a background daemon attached as the
# emulator's signed-in terminal, and a browser command sent with --terminal:
#   plovex-cli --terminal → relay → broker → daemon → child plovex-cli →
#   emulator bridge → chunks back → the remote exit status.
# Uses a private configuration directory, never your real ~/.plovex-cli.
set -euo pipefail
cd "$(dirname "$0")/.."
# The emulator plays the desktop client's login state and bridge on their
# fixed ports: say what holds them before anything is built.
bash scripts/check-ports.sh 9480 9481 || exit 1
if [ "${SKIP_BUILD:-0}" != 1 ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build --target plovex-cli plovex-emulator
fi

export PLOVEX_CLI_CONFIG_DIR="$PWD/build/demo-remote-config"
export PLOVEX_CLI_NO_UPDATE_CHECK=1
rm -rf "$PLOVEX_CLI_CONFIG_DIR"
log="$(mktemp)"
./build/plovex-emulator --port 0 --bridge --login-state --relay --write-profile "$PLOVEX_CLI_CONFIG_DIR" >"$log" 2>&1 &
emu=$!
daemon_pid=""
cleanup() {
  if [ -n "$daemon_pid" ]; then kill "$daemon_pid" 2>/dev/null || true; fi
  kill "$emu" 2>/dev/null || true
  rm -f "$log"
}
trap cleanup EXIT
for _ in $(seq 1 100); do
  grep -q 'relay listening on' "$log" && break
  kill -0 "$emu" 2>/dev/null || { cat "$log" >&2; echo "the emulator stopped before it was ready" >&2; exit 1; }
  sleep 0.1
done
cat "$log"
broker="$(sed -n 's/^plovex-emulator broker listening on //p' "$log")"
machine="${PLOVEX_DEMO_MACHINE:-EMU-MACHINE-0001}"

echo
echo "\$ plovex-cli daemon --broker $broker --background"
out="$(./build/plovex-cli daemon --broker "$broker" --background 2>&1)"
echo "$out"
daemon_pid="$(echo "$out" | sed -n 's/.*pid=\([0-9]*\).*/\1/p')"

echo
echo "\$ plovex-cli store list --terminal $machine"
set +e
./build/plovex-cli store list --terminal "$machine"
status=$?
set -e
echo "(remote exit status: $status)"
