#!/usr/bin/env bash
# Runs a command with the environment of the private Firebird server that start.sh wrote: from the
# file that QXB_FBSERVER_ENV names when it is set (scripts/test.sh sets it, so that only the
# entries against that server see it), else as the caller's shell already holds it after
# `source DIR/env`. With --freezing, the command stops that server for a while, and takes the file
# that QXB_FBSERVER_FREEZE_ENV names when it is set: scripts/test.sh gives those commands a server
# of their own, so the others never find theirs frozen.
# Usage: with-env.sh [--freezing] COMMAND [ARGUMENTS...]
set -euo pipefail
env_file=${QXB_FBSERVER_ENV:-}
if [ "${1:-}" = "--freezing" ]; then
  shift
  env_file=${QXB_FBSERVER_FREEZE_ENV:-$env_file}
fi
if [ -n "$env_file" ]; then
  # shellcheck disable=SC1090
  source "$env_file"
fi
exec "$@"
