#!/usr/bin/env bash
# Builds the libFuzzer targets (clang 14, ASan + UBSan) in build-fuzz, replays
# every kept regression input, then runs each target for a bounded time from
# its seed corpus. Fails when a regression input or a fuzzing run crashes.
# Usage: scripts/fuzz.sh [seconds-per-target]   (default 25)
# Runs start from a fixed seed (FUZZ_SEED, default 1) so a CI run repeats
# what was fuzzed here; set another seed to explore further.
# FUZZ_TARGETS="json relay" limits the run to those targets.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-25}
dir=build-fuzz
jobs=$(nproc)
[ "$jobs" -gt 2 ] || jobs=2

echo "=== fuzz build ($dir) ==="
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 -DPLOVEX_FUZZ=ON -DPLOVEX_UNITY=ON >/dev/null
cmake --build "$dir" -j "$jobs" --target fuzz_all

targets=()
if [ -n "${FUZZ_TARGETS:-}" ]; then
  read -r -a targets <<<"$FUZZ_TARGETS"
else
  for bin in "$dir"/tests/fuzz/fuzz_*; do
    [ -x "$bin" ] && targets+=("$(basename "$bin" | sed 's/^fuzz_//')")
  done
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
summary=()
for t in "${targets[@]}"; do
  bin="$dir/tests/fuzz/fuzz_$t"
  seeds="tests/fuzz/corpus/$t"
  regressions="tests/fuzz/regressions/$t"
  work="$dir/fuzz-work/$t"
  mkdir -p "$work/corpus" "$work/artifacts"
  # Kept crash inputs run once each and must pass.
  if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
    echo "=== $t: regressions ==="
    if ! "$bin" -rss_limit_mb=2048 -timeout=20 "$regressions"/* >"$work/regressions.log" 2>&1; then
      tail -n 40 "$work/regressions.log"
      echo "FAIL: $t regression input"
      status=1
      summary+=("$t: regression FAILED")
      continue
    fi
  fi
  echo "=== $t: fuzzing ${seconds}s ==="
  log="$work/fuzz.log"
  if "$bin" -seed="${FUZZ_SEED:-1}" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=20 -max_len=65536 \
      -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/corpus" $([ -d "$seeds" ] && echo "$seeds") \
      >"$log" 2>&1; then
    result=ok
  else
    result=CRASH
    status=1
    tail -n 60 "$log"
  fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
  summary+=("$t: $result, ${execs:-?} executions")
done

echo "=== fuzz summary ==="
printf '%s\n' "${summary[@]}"
[ $status -eq 0 ] || echo "artifacts of failed runs: $dir/fuzz-work/<target>/artifacts/"
exit $status
