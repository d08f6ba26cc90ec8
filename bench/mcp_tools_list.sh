#!/usr/bin/env bash
# 1,000 `tools/list` requests piped through one `plovex-cli mcp` process,
# beside the cost of starting that process on empty input. Prints the median
# wall time of each, requests per second and the per-request latency with
# and without the start-up share.
# Usage: bench/mcp_tools_list.sh [runs] [requests]   (BUILD_DIR, default build/, must hold plovex-cli)
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-5}"
requests="${2:-1000}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export PLOVEX_CLI_CONFIG_DIR="$work/config" PLOVEX_CLI_NO_UPDATE_CHECK=1
cli="${BUILD_DIR:-build}/plovex-cli"
case "$cli" in /*) ;; *) cli="$PWD/$cli" ;; esac

{
  echo '{"jsonrpc":"2.0","id":0,"method":"initialize","params":{}}'
  echo '{"jsonrpc":"2.0","method":"notifications/initialized"}'
  for i in $(seq 1 "$requests"); do echo "{\"jsonrpc\":\"2.0\",\"id\":$i,\"method\":\"tools/list\"}"; done
} >"$work/requests"

answers=$("$cli" mcp <"$work/requests" | wc -l)
if [ "$answers" -ne $((requests + 1)) ]; then
  echo "expected $((requests + 1)) answers, got $answers" >&2
  exit 1
fi

# Median of `runs` wall times (seconds) of a command reading $1.
median() {
  local input="$1" t
  for _ in $(seq 1 "$runs"); do
    local start end
    start=$(date +%s.%N)
    "$cli" mcp <"$input" >/dev/null
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN {printf "%.6f\n", b - a}'
  done | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}

: >"$work/empty"
startup=$(median "$work/empty")
total=$(median "$work/requests")
awk -v n="$requests" -v s="$startup" -v t="$total" 'BEGIN {
  served = t - s; if (served <= 0) served = t
  printf "start-up (empty input):        %8.2f ms\n", s * 1000
  printf "%d tools/list, one process:  %8.2f ms\n", n, t * 1000
  printf "requests/s (start-up removed): %8.0f\n", n / served
  printf "latency per request:           %8.3f ms (%.3f ms with start-up share)\n", served * 1000 / n, t * 1000 / n
  printf "BENCH\tmcp tools/list requests per second, one process\t%.0f req/s\t-\t-\t-\n", n / served
}'
