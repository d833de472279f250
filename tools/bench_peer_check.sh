#!/usr/bin/env bash
# What the check of who is connecting costs under Wine: two hosts in the
# demo's prefix, one with --peer-check same-user and one with off, each
# driven by peer_client.exe (a Windows program of the same prefix, which the
# check serves): N new connections, P at a time, each one GET /health, while
# a connection served before them sends GET /health again and again. Each
# figure of same-user is printed beside the same of off, measured in the same
# run, interleaved, repeated, as medians in RESULT lines (tools/bench.sh
# collects them): the time a new connection takes to its answer (its owner's
# lookup is the difference) and the latency of the served connection's
# requests meanwhile (none of which may wait for the lookups). Talks to
# 127.0.0.1 only; every host started here is stopped.
#   tools/bench_peer_check.sh [--reps N] [--connections N] [--parallel P]
#   (defaults 5, 200 and 4; with P = 1 a new connection's time is one lookup's and the rest)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
reps=5
connections=200
parallel=4
while [ $# -gt 0 ]; do
  case "$1" in
    --reps) reps=$2; shift 2 ;;
    --connections) connections=$2; shift 2 ;;
    --parallel) parallel=$2; shift 2 ;;
    -h|--help) sed -n '2,15p' "$0"; exit 0 ;;
    *) echo "bench_peer_check: unknown argument $1" >&2; exit 2 ;;
  esac
done
cmake --build --preset win32 --target wshost mod_websocket_zelkapp peer_client >/dev/null
win_bin="$root/build/win32/bin"
run="$root/build/win32/bench-run"
mkdir -p "$run"
. tools/demo-prefix.sh
pids=()
finish() {
  local pid
  for pid in "${pids[@]}"; do
    kill -INT "$pid" 2>/dev/null || continue
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  demo_prefix_stop
}
trap finish EXIT
demo_prefix_prepare "$root/build/win32"

# start_host CHECK: a host with --peer-check CHECK; prints its port.
declare -A port_of
start_host() {
  local log="$run/peer-check-$1.err" port=""
  demo_wine "$win_bin/wshost.exe" --port 0 --request-log - --peer-check "$1" \
    </dev/null >/dev/null 2>"$log" &
  pids+=("$!")
  for _ in $(seq 300); do
    port=$(sed -n 's|.*listening on http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' "$log" | head -n 1)
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || { echo "bench_peer_check: the host did not start:" >&2; cat "$log" >&2; exit 1; }
  port_of[$1]=$port
}
start_host same-user
start_host off

declare -A samples
failures=0
field() { sed -n "s/.*\b$2=\([^ ]*\).*/\1/p" <<<"$1" | head -n 1; }
median() {
  tr ' ' '\n' <<<"${samples[$1]:-}" | grep . | sort -g |
    awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2];
                              else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
echo "== who is connecting: $connections new connections, $parallel at a time, beside a served one ($reps repetitions)"
for ((r = 0; r < reps; r++)); do
  if ((r % 2 == 0)); then order=(same-user off); else order=(off same-user); fi
  for check in "${order[@]}"; do
    # Into a file, not a pipe, as every output of Wine programs here.
    demo_wine "$win_bin/peer_client.exe" bench "${port_of[$check]}" "$connections" "$parallel" \
      </dev/null >"$run/peer-client.out" 2>&1 || true
    line=$(tr -d '\r' <"$run/peer-client.out")
    echo "  $check: $line"
    if [ "$(field "$line" failed)" != 0 ]; then
      echo "bench_peer_check: $check failed: $line" >&2
      failures=$((failures + 1))
      continue
    fi
    for key in new_p50_ms new_p90_ms other_p50_ms other_p99_ms other_max_ms; do
      samples[$check.$key]+="$(field "$line" "$key") "
    done
  done
done
refused=$(grep -c 'refused a connection' "$run/peer-check-same-user.err" || true)
echo "  connections the same-user host refused: $refused"

result() {
  local ratio
  ratio=$(awk -v a="$2" -v b="$5" 'BEGIN { if (a == "-" || b == "-" || b == 0) print "-";
                                          else printf "%.3f", a / b }')
  printf 'RESULT\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" "$5" "$ratio" "$6"
}
c=$connections.p$parallel
result "host.peer_check.new_connection.p50.c$c" "$(median same-user.new_p50_ms)" ms \
       host.peer_check_off "$(median off.new_p50_ms)" "-"
result "host.peer_check.new_connection.p90.c$c" "$(median same-user.new_p90_ms)" ms \
       host.peer_check_off "$(median off.new_p90_ms)" "-"
result "host.peer_check.served_latency.p50.c$c" "$(median same-user.other_p50_ms)" ms \
       host.peer_check_off "$(median off.other_p50_ms)" "<=1.5"
result "host.peer_check.served_latency.p99.c$c" "$(median same-user.other_p99_ms)" ms \
       host.peer_check_off "$(median off.other_p99_ms)" "-"
result "host.peer_check.served_latency.max.c$c" "$(median same-user.other_max_ms)" ms \
       host.peer_check_off "$(median off.other_max_ms)" "-"
[ "$failures" -eq 0 ] && [ "$refused" -eq 0 ]
