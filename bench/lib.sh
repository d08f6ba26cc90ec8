# Shared helpers of the benchmark scripts (sourced).
#
# Every script prints its figures as lines
#   BENCH<TAB>figure<TAB>ours (number and unit)<TAB>anchor (name and figure)<TAB>ratio (e.g. 4.20x)<TAB>goal
# which bench/run_all.sh collects into one table. BUILD_DIR names the build
# holding the binaries (default build/).

BUILD_DIR="${BUILD_DIR:-build}"
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$PWD/$BUILD_DIR" ;; esac

# bench_line FIGURE OURS ANCHOR RATIO GOAL
bench_line() { printf 'BENCH\t%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" "$5"; }

# bench_ratio A B: A / B as "1.23x" ("-" when B is zero or missing).
bench_ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b + 0 == 0) print "-"; else printf "%.2fx\n", a / b }'; }

# bench_median_ms RUNS CMD...: median wall time of the command in ms.
bench_median_ms() {
  local runs=$1 s e
  shift
  for _ in $(seq 1 "$runs"); do
    s=$(date +%s%N)
    "$@" >/dev/null
    e=$(date +%s%N)
    echo $(((e - s) / 1000000))
  done | sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'
}

# bench_rss_mb CMD...: peak resident memory of the command in MB (1 decimal).
bench_rss_mb() {
  local out kb
  out=$(mktemp)
  /usr/bin/time -f '%M' -o "$out" "$@" >/dev/null 2>&1 || true
  kb=$(tail -1 "$out")
  rm -f "$out"
  awk -v k="$kb" 'BEGIN { printf "%.1f\n", k / 1024 }'
}

# bench_wait_for FILE TEXT: waits (up to 10 s) until FILE contains TEXT.
bench_wait_for() {
  for _ in $(seq 1 100); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "timed out waiting for '$2' in $1" >&2
  return 1
}
