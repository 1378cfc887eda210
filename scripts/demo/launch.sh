#!/usr/bin/env bash
# The demo's launcher, which scripts/run.sh runs after its build: lays out a demo install tree
# under DEMO with the module of BUILD (bin/qxb.so, files/setup.json, logs/, data/ with the demo
# databases, kept while db/ is unchanged), starts the stand-in authentication and notification
# services and the host, prints what to try, and runs until the host ends or SIGINT or SIGTERM
# reaches this script: sent to its PID, or to its whole process group by a terminal's Ctrl-C.
# It then stops the host and the stand-ins with SIGTERM and exits once they have ended, with the
# host's status (0 after its orderly stop); a second signal meanwhile kills them.
# files/setup.json is made anew from scripts/demo/setup.json on every run (an edit of it is lost).
# usage: launch.sh BUILD DEMO [--port N] [--siblings-port N] [--siblings PROGRAM] [--allow-origin URL]...
#   N = 0: a free port; PROGRAM: the stand-in services' program, when BUILD has none; URL: the
#   origin of a page (scheme://host[:port]) added to the allowed origins, once per page
set -euo pipefail
# A shell cannot trap a signal that was ignored when it started, as SIGINT is in the background of
# a non-interactive script (`setsid bash scripts/run.sh &`): such a start runs again with SIGINT
# and SIGTERM at their defaults, so that either reaches the trap below however this was started.
if [ -n "$(trap -p INT TERM)" ]; then
  exec env --default-signal=INT,TERM "$BASH" "$0" "$@"
fi
root=$(cd "$(dirname "$0")/../.." && pwd)
usage="usage: $0 BUILD DEMO [--port N] [--siblings-port N] [--siblings PROGRAM] [--allow-origin URL]..."
[ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }
build=$(cd "$1" && pwd)
mkdir -p "$2"
demo=$(cd "$2" && pwd)
shift 2
port=8080
siblings_port=8301
siblings=$build/tools/siblings/qxb-siblings
origins=""  # the pages' origins of --allow-origin, each as ', "URL"'
while [ $# -gt 0 ]; do
  case "$1" in
    --port) port=${2:?--port takes a number}; shift 2 ;;
    --siblings-port) siblings_port=${2:?--siblings-port takes a number}; shift 2 ;;
    --siblings) siblings=${2:?--siblings takes a program}; shift 2 ;;
    --allow-origin)
      # An origin as a browser sends it: nothing of it can then break the settings file's JSON.
      [[ ${2:-} =~ ^https?://([A-Za-z0-9.-]+|\[[0-9A-Fa-f:.]+\])(:[0-9]{1,5})?$ ]] || {
        echo "$0: --allow-origin takes an origin such as http://127.0.0.1:5500 (scheme, host," \
          "optional port; no path), not '${2:-}'" >&2
        exit 2
      }
      origins+=", \"$2\""
      shift 2
      ;;
    *) echo "$0: unknown option $1" >&2; exit 2 ;;
  esac
done

# The programs started, and how the script stops them: one signal asks (SIGTERM), the next kills.
# `asked` counts the children sent SIGTERM, so that one recorded after the first signal is asked
# too, and none twice.
children=()
asked=0
stopping=0
interrupted=0
stop_children() {
  interrupted=1
  if [ "$stopping" = 1 ]; then
    [ ${#children[@]} -eq 0 ] || kill -KILL "${children[@]}" 2>/dev/null || true
  else
    stopping=1
    ask_rest
  fi
}
ask_rest() {
  local rest=("${children[@]:asked}")
  asked=${#children[@]}
  [ ${#rest[@]} -eq 0 ] || kill -TERM "${rest[@]}" 2>/dev/null || true
}
# Records the program just started in the background. A signal may come between its start and
# this call: the trap then ran before the program was a child on record, and it is asked here.
started() {
  children+=("$1")
  [ "$stopping" = 0 ] || ask_rest
}
# Stops every child and waits for each to end, however many signals interrupt the wait.
end_children() {
  local pid
  [ "$stopping" = 1 ] || stop_children
  for pid in "${children[@]}"; do
    while kill -0 "$pid" 2>/dev/null; do wait "$pid" 2>/dev/null || true; done
  done
}
trap 'stop_children' INT TERM
trap 'end_children' EXIT

# Waits up to 30 s for the line a program prints once it listens, while it runs and no stop was
# asked for, and sets `address` to what follows "listening on ".
listening_address() {
  local pid=$1 file=$2 deadline=$((SECONDS + 30)) line
  address=""
  while [ $SECONDS -lt $deadline ] && [ "$stopping" = 0 ] && kill -0 "$pid" 2>/dev/null; do
    line=$(grep -m1 'listening on ' "$file" 2>/dev/null || true)
    if [ -n "$line" ]; then
      line=${line#*listening on }
      address=${line%% *}
      return 0
    fi
    sleep 0.1
  done
  [ "$stopping" = 1 ] && exit 1
  echo "$0: $(basename "$file" .out) did not start:" >&2
  cat "$file" >&2
  exit 1
}

mkdir -p "$demo/bin" "$demo/files" "$demo/logs" "$demo/data"
install -m 0755 "$build/api/startup/qxb.so" "$demo/bin/qxb.so"
# The demo databases are made on the first run and kept while db/ is unchanged.
"$root/db/demo/create-demo.sh" "$demo/data"
[ "$stopping" = 0 ] || exit 1  # a stop asked for while the databases were made
touch "$demo/files/tokens.txt"
rm -f "$demo/files/demo-token.txt"
# The start lines are looked for in files that the last run left: each is emptied before its
# program starts, or a look that came before the program had opened its file would find the last
# run's address there.
: >"$demo/logs/siblings.out"
: >"$demo/logs/server.out"

"$siblings" --bind 127.0.0.1 --port "$siblings_port" \
  --tokens "$demo/files/tokens.txt" --record "$demo/logs/siblings-calls.jsonl" \
  --mails "$demo/logs/siblings-mails.jsonl" --demo-token-file "$demo/files/demo-token.txt" \
  >"$demo/logs/siblings.out" 2>&1 &
started $!
listening_address "${children[0]}" "$demo/logs/siblings.out"
sed -e "s|@SIBLINGS@|$address|" -e "s|@DATA@|$demo/data|" \
  -e "s|^\( *\"origensPermitidas\": \[.*\)\]|\1$origins]|" \
  "$root/scripts/demo/setup.json" >"$demo/files/setup.json"

[ "$stopping" = 0 ] || exit 1  # a stop asked for once the stand-ins listened
# The host's start line goes to logs/server.out; its errors to this terminal.
"$build/host/qxb-server" --module "$demo/bin/qxb.so" --bind 127.0.0.1 --port "$port" \
  >"$demo/logs/server.out" &
server=$!
started "$server"
listening_address "$server" "$demo/logs/server.out"
token=$(cat "$demo/files/demo-token.txt")
api=http://$address/api/qxb
"$root/scripts/demo/try.sh" "$api" "$token" "$demo" "$root" $$

# Until the host ends: a signal's trap interrupts the wait and asks everything to stop; the wait
# then goes on for the host's own end and status.
status=0
while :; do
  interrupted=0
  if wait "$server" 2>/dev/null; then ended=0; else ended=$?; fi
  [ "$ended" = 127 ] || status=$ended  # 127: already waited for
  [ "$interrupted" = 1 ] && [ "$ended" != 127 ] || break
done
end_children
trap - EXIT
exit "$status"
