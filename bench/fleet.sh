#!/usr/bin/env bash
# The remote loop at fleet scale on one machine: one real mosquitto, the
# emulator playing N signed-in terminals (EMU-FLEET-0001...), N real
# `plovex-cli daemon` processes (one per terminal, each its own MQTT client),
# and concurrent callers running relayed commands spread over the fleet
# through the emulator's relay. The load grows with the fleet: one caller per
# ten terminals (at least one), each making the same number of calls. For
# each N it prints:
#   connect-all time (first daemon started -> all N subscribed);
#   round-trip p50/p95/p99 of a small command (`store list --terminal T`) and
#   of a ~1 MB one (`kevra invoke extract_data` with 5,000 rows), and relayed
#   commands per second; every answer is compared with the local run's bytes
#   (the caller itself fails on a lost or reordered line);
#   idle and peak RSS per daemon, and descriptors/threads per daemon before
#   and after the calls (a leak per run shows as growth);
#   broker CPU (nanosecond on-CPU time from /proc/PID/schedstat, not clock
#   ticks) per admitted daemon while connecting, idle, and per message under
#   load (a relayed call is its instruction, one chunk per output line and
#   the end chunk);
#   the time until all N are subscribed again after a broker restart, beside
#   the daemons' back-off bound, the window the first retries fall into (the
#   daemon's real back-off: 1 s plus up to a fifth at random), and a relayed
#   call to a sample of terminals afterwards (no daemon stuck).
# Figures go out as BENCH lines (bench/lib.sh). Everything is on loopback;
# every wait is bounded and a watchdog ends the run after FLEET_TIME_LIMIT
# seconds (default 1200) per N.
#
# Usage: bench/fleet.sh N [N...]     e.g. bench/fleet.sh 10 100 1000
#   FLEET_CALLERS (N/10, at least 1)  concurrent callers (at most N; each has its
#                      own terminals, so no call is answered "busy")
#   FLEET_SMALL (30)   small relayed calls per caller;  FLEET_LARGE (3) ~1 MB calls per caller
#   FLEET_KEEP=1       keep each run's folder (daemon logs, broker logs) for a look afterwards
# BUILD_DIR must hold plovex-cli and plovex-emulator. The p99 ratio compares
# each N with the first one given.
set -uo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
[ $# -gt 0 ] || { echo "usage: bench/fleet.sh N [N...]" >&2; exit 2; }
cli="$BUILD_DIR/plovex-cli"
emu="$BUILD_DIR/plovex-emulator"
for f in "$cli" "$emu"; do [ -x "$f" ] || { echo "fleet.sh: $f is missing" >&2; exit 1; }; done
command -v mosquitto >/dev/null || [ -x /usr/sbin/mosquitto ] || { echo "fleet.sh: mosquitto is needed" >&2; exit 1; }
mosquitto_bin="$(command -v mosquitto || echo /usr/sbin/mosquitto)"
small_per_caller="${FLEET_SMALL:-30}"
large_per_caller="${FLEET_LARGE:-3}"
time_limit="${FLEET_TIME_LIMIT:-1200}"
large_args='{"mode":"list","limit":5000}'
tick=$(getconf CLK_TCK)

# One descriptor per daemon connection in the broker, a few per daemon here.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
ulimit -u "$(ulimit -Hu)" 2>/dev/null || true

now_us() { local t=$EPOCHREALTIME; echo "${t/./}"; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b - a) / 1e6 }'; }
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
# cpu_ns PID: nanoseconds the process has run on a CPU (all its threads).
cpu_ns() { awk '{ print $1 }' "/proc/$1/schedstat" 2>/dev/null || echo 0; }
# per_us NS COUNT: NS / COUNT in µs with two decimals.
per_us() { awk -v n="$1" -v c="$2" 'BEGIN { printf "%.2f", (c > 0 ? n / c / 1000 : 0) }'; }
fleet_ticks() { cat "${@/#//proc/}" 2>/dev/null | awk '{ s += $14 + $15 } END { print s + 0 }'; }
# cpu_pct TICKS SECONDS: share of one core.
cpu_pct() { awk -v t="$1" -v s="$2" -v hz="$tick" 'BEGIN { printf "%.0f", (s > 0 ? 100 * t / hz / s : 0) }'; }
# stats FILE: "p50 p95 p99" in ms of the numbers (µs) in FILE.
stats() {
  sort -n "$1" | awk '{ a[NR] = $1 } END {
    if (NR == 0) { print "- - -"; exit }
    split("50 95 99", q, " ")
    for (i = 1; i <= 3; i++) { r = int((q[i] * NR + 99) / 100); if (r < 1) r = 1; printf "%.0f ", a[r] / 1000 }
    print "" }'
}
# status_sum FIELD PIDS...: median and max of a /proc/PID/status field, in MB for kB fields.
status_field() {
  local field=$1
  shift
  for p in "$@"; do awk -v f="$field:" '$1 == f { print $2 }' "/proc/$p/status" 2>/dev/null; done
}
median_max() { sort -n | awk '{ a[NR] = $1 } END { if (NR == 0) { print "- -"; exit } print a[int((NR + 1) / 2)], a[NR] }'; }
fd_counts() { local p f; for p in "$@"; do f=(/proc/"$p"/fd/*); echo "${#f[@]}"; done; }
# mb KB: kB as MB with one decimal, rounded the same way for every figure (a
# maximum never prints below the median it was compared with).
mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

base_p99=""
run_fleet() {
  local n=$1
  local callers_wanted="${FLEET_CALLERS:-$(((n + 9) / 10))}"
  local callers=$((callers_wanted < n ? callers_wanted : n))
  local small_calls=$((small_per_caller * callers)) large_calls=$((large_per_caller * callers))
  work="$(mktemp -d /tmp/plovex-fleet-XXXXXX)"
  pids=()
  emu_pid=""
  broker_pid=""
  export PLOVEX_CLI_CONFIG_DIR="$work/config" PLOVEX_CLI_NO_UPDATE_CHECK=1
  (sleep "$time_limit" && echo "fleet.sh: N=$n took longer than $time_limit s, stopping" >&2 && kill -TERM $$) &
  watchdog=$!

  # The broker: this script's own, so that it can be restarted on its port.
  local port
  port=$(free_port)
  broker="mqtt://127.0.0.1:$port"
  write_broker_conf() {  # LOG
    {
      echo "listener $port 127.0.0.1"
      echo "allow_anonymous true"
      echo "persistence false"
      echo "max_connections -1"
      # One relay connection takes every run's answers: its queue must hold a
      # burst of the whole fleet (the default 1000 drops lines under load).
      echo "max_queued_messages 1000000"
      [ "$(id -u)" = 0 ] && echo "user root"
      echo "log_dest file $1"
      printf 'log_type error\nlog_type warning\nlog_type notice\nlog_type subscribe\n'
    } >"$work/mosquitto.conf"
  }
  start_broker() {  # LOG
    write_broker_conf "$1"
    "$mosquitto_bin" -c "$work/mosquitto.conf" >/dev/null 2>&1 &
    broker_pid=$!
    for _ in $(seq 1 200); do
      (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
      sleep 0.05
    done
    echo "fleet.sh: mosquitto did not start on port $port" >&2
    return 1
  }
  start_broker "$work/broker1.log" || return 1

  "$emu" --port 0 --bridge --bridge-port 0 --login-state --login-state-port 0 --terminals "$n" \
    --relay --broker "$broker" --write-profile "$PLOVEX_CLI_CONFIG_DIR" >"$work/emu.log" 2>&1 &
  emu_pid=$!
  bench_wait_for "$work/emu.log" 'terminals signed in at' || { cat "$work/emu.log" >&2; return 1; }
  local login bridge
  login="$(sed -n 's/^plovex-emulator login state listening on //p' "$work/emu.log")"
  bridge="$(sed -n 's/^plovex-emulator bridge listening on //p' "$work/emu.log")"
  local bridge_env="{\"bridgeURL\":\"$bridge\"}"
  PLOVEX_CLI_TEST_ENV="$bridge_env" "$cli" store list >"$work/expect.small"
  PLOVEX_CLI_TEST_ENV="$bridge_env" "$cli" kevra invoke extract_data --args "$large_args" >"$work/expect.large"
  local large_kb=$(($(wc -c <"$work/expect.large") / 1024)) large_lines small_lines
  large_lines=$(wc -l <"$work/expect.large")
  small_lines=$(wc -l <"$work/expect.small")

  # subscribed LOG: how many distinct fleet daemons have subscribed their cancel topic.
  subscribed() { grep -o 'plovex/EMU-FLEET-[0-9]*/cancel$' "$1" 2>/dev/null | sort -u | wc -l; }

  echo "== N=$n: $n daemons on $broker, $callers callers"
  local c0 t0 t1 c1 i code
  c0=$(cpu_ns "$broker_pid")
  t0=$(now_us)
  mkdir -p "$work/d"
  for ((i = 1; i <= n; i++)); do
    printf -v code 'EMU-FLEET-%04d' "$i"
    PLOVEX_CLI_TEST_ENV="{\"loginStateURL\":\"$login/terminals/$code\",\"bridgeURL\":\"$bridge\"}" \
      "$cli" daemon --broker "$broker" </dev/null >/dev/null 2>"$work/d/$code.err" &
    pids+=($!)
  done
  local spawned
  spawned=$(now_us)
  local limit=$((120 + n / 5)) got=0
  while [ "$(subscribed "$work/broker1.log")" -lt "$n" ]; do
    if [ $(($(now_us) - t0)) -gt $((limit * 1000000)) ]; then
      got=$(subscribed "$work/broker1.log")
      echo "fleet.sh: only $got of $n daemons subscribed within $limit s" >&2
      return 1
    fi
    sleep 0.05
  done
  t1=$(now_us)
  c1=$(cpu_ns "$broker_pid")
  local connect_s broker_connect_cpu broker_per_connect
  connect_s=$(secs "$t0" "$t1")
  broker_connect_cpu=$(awk -v t=$((c1 - c0)) 'BEGIN { printf "%.3f", t / 1e9 }')
  broker_per_connect=$(per_us $((c1 - c0)) "$n")
  echo "all $n subscribed after $connect_s s (started in $(secs "$t0" "$spawned") s);" \
    "broker CPU ${broker_connect_cpu} s, $broker_per_connect µs per daemon (connect, subscribe)"

  # Idle: let start-up settle, then watch a quiet fleet for 5 s.
  sleep 2
  local b0 f0 b1 f1
  b0=$(cpu_ns "$broker_pid")
  f0=$(fleet_ticks "${pids[@]/%//stat}")
  sleep 5
  b1=$(cpu_ns "$broker_pid")
  f1=$(fleet_ticks "${pids[@]/%//stat}")
  local broker_idle fleet_idle idle_rss idle_max fds0 thr0
  # µs of broker CPU per second per daemon while idle (keep-alives only).
  broker_idle=$(per_us $((b1 - b0)) $((5 * n)))
  fleet_idle=$(cpu_pct $((f1 - f0)) 5)
  read -r idle_rss idle_max < <(status_field VmRSS "${pids[@]}" | median_max)
  # Proportional share: pages of the shared libraries are counted once over
  # the fleet, so this is what each daemon adds to the machine's memory.
  local idle_pss
  read -r idle_pss _ < <(for p in "${pids[@]}"; do awk '$1 == "Pss:" { print $2 }' "/proc/$p/smaps_rollup"; done |
    median_max)
  local broker_rss
  broker_rss=$(status_field VmRSS "$broker_pid")
  fds0=$(fd_counts "${pids[@]}" | awk '{ s += $1 } END { print s }')
  thr0=$(status_field Threads "${pids[@]}" | awk '{ s += $1 } END { print s }')
  echo "idle: RSS per daemon median $(mb "$idle_rss") MB (max $(mb "$idle_max") MB), PSS $idle_pss kB;" \
    "broker CPU $broker_idle µs per daemon and second, all daemons together $fleet_idle % of one core;" \
    "broker RSS $broker_rss kB"

  # caller KIND J COUNT: COUNT relayed calls to this caller's own terminals.
  caller() {
    local kind=$1 j=$2 count=$3 k t s e rc ok term
    local mine=$(((n - 1 - j) / callers + 1))
    RANDOM=$((j * 7919 + $$))
    for ((k = 0; k < count; k++)); do
      t=$((j + 1 + callers * (RANDOM % mine)))
      printf -v term 'EMU-FLEET-%04d' "$t"
      s=$(now_us)
      if [ "$kind" = small ]; then
        "$cli" store list --terminal "$term" >"$work/out.$j" 2>"$work/err.$j"
      else
        "$cli" kevra invoke extract_data --args "$large_args" --terminal "$term" >"$work/out.$j" 2>"$work/err.$j"
      fi
      rc=$?
      e=$(now_us)
      ok=0
      [ $rc = 0 ] && cmp -s "$work/out.$j" "$work/expect.$kind" && ok=1
      [ $ok = 1 ] || cp "$work/err.$j" "$work/failed.$kind.$j.$k"
      echo "$((e - s)) $rc $ok $term" >>"$work/calls.$kind"
    done
  }
  # phase KIND TOTAL LINES: TOTAL calls spread over the callers, each answer
  # LINES lines; sets the phase's figures.
  phase() {
    local kind=$1 total=$2 lines=$3 j per b0 s e b1 cpids=()
    per=$(((total + callers - 1) / callers))
    : >"$work/calls.$kind"
    b0=$(cpu_ns "$broker_pid")
    s=$(now_us)
    for ((j = 0; j < callers; j++)); do
      caller "$kind" "$j" "$per" &
      cpids+=($!)
    done
    wait "${cpids[@]}"
    e=$(now_us)
    b1=$(cpu_ns "$broker_pid")
    phase_secs=$(secs "$s" "$e")
    phase_calls=$(wc -l <"$work/calls.$kind")
    phase_failed=$(awk '$3 != 1' "$work/calls.$kind" | wc -l)
    phase_rate=$(awk -v c="$phase_calls" -v s="$phase_secs" 'BEGIN { printf "%.1f", (s > 0 ? c / s : 0) }')
    # Messages through the broker: per call the instruction, one chunk a line
    # and the end chunk; each goes in once and out once.
    phase_msgs=$((phase_calls * (lines + 2)))
    phase_broker=$(per_us $((b1 - b0)) "$phase_msgs")
    awk '{ print $1 }' "$work/calls.$kind" >"$work/us.$kind"
    read -r phase_p50 phase_p95 phase_p99 < <(stats "$work/us.$kind")
    echo "$kind: $phase_calls calls in $phase_secs s ($phase_rate/s), failed $phase_failed;" \
      "round trip p50 $phase_p50 ms, p95 $phase_p95 ms, p99 $phase_p99 ms;" \
      "broker CPU $phase_broker µs per message ($phase_msgs messages)"
    phase_drops=$(grep -c 'being dropped' "$work/broker1.log")
    [ "$phase_drops" -gt 0 ] && echo "the broker dropped messages for a slow subscriber ($phase_drops times so far)"
    if [ "$phase_failed" -gt 0 ]; then
      echo "first failures:" >&2
      for f in $(ls "$work"/failed.* 2>/dev/null | head -3); do tail -3 "$f" >&2; done
    fi
  }
  phase small "$small_calls" "$small_lines"
  local s_calls=$phase_calls s_failed=$phase_failed s_rate=$phase_rate s_p50=$phase_p50 s_p95=$phase_p95
  local s_p99=$phase_p99 s_broker=$phase_broker
  phase large "$large_calls" "$large_lines"
  local l_calls=$phase_calls l_failed=$phase_failed l_rate=$phase_rate l_p50=$phase_p50 l_p95=$phase_p95
  local l_p99=$phase_p99 l_broker=$phase_broker
  local mbps
  mbps=$(awk -v r="$l_rate" -v kb="$large_kb" 'BEGIN { printf "%.1f", r * kb / 1024 }')

  # After the calls: peak memory over the daemons' lives, and whether runs left
  # descriptors or threads behind.
  sleep 1
  local peak_rss peak_max fds1 thr1 after_rss
  read -r peak_rss peak_max < <(status_field VmHWM "${pids[@]}" | median_max)
  read -r after_rss _ < <(status_field VmRSS "${pids[@]}" | median_max)
  fds1=$(fd_counts "${pids[@]}" | awk '{ s += $1 } END { print s }')
  thr1=$(status_field Threads "${pids[@]}" | awk '{ s += $1 } END { print s }')
  echo "peak RSS per daemon median $peak_rss kB (max $peak_max kB), idle after the calls $after_rss kB;" \
    "descriptors $fds0 -> $fds1, threads $thr0 -> $thr1 over all daemons"

  # Broker restart: every daemon must come back on its own. A ~1 MB call is in
  # flight meanwhile: what its caller sees is reported.
  local k0 up k1 back_s down_s after_up_s mid_pid mid_s
  mid_s=$(now_us)
  timeout 120 "$cli" kevra invoke extract_data --args "$large_args" --terminal EMU-FLEET-0001 \
    >"$work/mid.out" 2>"$work/mid.err" &
  mid_pid=$!
  sleep 1
  k0=$(now_us)
  kill -TERM "$broker_pid"
  wait "$broker_pid" 2>/dev/null
  start_broker "$work/broker2.log" || return 1
  up=$(now_us)
  limit=$((90 + n / 10))
  while [ "$(subscribed "$work/broker2.log")" -lt "$n" ]; do
    [ $(($(now_us) - k0)) -gt $((limit * 1000000)) ] && break
    sleep 0.05
  done
  k1=$(now_us)
  local back stuck
  back=$(subscribed "$work/broker2.log")
  stuck=$((n - back))
  back_s=$(secs "$k0" "$k1")
  down_s=$(secs "$k0" "$up")
  after_up_s=$(secs "$up" "$k1")
  # The daemons' back-off after a loss: about 1 s, then 2, 4, 8 s, each up to
  # a fifth longer. The bound is the end of the first wait that ends after
  # the broker is back, plus 1 s for the connections themselves.
  local bound
  bound=$(awk -v d="$down_s" 'BEGIN { w = 1; t = 0; do { t += w * 1.2; w *= 2 } while (t < d); printf "%.1f", t + 1 }')
  # The herd: every daemon's first retry falls 1.0 to 1.2 s after the loss,
  # so the broker takes N connections in a window of 0.2 s.
  echo "broker restart: down $down_s s; $back of $n subscribed again $back_s s after the stop ($after_up_s s after" \
    "the broker was back); bound $bound s; first retries of all $n within 0.2 s: $((n * 5)) connects/s"
  # A relayed call to a sample of terminals: nobody stuck, the relay back too.
  : >"$work/calls.small"
  local sample=$((n < 20 ? n : 20)) sample_ok=0 term
  for ((i = 0; i < sample; i++)); do
    printf -v term 'EMU-FLEET-%04d' $((1 + (i * n) / sample))
    "$cli" store list --terminal "$term" >"$work/out.s" 2>"$work/err.s" && cmp -s "$work/out.s" "$work/expect.small" &&
      sample_ok=$((sample_ok + 1))
  done
  echo "after the restart: $sample_ok of $sample sampled terminals answered"
  local mid_rc mid_e
  wait "$mid_pid"
  mid_rc=$?
  mid_e=$(now_us)
  # 124: still waiting after 120 s (ended by timeout).
  echo "the call in flight during the restart: exit status $mid_rc after $(secs "$mid_s" "$mid_e") s," \
    "$(wc -l <"$work/mid.out") of $large_lines lines on stdout; stderr: $(tr '\n' ' ' <"$work/mid.err" | cut -c1-300)"

  local load
  load="$(cut -d' ' -f1-3 /proc/loadavg)"
  echo "load average at the end: $load"
  [ -n "$base_p99" ] || base_p99=$s_p99
  local tag="fleet N=$n"
  bench_line "$tag: connect-all time (spawn + all subscribed)" "$connect_s s" "-" "-" "-"
  bench_line "$tag: small round trip p50/p95/p99 ($callers callers)" "$s_p50/$s_p95/$s_p99 ms" \
    "p99 at N=$first_n: $base_p99 ms" "$(bench_ratio "$s_p99" "$base_p99")" "p99 <=2x"
  bench_line "$tag: small relayed commands per second (failed $s_failed of $s_calls)" "$s_rate /s" "-" "-" "0 failed"
  bench_line "$tag: ${large_kb} KB round trip p50/p95/p99 ($large_lines lines)" "$l_p50/$l_p95/$l_p99 ms" "-" "-" "-"
  bench_line "$tag: ${large_kb} KB relayed commands per second (failed $l_failed of $l_calls)" "$l_rate /s ($mbps MB/s)" \
    "-" "-" "0 failed"
  bench_line "$tag: idle RSS per daemon (median; max $(mb "$idle_max") MB)" \
    "$(mb "$idle_rss") MB" "goal 8 MB" \
    "$(bench_ratio "$idle_rss" 8192)" "<=1.0x"
  bench_line "$tag: idle proportional set size per daemon (median)" "$(mb "$idle_pss") MB" "-" "-" "-"
  bench_line "$tag: peak RSS per daemon (median; max $(mb "$peak_max") MB)" "$(mb "$peak_rss") MB" "-" "-" "-"
  bench_line "$tag: broker CPU µs per daemon connect / per daemon-second idle / per message small, large" \
    "$broker_per_connect/$broker_idle/$s_broker/$l_broker µs" "idle broker RSS $(mb "$broker_rss") MB" "-" "-"
  bench_line "$tag: all daemons idle together" "$fleet_idle % of a core" "-" "-" "-"
  bench_line "$tag: descriptors/threads of all daemons before -> after the calls" "$fds0/$thr0 -> $fds1/$thr1" "-" "-" \
    "no growth"
  bench_line "$tag: all resubscribed after a broker restart (down $down_s s; $stuck stuck)" "$back_s s" \
    "back-off bound $bound s" "$(bench_ratio "$back_s" "$bound")" "<=1.0x"
  echo "(load average $load)"
  stop_fleet
}

stop_fleet() {
  [ ${#pids[@]} -gt 0 ] && kill "${pids[@]}" 2>/dev/null
  [ -n "$emu_pid" ] && kill "$emu_pid" 2>/dev/null
  [ -n "$broker_pid" ] && kill "$broker_pid" 2>/dev/null
  # The watchdog's sleep goes too: it holds this script's output open.
  if [ -n "${watchdog:-}" ]; then
    pkill -P "$watchdog" 2>/dev/null
    kill "$watchdog" 2>/dev/null
  fi
  wait 2>/dev/null
  if [ -n "${work:-}" ]; then
    if [ "${FLEET_KEEP:-0}" = 1 ]; then echo "kept $work (daemon logs in d/)"; else rm -rf "$work"; fi
  fi
  pids=()
  emu_pid=""
  broker_pid=""
  watchdog=""
  work=""
}
pids=()
emu_pid=""
broker_pid=""
trap 'stop_fleet' EXIT
trap 'exit 1' TERM INT

first_n=$1
status=0
for n in "$@"; do
  [[ $n =~ ^[0-9]+$ ]] && [ "$n" -ge 1 ] || { echo "fleet.sh: N must be a positive number, got $n" >&2; exit 2; }
  run_fleet "$n" || { status=1; stop_fleet; }
done
exit $status
