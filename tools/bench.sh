#!/usr/bin/env bash
# Runs the benchmarks and writes bench/report-YYYY-MM-DD.md and bench/rps.png.
# Builds what it needs (the native programs with the bench preset, the Windows
# host, module, demo component, echo module and reference server with the
# win32 one), runs the Windows programs under Wine in the demo's prefix, and
# measures each figure beside its reference in the same run, interleaved
# (A, B, A, B, ...), repeated, reporting medians. Every load talks only to
# 127.0.0.1, is bounded in time, and every server started here is stopped.
#   tools/bench.sh [--reps N] [--seconds S] [--soak S]
#   (defaults: 5 repetitions, 2 s measured per load, a soak of 60 s; 0 skips it)
# Each figure is printed as a RESULT line (id, measured, unit, reference name
# and value, ratio, target, tab-separated, as every benchmark program prints
# them), and so are those of the in-process message path driver
# (bench/message_path), of the check of who is connecting
# (tools/bench_peer_check.sh) and of the soak (tools/soak.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

reps=5
seconds=2
soak_seconds=60
warmup=1
while [ $# -gt 0 ]; do
  case "$1" in
    --reps) reps=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --soak) soak_seconds=$2; shift 2 ;;
    -h|--help) sed -n '2,14p' "$0"; exit 0 ;;
    *) echo "bench: unknown argument $1" >&2; exit 2 ;;
  esac
done
jobs=$(nproc)
run="$root/build/win32/bench-run"
load="$root/build/bench/bin/bench_load"
native_reference="$root/build/bench/bin/bench_reference_echo"
win_bin="$root/build/win32/bin"

# The settings every connection count and figure shares.
connection_counts=(1 64 256)
ratio_counts=(64 256)
fanout=1000
get_version='{"call_cmd_id":"1","zelk_func_name":"SOF_GetVersion","param":[]}'
key_trigger='{"call_cmd_id":"k","zelk_func_name":"Demo_SimulateKey","param":[1]}'
notice_text='{"call_cmd_id":"onUsbkeyChange", "retVal":"insert", "ErrorCode":"0", "QUMASESSION":""}'

echo "== build"
tools/setup.sh >/dev/null
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$jobs" --target bench_load bench_reference_echo >/dev/null
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$jobs" --target wshost mod_websocket_zelkapp zelk_demo_component \
  bench_echo_module bench_reference_echo >/dev/null
for tree in bench win32; do
  if [ -f "build/$tree/bench/programs-message_path.txt" ]; then
    cmake --build --preset "$tree" -j "$jobs" --target bench/message_path/all >/dev/null
  fi
done

# ---- processes started here, each stopped by its id at the end
started=()
stop_pid() {
  local pid=$1 i
  kill -INT "$pid" 2>/dev/null || return 0
  for i in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
stop_all() {
  local pid
  for pid in "${started[@]}"; do stop_pid "$pid"; done
  started=()
}
. tools/demo-prefix.sh
# The tests' own prefix, for programs that need the test component.
# Its server is stopped at the end only when it was started here.
tests_prefix=no
tests_prefix_start() {
  [ "$tests_prefix" = no ] || return 0
  tests_prefix=tried
  # Into a file, not a pipe, as every output of Wine programs here.
  env -u ZELKAPP_WINEPREFIX tools/wine-warm-up.sh "$wine_run" >"$run/tests-prefix.out"
  if [ "$(cat "$run/tests-prefix.out")" = started ]; then
    tests_prefix=yes
  fi
}
tests_prefix_stop() {
  [ "$tests_prefix" = yes ] || return 0
  env -u ZELKAPP_WINEPREFIX "$wine_run" --server -k >/dev/null 2>&1 || true
}
trap 'stop_all; demo_prefix_stop; tests_prefix_stop' EXIT
echo "== Wine prefix"
demo_prefix_start "$root/build/win32"
wine_run="$root/build/win32/wine-run"
mkdir -p "$run"
echo_module=$("$wine_run" winepath -w "$win_bin/bench_echo_module.dll" 2>/dev/null)

# The host's network threads, its default given explicitly; the reference gets as many.
threads=4
echo "host network threads: $threads"

# start_host NAME [ARGS...]: the host under Wine with the demo's COM.idl; sets pid and port.
pid=0
port=0
start_host() {
  local name=$1 log="$run/host-$1.err" i
  shift
  "$wine_run" "$win_bin/wshost.exe" --port 0 --workdir "$demo_workdir" \
    --max-connections $((fanout + 100)) --request-log "$run/requests-$name.log" \
    --network-threads "$threads" --peer-check off "$@" </dev/null >/dev/null 2>"$log" &
  pid=$!
  started+=("$pid")
  wait_for_port "$log" 's|.*listening on http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p'
}
# start_reference LOG LAUNCHER... : the reference echo server; sets pid and port.
start_reference() {
  local log=$1
  shift
  "$@" --threads "$threads" --port 0 </dev/null >"$log" 2>&1 &
  pid=$!
  started+=("$pid")
  wait_for_port "$log" 's|^listening on 127\.0\.0\.1:\([0-9]*\).*|\1|p'
}
wait_for_port() {
  local i
  port=""
  for i in $(seq 300); do
    port=$(sed -n "$2" "$1" | head -n 1)
    [ -n "$port" ] && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "bench: a server did not start; its log ($1):" >&2
  cat "$1" >&2
  exit 1
}
stop_server() {
  stop_pid "$1"
  local kept=() p
  for p in "${started[@]}"; do [ "$p" = "$1" ] || kept+=("$p"); done
  started=("${kept[@]}")
}

# ---- samples: samples[series] holds one value per repetition
declare -A samples
failures=0
# field OUTPUT KEY: the value of key=value in bench_load's output.
field() { sed -n "s/.* $2=\([^ ]*\).*/\1/p" <<<"$1" | head -n 1; }
# record SERIES LINE KEY: keeps the value, or counts a failure.
record() {
  local value
  value=$(field "$2" "$3")
  if [ -n "$value" ] && ! grep -q '^error' <<<"$2"; then
    samples[$1]+="$value "
  else
    echo "bench: $1 failed: $2" >&2
    failures=$((failures + 1))
  fi
}
median() {
  tr ' ' '\n' <<<"${samples[$1]:-}" | grep . | sort -g |
    awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2];
                              else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
run_load() { "$load" "$@" 2>&1 || true; }

# ---- figures on fresh hosts: memory per idle connection, then key notice vs broadcast
echo "== $fanout connections on a fresh host: memory, key notice vs broadcast ($reps repetitions)"
fresh_host_round() {
  local kind=$1 line
  if [ "$kind" = module ]; then
    start_host "fresh-$kind"
    line=$(run_load notice --port "$port" --connections "$fanout" --rss-pid "$pid" --rounds 3 \
                           --trigger "$key_trigger" --expect onUsbkeyChange)
  else
    start_host "fresh-$kind" --module "$echo_module"
    line=$(run_load notice --port "$port" --connections "$fanout" --rss-pid "$pid" --rounds 3 \
                           --trigger "broadcast:$notice_text" --expect onUsbkeyChange)
  fi
  stop_server "$pid"
  echo "  $kind: $line"
  record "notice.$kind" "$line" last_ms
  record "memory.$kind" "$line" per_connection_kib
}
for ((r = 0; r < reps; r++)); do
  # Which goes first alternates, so neither always meets a warmer machine.
  if ((r % 2 == 0)); then order=(module echo); else order=(echo module); fi
  for kind in "${order[@]}"; do
    fresh_host_round "$kind"
  done
done

# ---- requests/s: host + module, host + echo module, the reference under Wine, side by side
echo "== requests/s and latency ($reps repetitions, ${warmup} s warm-up, ${seconds} s measured)"
start_host module
module_port=$port
start_host echo --module "$echo_module"
echo_port=$port
start_reference "$run/reference-wine.out" "$wine_run" "$win_bin/bench_reference_echo.exe"
reference_port=$port
for ((r = 0; r < reps; r++)); do
  for c in "${connection_counts[@]}"; do
    for target in module echo reference; do
      case "$target" in
        module) p=$module_port expect='"retVal"' ;;
        echo) p=$echo_port expect=SOF_GetVersion ;;
        reference) p=$reference_port expect=SOF_GetVersion ;;
      esac
      line=$(run_load rps --port "$p" --connections "$c" --warmup "$warmup" --seconds "$seconds" \
                          --message "$get_version" --expect "$expect")
      echo "  $target c$c: $line"
      record "rps.$target.c$c" "$line" rps
      record "p50.$target.c$c" "$line" p50_ms
    done
  done
done
stop_all

# ---- the load generator against the native reference: it must not be the limit
echo "== the load generator against the native reference server"
start_reference "$run/reference-native.out" "$native_reference"
line=$(run_load rps --port "$port" --connections 64 --warmup "$warmup" --seconds "$seconds" \
                    --message "$get_version" --expect SOF_GetVersion)
echo "  native reference c64: $line"
record rps.native.c64 "$line" rps
stop_all

# ---- RESULT lines
results=()
# result ID MEASURED UNIT REFNAME REFVALUE TARGET
result() {
  local ratio
  ratio=$(awk -v a="$2" -v b="$5" 'BEGIN { if (a == "-" || b == "-" || b == 0) print "-";
                                          else printf "%.3f", a / b }')
  results+=("$(printf 'RESULT\t%s\t%s\t%s\t%s\t%s\t%s\t%s' "$1" "$2" "$3" "$4" "$5" "$ratio" "$6")")
}
for c in "${connection_counts[@]}"; do
  result "host.module.rps.c$c" "$(median rps.module.c$c)" "req/s" host.echo \
         "$(median rps.echo.c$c)" ">=0.9"
done
for c in "${ratio_counts[@]}"; do
  result "host.echo.rps.c$c" "$(median rps.echo.c$c)" "req/s" "beast.echo.wine.t$threads" \
         "$(median rps.reference.c$c)" ">=0.8"
done
result host.echo.rps.rise.c1-c64 "$(median rps.echo.c64)" "req/s" host.echo.rps.c1 \
       "$(median rps.echo.c1)" ">1"
result host.module.p50.c64 "$(median p50.module.c64)" ms "beast.echo.wine.t$threads" \
       "$(median p50.reference.c64)" "-"
result host.echo.p50.c64 "$(median p50.echo.c64)" ms "beast.echo.wine.t$threads" \
       "$(median p50.reference.c64)" "-"
result "host.notice.c$fanout" "$(median notice.module)" ms host.echo.broadcast \
       "$(median notice.echo)" "<=1.5"
result "host.module.memory_per_connection.c$fanout" "$(median memory.module)" KiB \
       host.echo "$(median memory.echo)" "-"
wine_best=$(printf '%s\n' "$(median rps.reference.c64)" "$(median rps.echo.c64)" \
            "$(median rps.module.c64)" | grep -v '^-$' | sort -g | tail -n 1)
result bench.load.native_reference.rps.c64 "$(median rps.native.c64)" "req/s" \
       wine.fastest.c64 "${wine_best:--}" ">=5"

# ---- other benchmark programs: the in-process message path driver, the soak
other_results() {
  local tree file name program
  for tree in bench win32; do
    file="build/$tree/bench/programs-message_path.txt"
    [ -f "$file" ] || continue
    while IFS=$'\t' read -r name program; do
      [ -n "$program" ] || continue
      echo "== $name ($tree)" >&2
      if [ "$tree" = win32 ]; then
        # In the tests' prefix, whose components the program may register itself.
        tests_prefix_start
        timeout 600 env -u ZELKAPP_WINEPREFIX "$wine_run" "$program" </dev/null || true
      else
        timeout 600 "$program" </dev/null || true
      fi
    done <"$file"
  done
  echo "== who is connecting (tools/bench_peer_check.sh)" >&2
  timeout 900 tools/bench_peer_check.sh --reps "$reps" 2>&1 || echo "== the peer check's figures failed" >&2
  [ "$soak_seconds" -gt 0 ] || return 0
  echo "== the soak, ${soak_seconds} s (tools/soak.sh)" >&2
  timeout $((soak_seconds + 600)) tools/soak.sh "$soak_seconds" 2>&1 || echo "== the soak failed" >&2
}
# Into a file, not a pipe: nothing a program leaves running can hold it open.
other_results >"$run/other.out" 2>&1
cat "$run/other.out"
# The Windows programs end their lines with "\r\n".
other=$(tr -d '\r' <"$run/other.out" | grep $'^RESULT\t' || true)
while IFS= read -r l; do [ -n "$l" ] && results+=("$l"); done <<<"$other"

echo "== results"
printf '%s\n' "${results[@]}"

# ---- the report and the plot
date=$(date +%F)
report="bench/report-$date.md"
# met RATIO TARGET: yes, no, or - when there is no target or no value.
met() {
  awk -v r="$1" -v t="$2" 'BEGIN {
    if (t == "-" || r == "-") { print "-"; exit }
    op = t; sub(/[0-9.]+$/, "", op); v = substr(t, length(op) + 1) + 0; r += 0
    ok = (op == ">=" && r >= v) || (op == ">" && r > v) || (op == "<=" && r <= v) || (op == "<" && r < v)
    print ok ? "yes" : "no" }'
}
{
  echo "# Benchmark report, $date"
  echo
  echo "- machine: $(nproc) cores, $(uname -sr), $(wine --version 2>/dev/null || echo wine)"
  echo "- $reps repetitions, medians; each figure's reference measured in the same run," \
       "interleaved; loads of ${warmup} s warm-up and ${seconds} s measured, closed loop" \
       "(each connection sends its next request when its reply arrives)"
  echo "- host network threads: $threads (\`--network-threads\`); the reference echo server gets as many"
  echo "- requests: \`$get_version\`; notices to $fanout connections: the demo component's" \
       "\`Demo_SimulateKey\` against the echo module's broadcast of the same text, until the" \
       "last connection has it; memory: the host's VmRSS growth from 0 to $fanout idle" \
       "connections, on a fresh host"
  echo
  echo "| figure | measured | unit | reference | reference value | ratio | target | met |"
  echo "|---|---|---|---|---|---|---|---|"
  for l in "${results[@]}"; do
    IFS=$'\t' read -r _ id measured unit refname refvalue ratio target <<<"$l"
    echo "| $id | $measured | $unit | $refname | $refvalue | $ratio | $target | $(met "$ratio" "$target") |"
  done
  echo
  echo "Requests/s against connections (\`bench/rps.png\`):"
  echo
  echo "| connections | host + module | host + echo module | Beast echo under Wine |"
  echo "|---|---|---|---|"
  for c in "${connection_counts[@]}"; do
    echo "| $c | $(median rps.module.c$c) | $(median rps.echo.c$c) | $(median rps.reference.c$c) |"
  done
  echo
  echo "![requests/s against connections](rps.png)"
  [ "$failures" -eq 0 ] || { echo; echo "$failures measurement(s) failed; see the run's output."; }
} >"$report"
data="$run/rps.dat"
for c in "${connection_counts[@]}"; do
  echo "$c $(median rps.module.c$c) $(median rps.echo.c$c) $(median rps.reference.c$c)"
done | sed 's/ - / ? /g; s/ -$/ ?/' >"$data"
gnuplot <<EOF
set terminal png size 800,500
set output "bench/rps.png"
set title "requests/s against connections ($date, $(nproc) cores, Wine)"
set xlabel "connections"
set ylabel "requests/s"
set logscale x 2
set xrange [0.8:320]
set xtics (1, 4, 16, 64, 256)
set yrange [0:*]
set key top left Left reverse box opaque
set style data linespoints
set datafile missing "?"
set grid
plot "$data" using 1:2 lw 2 pt 7 title "host + module", \
     "" using 1:3 lw 2 pt 5 title "host + echo module", \
     "" using 1:4 lw 2 pt 9 title "Beast echo, $threads threads, under Wine"
EOF
echo "== wrote $report and bench/rps.png"
[ "$failures" -eq 0 ]
