#!/usr/bin/env bash
# Runs the main job, tools/run.sh, as a user would, on the loopback: a first
# run on a free port must say each step, then the address to open with what
# the host found, only once the host answers /health; a second run on that
# port must say that the port is in use, exit non-zero and leave the first
# host serving; a run with a setting the host does not know must exit
# non-zero; Ctrl+C must end the first run cleanly, and the last run out must
# stop the demo prefix's Wine server. Every wait is bounded; whatever it
# started is stopped at the end.
#   tools/run_test.sh
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
prefix="$root/build/win32/demo-wineprefix"
work=$(mktemp -d "${TMPDIR:-/tmp}/run_test.XXXXXX")
failures=0
first=

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Job control puts each run in a process group of its own, as a terminal
# does, where Ctrl+C reaches the whole run; without it bash would start them
# with Ctrl+C ignored.
set -m

cleanup() {
  if [ -n "$first" ] && kill -0 "$first" 2>/dev/null; then
    kill -KILL -- "-$first" 2>/dev/null
    wait "$first" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# GET /health on 127.0.0.1:PORT through bash's own sockets; prints the
# status line and fails when nothing answers within 5 s.
health_status() {
  timeout 5 bash -c '
    exec 3<>"/dev/tcp/127.0.0.1/$1" || exit 1
    printf "GET /health HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nConnection: close\r\n\r\n" "$1" >&3
    head -n 1 <&3 | tr -d "\r"' _ "$1" 2>/dev/null
}

# Polls FILE until PATTERN (grep -E) matches a line, for at most SECONDS.
wait_for() {
  local file=$1 pattern=$2 seconds=$3 pid=${4:-}
  local deadline=$((SECONDS + seconds))
  while [ $SECONDS -lt $deadline ]; do
    grep -qE "$pattern" "$file" 2>/dev/null && return 0
    if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then
      grep -qE "$pattern" "$file" 2>/dev/null
      return
    fi
    sleep 0.2
  done
  return 1
}

# Processes that run in the demo's prefix (its Wine server among them).
prefix_processes() {
  local p
  for p in /proc/[0-9]*; do
    { tr '\0' '\n' <"$p/environ"; } 2>/dev/null | grep -qx "WINEPREFIX=$prefix" && echo "${p#/proc/}"
  done
}

log1="$work/first.out"
"$root/tools/run.sh" --port 0 --request-log "$work/requests.log" >"$log1" 2>&1 &
first=$!
if ! wait_for "$log1" '^Open http://127\.0\.0\.1:[0-9]+/' 600 "$first"; then
  fail "the first run printed no address to open"
  cat "$log1" >&2
  exit 1
fi
port=$(sed -n 's|^Open http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' "$log1" | head -n 1)
echo "the first run serves port $port"

# The address is printed once the host answers, and after the steps.
[ "$(health_status "$port")" = "HTTP/1.1 200 OK" ] || fail "the first host does not answer /health"
for step in "building" "preparing the Wine prefix" "registering the demo component"; do
  [ "$(grep -cx "$step" "$log1")" = 1 ] || fail "the step line \"$step\" is not there once"
done
open_line=$(grep -n '^Open http' "$log1" | head -n 1 | cut -d: -f1)
step_line=$(grep -nx 'registering the demo component' "$log1" | head -n 1 | cut -d: -f1)
[ -n "$step_line" ] && [ "$open_line" -gt "$step_line" ] || fail "the address comes before the steps"
grep -qE "^  allowed origins: +http://127\.0\.0\.1:$port, http://localhost:$port$" "$log1" ||
  fail "no line of the allowed origins"
grep -qE '^  peer check: +off: any program of this machine is served$' "$log1" ||
  fail "no line of the peer check, or it is not off"
grep -qE '^  working folder: +.*demo-run$' "$log1" || fail "no line of the working folder"
grep -qE '^  COM\.idl: +found, [1-9][0-9]* methods$' "$log1" || fail "no line of COM.idl's methods"
grep -qE '^  main component class: +registered$' "$log1" || fail "no line of the registration"

# A second run on the same port.
log2="$work/second.out"
timeout 600 "$root/tools/run.sh" --port "$port" >"$log2" 2>&1 </dev/null
status=$?
[ "$status" -ne 0 ] && [ "$status" -ne 124 ] || fail "the second run exited with $status"
grep -qx "port $port is already in use (is the host already running?)" "$log2" ||
  fail "the second run does not say that the port is in use"
grep -q '^Open http' "$log2" && fail "the second run printed an address to open"
[ "$(health_status "$port")" = "HTTP/1.1 200 OK" ] ||
  fail "the first host stopped answering after the second run"

# A setting the host does not know; the first host still serves after it.
log3="$work/bogus.out"
timeout 600 "$root/tools/run.sh" --port 0 --bogus >"$log3" 2>&1 </dev/null
status=$?
[ "$status" -ne 0 ] && [ "$status" -ne 124 ] || fail "run.sh --bogus exited with $status"
grep -q 'unknown setting "--bogus"' "$log3" || fail "run.sh --bogus does not name the setting"
grep -q '^Open http' "$log3" && fail "run.sh --bogus printed an address to open"
[ "$(health_status "$port")" = "HTTP/1.1 200 OK" ] ||
  fail "the first host stopped answering after run.sh --bogus"

# Ctrl+C ends the first run, which is the last user of the prefix.
kill -INT -- "-$first"
deadline=$((SECONDS + 60))
while kill -0 "$first" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.2; done
if kill -0 "$first" 2>/dev/null; then
  fail "the first run did not end within 60 s of Ctrl+C"
else
  wait "$first"
  status=$?
  first=
  [ "$status" = 0 ] || fail "the first run exited with $status after Ctrl+C"
  grep -q 'wshost\[[0-9]*\]: stopped' "$log1" || fail "the first host did not stop cleanly"
fi
deadline=$((SECONDS + 30))
while [ -n "$(prefix_processes)" ] && [ $SECONDS -lt $deadline ]; do sleep 0.2; done
[ -z "$(prefix_processes)" ] || fail "processes still run in the demo prefix: $(prefix_processes)"

if [ "$failures" -gt 0 ]; then
  for f in "$log1" "$log2" "$log3"; do
    echo "== $f" >&2
    cat "$f" >&2
  done
  exit 1
fi
echo "== what the first run printed"
cat "$log1"
echo "run.sh: all checks held"
