#!/usr/bin/env bash
# Builds the Release configuration (build-release/) with the benchmarks, runs
# every benchmark and prints one table: figure, ours, anchor, ratio, goal.
# Each benchmark prints its figures as BENCH lines (bench/lib.sh); a missing
# script or program is skipped with a note. Speed never fails this script.
# The fleet rows run 10 and 100 daemons; --fleet-1000 adds a run of 1,000.
# Usage: bash bench/run_all.sh [--no-build] [--fleet-1000]
set -uo pipefail
cd "$(dirname "$0")/.."
export BUILD_DIR="${BUILD_DIR:-build-release}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(dirname "$PWD")}"
log="$(mktemp -d)"
trap 'rm -rf "$log"' EXIT

build=1
fleet=(10 100)
for arg in "$@"; do
  case "$arg" in
    --no-build) build=0 ;;
    --fleet-1000) fleet+=(1000) ;;
    *) echo "usage: bash bench/run_all.sh [--no-build] [--fleet-1000]" >&2; exit 2 ;;
  esac
done

if [ "$build" = 1 ]; then
  echo "== building the Release configuration in $BUILD_DIR"
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPLOVEX_BUILD_BENCH=ON \
    -DPLOVEX_BUILD_TESTS=ON >"$log/cmake.log" 2>&1 || { cat "$log/cmake.log"; exit 1; }
  ninja -C "$BUILD_DIR" -j2 plovex-cli plovex-emulator bench_output bench_relay_sse bench_daemon_relay \
    >"$log/build.log" 2>&1 || { tail -40 "$log/build.log"; exit 1; }
fi

notes=()
# run NAME COMMAND...: runs one benchmark, shows its output, keeps its BENCH lines.
run() {
  local name=$1 target=$2
  shift 2
  if [ ! -e "$target" ]; then
    notes+=("$name: skipped ($target is missing)")
    return
  fi
  if [[ $target == *.sh ]]; then set -- bash "$target" "$@"; else set -- "$target" "$@"; fi
  echo "== $name"
  "$@" 2>&1 | tee "$log/$name.out" | grep -v '^BENCH' || true
  if ! grep -q '^BENCH' "$log/$name.out"; then notes+=("$name: printed no figures (see its output above)"); fi
}

run startup bench/startup.sh "$BUILD_DIR/plovex-cli"
run api_large bench/api_large.sh
run api_page_all bench/api_page_all.sh
run output_writers bench/compare_jq.sh "$BUILD_DIR/bench_output"
run relay_sse "$BUILD_DIR/bench_relay_sse"
run daemon_relay "$BUILD_DIR/bench_daemon_relay"
run mcp_tools_list bench/mcp_tools_list.sh
run browser bench/browser.sh
run fleet bench/fleet.sh "${fleet[@]}"

echo
echo "== results"
{
  printf 'figure\tours\tanchor\tratio\tgoal\n'
  cat "$log"/*.out 2>/dev/null | grep '^BENCH' | cut -f2-
} | column -t -s $'\t'
for n in "${notes[@]}"; do echo "note: $n"; done
exit 0
