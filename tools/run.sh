#!/usr/bin/env bash
# Builds the Windows host, the module and the demo component when needed,
# registers the component in a Wine prefix of its own and runs the host there,
# serving the demo page from demo/, saying each step as it begins. Once the
# host answers /health it prints the address to open with what the host found
# (the allowed origins, the working folder, COM.idl and its methods, whether
# the main component class is registered) and the request log's path
# (build/win32/run/requests-PORT.log, so that runs on different ports keep
# logs of their own; with --port 0 the host's default file, whose name
# carries the port it got). Extra arguments go to wshost (tools/run.sh
# --help lists them). The host runs with --peer-check off unless they say
# otherwise: the browser that opens the page is a native program, whose
# connections Wine names no process for. Ctrl+C stops the host, which closes every connection.
# Exits with the host's status; on a port that is taken it says so and exits
# 1 without touching the host that has it. The prefix's Wine server is
# stopped by the last run that uses the prefix (tools/demo-prefix.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# What the arguments say of the address; the host's own line has the last word.
listen=127.0.0.1
port=8780
help=no
# The request log stays in the build tree, named for the port; a --request-log
# given here wins.
request_log_given=no
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  case "${args[$i]}" in
    --port=*) port="${args[$i]#--port=}" ;;
    --port) port="${args[$((i + 1))]:-$port}" ;;
    --listen=*) listen="${args[$i]#--listen=}" ;;
    --listen) listen="${args[$((i + 1))]:-$listen}" ;;
    --request-log=* | --request-log) request_log_given=yes ;;
    --help | -h | /?) help=yes ;;
  esac
done
request_log_args=()
if [ "$request_log_given" = no ] && [ "$port" != 0 ]; then
  request_log_args=(--request-log "$root/build/win32/run/requests-$port.log")
fi

# GET /health on ADDRESS:PORT through bash's own sockets: the body, or a
# failure when nothing answers 200 within 5 s.
health_of() {
  local reply
  reply=$(timeout 5 bash -c '
    exec 3<>"/dev/tcp/$1/$2" || exit 1
    printf "GET /health HTTP/1.1\r\nHost: %s:%s\r\nConnection: close\r\n\r\n" "$3" "$2" >&3
    cat <&3' _ "$1" "$2" "$3" 2>/dev/null) || return 1
  case $reply in
    "HTTP/1.1 200 "*) printf '%s\n' "${reply##*$'\r\n\r\n'}" ;;
    *) return 1 ;;
  esac
}

# Whether anything accepts connections on ADDRESS:PORT.
port_taken() {
  timeout 5 bash -c 'exec 3<>"/dev/tcp/$1/$2"' _ "$1" "$2" 2>/dev/null
}

# Before anything is built or started: the port of a running host is left to it.
if [ "$help" = no ] && [ "$port" != 0 ] && port_taken "$listen" "$port"; then
  echo "port $port is already in use (is the host already running?)" >&2
  exit 1
fi

echo "building"
if [ ! -f build/win32/build.ninja ]; then
  tools/setup.sh
  cmake --preset win32
fi
cmake --build --preset win32 --target wshost mod_websocket_zelkapp zelk_demo_component

# The demo component, registered in a prefix of its own; the host runs in a
# folder that holds the component's COM.idl.
. tools/demo-prefix.sh
mkdir -p build/win32/run
host_log=$(mktemp build/win32/run/host-XXXXXX.log)
announcer=
finish() {
  if [ -n "$announcer" ]; then
    kill "$announcer" 2>/dev/null || true
    wait "$announcer" 2>/dev/null || true
  fi
  rm -f "$host_log"
  demo_prefix_stop
}
trap finish EXIT
echo "preparing the Wine prefix"
demo_prefix_prepare "$root/build/win32"
echo "registering the demo component"
demo_prefix_register

# The text after "wshost[PID]: PREFIX" on the host's first such line.
banner() {
  sed -n "s/^.* wshost\[[0-9]*\]: $1//p" "$host_log" | head -n 1 | tr -d '\r'
}

# Once the host has said where it listens and answers /health there: the
# address and what the host found. Its own line, not the port, says that
# this host listens: another one may hold the port.
announce() {
  local deadline=$((SECONDS + 120)) url address health found methods problem registered
  until url=$(banner 'listening on ' | sed -n 's|^\(http://[^ ]*/\) .*|\1|p'); [ -n "$url" ]; do
    [ $SECONDS -lt $deadline ] || return 0
    sleep 0.2
  done
  address=${url#http://}
  address=${address%/}
  local host_part=${address%:*} port_part=${address##*:}
  until health=$(health_of "$(tr -d '[]' <<<"$host_part")" "$port_part" "$host_part"); do
    if [ $SECONDS -ge $deadline ]; then
      echo "run.sh: the host does not answer $url""health" >&2
      return 0
    fi
    sleep 0.2
  done
  found=$(sed -n 's/.*"com_idl_found":\(true\|false\).*/\1/p' <<<"$health")
  methods=$(sed -n 's/.*"com_idl_methods":\([0-9]*\).*/\1/p' <<<"$health")
  problem=$(sed -n 's/.*"com_idl_problem":"\([^"]*\)".*/\1/p' <<<"$health")
  registered=$(sed -n 's/.*"main_class_registered":\(true\|false\).*/\1/p' <<<"$health")
  echo
  echo "Open $url in a browser; Ctrl+C stops the host."
  echo "  allowed origins:       $(banner 'allowed origins: ')"
  echo "  peer check:            $(banner 'peer check: ')"
  echo "  working folder:        $(banner 'working folder: ')"
  if [ "$problem" = utf-16 ]; then
    echo "  COM.idl:               $(banner 'COM.idl: ')"
  elif [ "$found" = true ]; then
    echo "  COM.idl:               found, $methods methods"
  else
    echo "  COM.idl:               not found or unreadable: the module knows no methods"
  fi
  if [ "$registered" = true ]; then
    echo "  main component class:  registered"
  else
    echo "  main component class:  not registered: the module cannot create the component"
  fi
  # The file chosen here by its own name, else as the host's own line names it.
  local request_log=${request_log_args[1]:-}
  if [ -z "$request_log" ]; then
    request_log=$(sed -n 's/^.* wshost\[[0-9]*\]: request log: \(.*\) (up to [0-9]* bytes, then .*/\1/p' \
      "$host_log" | head -n 1 | tr -d '\r')
  fi
  if [ -z "$request_log" ]; then
    echo "Requests and replies are shown below."
  else
    echo "Requests and replies are logged to $request_log (older ones in $request_log.1)."
  fi
  echo "The demo user is DEMO0001 with the PIN 123456; Demo_SimulateKey inserts or removes a key."
  echo
}
if [ "$help" = no ]; then
  announce &
  announcer=$!
fi

# The host handles Ctrl+C itself; the script goes on to stop Wine afterwards.
# Its log reaches the console as it comes and the announcer through the file.
status=0
demo_wine build/win32/bin/wshost.exe --workdir "$demo_workdir" --web-root "$root/demo/web" \
  --peer-check off "${request_log_args[@]}" "$@" 2> >(tee -i "$host_log" >&2) ||
  status=$?
exit "$status"
