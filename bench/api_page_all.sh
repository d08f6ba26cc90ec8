#!/usr/bin/env bash
# `api --page-all --format csv` over 20,000 staff records from the emulator
# (page size 200, no delay) beside a curl + jq pipeline that fetches the same
# pages and writes CSV. Prints the median wall time of each, their ratio and
# the peak memory (max RSS) of plovex-cli.
# Usage: bench/api_page_all.sh [runs]   (build/ must hold plovex-cli and plovex-emulator)
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-5}"
records=20000
pagesize=200
work="$(mktemp -d)"
export PLOVEX_CLI_CONFIG_DIR="$work/config" PLOVEX_CLI_NO_UPDATE_CHECK=1
./build/plovex-emulator --port 0 --staff "$records" --write-profile "$PLOVEX_CLI_CONFIG_DIR" >"$work/emu.log" 2>&1 &
emu=$!
trap 'kill $emu 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 1 100); do grep -q 'listening on' "$work/emu.log" && break; sleep 0.1; done
base="$(sed -n 's/.*listening on //p' "$work/emu.log")/openapi-router/quendal/rest/v1/erp/staff/list"

cli() {
  ./build/plovex-cli api /quendal/rest/v1/erp/staff/list --page-all --page-size "$pagesize" \
    --page-limit 0 --page-delay 0 --format csv >"$work/cli.csv"
}
pipeline() {
  local pages=$(((records + pagesize - 1) / pagesize))
  for p in $(seq 1 "$pages"); do
    curl -s -X POST -H 'Content-Type: application/json' -H 'Authorization: Bearer demo-key' \
      -d "{\"companyId\":\"10001\",\"limit\":$pagesize,\"page\":$p}" "$base"
  done | jq -c '.data.data[]' | jq -rs '(.[0]|keys) as $k | ($k|join(",")), (.[] | [.[$k[]] | if type == "array" then "[" + (map(tostring)|join(" ")) + "]" else . end] | @csv)' >"$work/jq.csv"
}
median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
timeit() {
  local f=$1 s e
  for _ in $(seq 1 "$runs"); do
    s=$(date +%s%N); $f; e=$(date +%s%N)
    echo $(((e - s) / 1000000))
  done | median
}
cli
rows=$(($(wc -l <"$work/cli.csv") - 1))
# The emulator leaves deleted staff out of the list, so a few hundred of the
# seeded records are not returned.
[ "$rows" -gt $((records * 9 / 10)) ] || { echo "plovex-cli returned only $rows rows" >&2; exit 1; }
cli_ms=$(timeit cli)
jq_ms=$(timeit pipeline)
rss=$(/usr/bin/time -f %M ./build/plovex-cli api /quendal/rest/v1/erp/staff/list --page-all --page-size "$pagesize" \
  --page-limit 0 --page-delay 0 --format csv 2>&1 >/dev/null | tail -1)
echo "records: $rows of $records seeded, page size $pagesize, $(((records + pagesize - 1) / pagesize)) pages, $runs runs each"
echo "plovex-cli api --page-all --format csv: median ${cli_ms} ms, peak RSS ${rss} KB, $(wc -c <"$work/cli.csv") bytes"
echo "curl + jq pipeline:                     median ${jq_ms} ms, $(wc -c <"$work/jq.csv") bytes"
awk -v a="$jq_ms" -v b="$cli_ms" 'BEGIN {printf "ratio (pipeline / plovex-cli): %.2fx\n", a / b}'
