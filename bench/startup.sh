#!/usr/bin/env bash
# Per-call overhead: plovex-cli beside curl doing the same thing, measured
# side by side by hyperfine in one run (warm-up, then many runs each).
#   --version              vs  curl --version
#   staff list (20 records from a loopback emulator)  vs  curl making the same POST,
#     plain and with --compressed (our client asks for a compressed answer, so
#     that is the same request header for header; the emulator then compresses)
#   --help                 vs  curl --version (informational: help builds the whole tree)
# Prints one line per figure:
#   BENCH<TAB>figure<TAB>ours<TAB>anchor and its figure<TAB>ratio<TAB>goal
# Usage: bench/startup.sh PATH/TO/plovex-cli [PATH/TO/plovex-emulator] [runs]
# Builds nothing; the emulator defaults to the one beside plovex-cli.
set -euo pipefail
cli="$(realpath "${1:?usage: bench/startup.sh PATH/TO/plovex-cli [PATH/TO/plovex-emulator] [runs]}")"
emulator="$(realpath "${2:-$(dirname "$cli")/plovex-emulator}")"
runs="${3:-300}"
for tool in hyperfine curl jq; do
  command -v "$tool" >/dev/null || { echo "startup.sh: $tool is needed" >&2; exit 1; }
done

work="$(mktemp -d)"
# A profile of the emulator's own, never the user's; no update check, so each
# call measures the command alone.
export PLOVEX_CLI_CONFIG_DIR="$work/config" PLOVEX_CLI_NO_UPDATE_CHECK=1
"$emulator" --port 0 --staff 40 --write-profile "$PLOVEX_CLI_CONFIG_DIR" >"$work/emu.log" 2>&1 &
emu=$!
trap 'kill $emu 2>/dev/null || true; wait $emu 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 1 100); do grep -q 'listening on' "$work/emu.log" && break; sleep 0.1; done
base="$(sed -n 's/^plovex-emulator listening on //p' "$work/emu.log" | head -1)"
[ -n "$base" ] || { echo "startup.sh: the emulator did not start" >&2; cat "$work/emu.log" >&2; exit 1; }
url="$base/openapi-router/quendal/rest/v1/erp/staff/list"
body='{"companyId":"10001","limit":20,"page":1}'

# Both sides must answer the same 20 records before they are timed.
n_cli=$("$cli" staff list | jq '.data | length')
n_curl=$(curl -s -X POST -H 'Content-Type: application/json' -H 'Authorization: Bearer demo-key' -d "$body" "$url" |
  jq '.data.data | length')
[ "$n_cli" = 20 ] && [ "$n_curl" = 20 ] || {
  echo "startup.sh: expected 20 records each, got plovex-cli $n_cli, curl $n_curl" >&2
  exit 1
}

hyperfine -N --style none --warmup 30 --runs "$runs" --export-json "$work/h.json" \
  "$cli --version" \
  "curl --version" \
  "$cli staff list" \
  "curl -s -X POST -H 'Content-Type: application/json' -H 'Authorization: Bearer demo-key' -d '$body' $url" \
  "$cli --help" \
  "curl -s --compressed -X POST -H 'Content-Type: application/json' -H 'Authorization: Bearer demo-key' -d '$body' $url" \
  >/dev/null 2>"$work/hyperfine.err"

mean_ms() { jq -r ".results[$1].median * 1000" "$work/h.json"; }  # median: robust on a busy machine
line() {  # figure ours-index anchor-name anchor-index goal
  awk -v name="$1" -v a="$(mean_ms "$2")" -v anchor="$3" -v b="$(mean_ms "$4")" -v goal="$5" \
    'BEGIN { printf "BENCH\t%s\t%.2f ms\t%s %.2f ms\t%.2fx\t%s\n", name, a, anchor, b, a / b, goal }'
}
line "--version" 0 "curl --version" 1 "<=0.5x"
line "staff list (20 records)" 2 "curl POST" 3 "<=1.0x"
line "staff list (20 records), compressed answer" 2 "curl --compressed POST" 5 "<=1.0x"
line "--help" 4 "curl --version" 1 "-"
