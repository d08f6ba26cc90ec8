#!/usr/bin/env bash
# Compares the output writers with the jq command on the same 200,000 records.
#
#   bench/compare_jq.sh [path/to/bench_output]
#
# Generates the records of bench_output.cpp with jq, times `jq .` and jq's CSV
# conversion (hyperfine when installed, else `time`), runs bench_output, and
# prints output MB/s side by side. Use an optimised build for fair figures
# (cmake -DCMAKE_BUILD_TYPE=Release ...).
set -euo pipefail

BENCH=${1:-${BUILD_DIR:-build}/bench_output}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

DATA=$WORK/records.json
CSV_EXPR='(.[0]|keys_unsorted) as $k | $k, (.[] | [.[$k[]]]) | @csv'

jq -nc '[range(200000) | {id: (1000000 + .), name: "用户\(.)", department: "华东销售部", city: "上海",
         email: "user\(.)@example.com", active: (. % 2 == 0), score: (. / 8)}]' >"$DATA"

# Seconds for one run of a shell command (mean of several with hyperfine).
seconds() {
  if command -v hyperfine >/dev/null 2>&1; then
    hyperfine --style none --warmup 1 --runs 5 --export-json "$WORK/h.json" "$1" >/dev/null 2>&1
    jq '.results[0].mean' "$WORK/h.json"
  else
    local start end
    start=$(date +%s.%N)
    bash -c "$1"
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
  fi
}

JQ_JSON_BYTES=$(jq . "$DATA" | wc -c)
JQ_CSV_BYTES=$(jq -r "$CSV_EXPR" "$DATA" | wc -c)
JQ_JSON_S=$(seconds "jq . '$DATA' >/dev/null")
JQ_CSV_S=$(seconds "jq -r '$CSV_EXPR' '$DATA' >/dev/null")

mbps() { echo "$1 / $2 / 1048576" | bc -l | xargs printf '%.1f'; }
ms() { echo "$1 * 1000" | bc -l | xargs printf '%.0f'; }

printf 'input: %s bytes, 200000 records\n\n' "$(wc -c <"$DATA")"
printf '%-28s %12s %10s\n' "writer" "MB/s out" "ms/run"

if [ -x "$BENCH" ]; then
  "$BENCH" --benchmark_format=json --benchmark_min_time=1 >"$WORK/b.json" 2>/dev/null
  jq -r '.benchmarks[] | [.name, (.bytes_per_second / 1048576), .real_time] | @tsv' "$WORK/b.json" >"$WORK/b.tsv"
  while IFS=$'\t' read -r name rate t; do
    printf '%-28s %12.1f %10.0f\n' "plovex $name" "$rate" "$t"
  done <"$WORK/b.tsv"
else
  echo "(no $BENCH: build the bench_output target to see our figures)"
fi
JQ_JSON_MBPS=$(mbps "$JQ_JSON_BYTES" "$JQ_JSON_S")
JQ_CSV_MBPS=$(mbps "$JQ_CSV_BYTES" "$JQ_CSV_S")
printf '%-28s %12s %10s\n' "jq . (parse+print)" "$JQ_JSON_MBPS" "$(ms "$JQ_JSON_S")"
printf '%-28s %12s %10s\n' "jq @csv (parse+print)" "$JQ_CSV_MBPS" "$(ms "$JQ_CSV_S")"

# Figures for bench/run_all.sh: output MB/s of the parse+write variants
# against jq doing the same (both parse the text, then print).
if [ -f "$WORK/b.tsv" ]; then
  while IFS=$'\t' read -r name rate _; do
    case "$name" in
      BM_ParseAndEnvelope*|BM_DocParseAndEnvelope*) anchor=$JQ_JSON_MBPS ;;
      BM_ParseAndCSV*|BM_DocParseAndCSV*|BM_DocParseAndTable*) anchor=$JQ_CSV_MBPS ;;
      *) continue ;;
    esac
    printf 'BENCH\t%s\t%.1f MB/s\t%s\t%s\t%s\n' "writer ${name#BM_}, output rate / jq's" "$rate" "jq $anchor MB/s" \
      "$(awk -v a="$rate" -v b="$anchor" 'BEGIN { printf "%.2fx", a / b }')" ">=4x"
  done <"$WORK/b.tsv"
fi
