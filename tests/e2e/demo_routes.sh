#!/usr/bin/env bash
# Lays out a demo install tree (bin/qxb.so, files/setup.json, data/ with the demo databases),
# starts the stand-in sibling services and qxb-server on free ports, and checks the read routes
# over HTTP with an admitted token (routes.py).
# usage: demo_routes.sh SERVER MODULE SIBLINGS REPO PYTHON
set -euo pipefail
server=$1 module=$2 siblings=$3 repo=$4 python=$5
. "$repo/tests/support/wait.sh"
work=$(mktemp -d /tmp/qxb-e2e.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/bin" "$work/files" "$work/logs" "$work/data"
cp "$module" "$work/bin/qxb.so"
"$repo/db/demo/create-demo.sh" "$work/data" >/dev/null
touch "$work/files/tokens.txt"

"$siblings" --bind 127.0.0.1 --port 0 --tokens "$work/files/tokens.txt" \
  --demo-token-file "$work/files/token.txt" >"$work/siblings.out" 2>&1 &
pids+=($!)
siblings_url=$(listening_line "$work/siblings.out" "listening on" "${pids[-1]}" | sed 's/.*listening on //')
sed -e "s|@SIBLINGS@|$siblings_url|" -e "s|@DATA@|$work/data|" "$repo/scripts/demo/setup.json" \
  >"$work/files/setup.json"

"$server" --module "$work/bin/qxb.so" --bind 127.0.0.1 --port 0 --threads 8 \
  >"$work/server.out" 2>&1 &
pids+=($!)
address=$(listening_line "$work/server.out" "listening on" "${pids[-1]}" | sed 's/.*listening on \([^ ]*\).*/\1/')

"$python" "$repo/tests/e2e/routes.py" "http://$address/api/qxb" "$(cat "$work/files/token.txt")"
