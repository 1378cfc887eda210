# shellcheck shell=bash disable=SC2154
# Sourced by the load benchmarks that serve the demo install tree (its embedded databases): the
# scratch folder and its clean-up, the tree with the stand-in authentication service running, and
# the wait for a program's start line. The caller sets `root` (the repository) before sourcing it.

# demo_tree PREFIX BUILD: lays the tree out in a scratch folder $work (removed, and the processes
# in $pids stopped, when the script exits), with qxb.so of BUILD in $work/bin and qxb-siblings of
# BUILD running.
demo_tree() {
  local build=$2 siblings_url
  work=$(mktemp -d "/tmp/$1.XXXXXX")
  pids=()
  trap demo_tree_cleanup EXIT
  mkdir -p "$work/bin" "$work/files" "$work/logs" "$work/data"
  cp "$build/api/startup/qxb.so" "$work/bin/qxb.so"
  "$root/db/demo/create-demo.sh" "$work/data" >/dev/null
  touch "$work/files/tokens.txt"
  "$build/tools/siblings/qxb-siblings" --bind 127.0.0.1 --port 0 --tokens "$work/files/tokens.txt" \
    --demo-token-file "$work/files/token.txt" >"$work/siblings.out" 2>&1 &
  pids+=($!)
  siblings_url=$(listening_line "$work/siblings.out" | sed 's/.*listening on //')
  sed -e "s|@SIBLINGS@|$siblings_url|" -e "s|@DATA@|$work/data|" "$root/scripts/demo/setup.json" \
    >"$work/files/setup.json"
}

demo_tree_cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}

# listening_line FILE: the start line a program wrote to FILE (waits up to 30 s for it).
listening_line() {
  for _ in $(seq 300); do
    grep -m1 "listening on" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "$0: no start line in $1:" >&2
  cat "$1" >&2
  return 1
}
