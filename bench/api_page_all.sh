#!/usr/bin/env bash
# `api --page-all --format csv` over 20,000 staff records from the emulator
# (page size 200, no delay) beside a curl + jq pipeline that fetches the same
# pages and writes CSV, and the typed `staff list --page-all` on the same
# pages. Prints the median wall time of each, their ratios and the peak
# memory (max RSS) of plovex-cli against the JSON it collected.
# Usage: bench/api_page_all.sh [runs]   (BUILD_DIR must hold plovex-cli and plovex-emulator)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
runs="${1:-5}"
records=20000
pagesize=200
work="$(mktemp -d)"
export PLOVEX_CLI_CONFIG_DIR="$work/config" PLOVEX_CLI_NO_UPDATE_CHECK=1
"$BUILD_DIR/plovex-emulator" --port 0 --staff "$records" --write-profile "$PLOVEX_CLI_CONFIG_DIR" >"$work/emu.log" 2>&1 &
emu=$!
trap 'kill $emu 2>/dev/null || true; rm -rf "$work"' EXIT
bench_wait_for "$work/emu.log" 'listening on'
base="$(sed -n 's/.*listening on //p' "$work/emu.log")/openapi-router/quendal/rest/v1/erp/staff/list"
pages=$(((records + pagesize - 1) / pagesize))

cli() {
  "$BUILD_DIR/plovex-cli" api /quendal/rest/v1/erp/staff/list --page-all --page-size "$pagesize" \
    --page-limit 0 --page-delay 0 --format csv >"$work/cli.csv"
}
staff() {
  "$BUILD_DIR/plovex-cli" staff list --page-all --page-size "$pagesize" --page-limit 0 --page-delay 0 \
    --format csv >"$work/staff.csv"
}
fetch() {
  for p in $(seq 1 "$pages"); do
    curl -s -X POST -H 'Content-Type: application/json' -H 'Authorization: Bearer demo-key' \
      -d "{\"companyId\":\"10001\",\"limit\":$pagesize,\"page\":$p}" "$base"
  done
}
pipeline() {
  fetch | jq -c '.data.data[]' | jq -rs '(.[0]|keys) as $k | ($k|join(",")), (.[] | [.[$k[]] | if type == "array" then "[" + (map(tostring)|join(" ")) + "]" else . end] | @csv)' >"$work/jq.csv"
}
cli
rows=$(($(wc -l <"$work/cli.csv") - 1))
# The emulator leaves deleted staff out of the list, so a few hundred of the
# seeded records are not returned.
[ "$rows" -gt $((records * 9 / 10)) ] || { echo "plovex-cli returned only $rows rows" >&2; exit 1; }
collected=$(fetch | wc -c)
fetch_ms=$(bench_median_ms "$runs" fetch)
cli_ms=$(bench_median_ms "$runs" cli)
jq_ms=$(bench_median_ms "$runs" pipeline)
staff_ms=$(bench_median_ms "$runs" staff)
staff_rss=$(bench_rss_mb "$BUILD_DIR/plovex-cli" staff list --page-all --page-size "$pagesize" --page-limit 0 \
  --page-delay 0 --format csv)
rss=$(bench_rss_mb "$BUILD_DIR/plovex-cli" api /quendal/rest/v1/erp/staff/list --page-all --page-size "$pagesize" \
  --page-limit 0 --page-delay 0 --format csv)
idle=$(bench_rss_mb "$BUILD_DIR/plovex-cli" --version)
# The same command stopped after its first page: the process with its HTTP and
# TLS libraries loaded, the fixed cost every page-all run pays.
one=$(bench_rss_mb "$BUILD_DIR/plovex-cli" api /quendal/rest/v1/erp/staff/list --page-all --page-size "$pagesize" \
  --page-limit 1 --page-delay 0 --format csv)
first=$(curl -s -X POST -H 'Content-Type: application/json' -H 'Authorization: Bearer demo-key' \
  -d "{\"companyId\":\"10001\",\"limit\":$pagesize,\"page\":1}" "$base" | wc -c)
mb=$(awk -v b="$collected" 'BEGIN { printf "%.1f", b / 1048576 }')
echo "records: $rows of $records seeded, page size $pagesize, $pages pages, $runs runs each"
echo "server alone (curl fetching every page): median ${fetch_ms} ms, $mb MB of JSON"
echo "plovex-cli api --page-all --format csv: median ${cli_ms} ms, peak RSS ${rss} MB, $(wc -c <"$work/cli.csv") bytes"
echo "curl + jq pipeline:                     median ${jq_ms} ms, $(wc -c <"$work/jq.csv") bytes"
echo "plovex-cli staff list --page-all --format csv: median ${staff_ms} ms, peak RSS ${staff_rss} MB"
bench_line "api --page-all csv, $pages pages, speed-up over curl+jq (jq/ours)" "$cli_ms ms" "curl+jq $jq_ms ms" \
  "$(bench_ratio "$jq_ms" "$cli_ms")" ">=2x"
bench_line "api --page-all csv, peak RSS / JSON collected" "$rss MB" "collected $mb MB" "$(bench_ratio "$rss" "$mb")" "<=3x"
net=$(awk -v a="$rss" -v b="$idle" 'BEGIN { printf "%.1f", a - b }')
bench_line "api --page-all csv, peak RSS above an idle run (--version $idle MB) / JSON collected" "$net MB" \
  "collected $mb MB" "$(bench_ratio "$net" "$mb")" "-"
grown=$(awk -v a="$rss" -v b="$one" 'BEGIN { printf "%.1f", a - b }')
rest=$(awk -v c="$collected" -v f="$first" 'BEGIN { printf "%.1f", (c - f) / 1048576 }')
bench_line "api --page-all csv, peak RSS above a one-page run ($one MB) / JSON of the other pages" "$grown MB" \
  "other pages $rest MB" "$(bench_ratio "$grown" "$rest")" "<=3x"
bench_line "staff list --page-all csv, $pages pages, time / api's" "$staff_ms ms" "api $cli_ms ms" \
  "$(bench_ratio "$staff_ms" "$cli_ms")" "<=1.2x"
bench_line "staff list --page-all csv, $pages pages, peak RSS / api's" "$staff_rss MB" "api $rss MB" \
  "$(bench_ratio "$staff_rss" "$rss")" "<=1x"
