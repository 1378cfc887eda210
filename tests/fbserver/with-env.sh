#!/usr/bin/env bash
# Runs a command with the environment of the private Firebird server that start.sh wrote: from the
# file that QXB_FBSERVER_ENV names when it is set (scripts/test.sh sets it, so that only the
# entries against that server see it), else as the caller's shell already holds it after
# `source DIR/env`.
# Usage: with-env.sh COMMAND [ARGUMENTS...]
set -euo pipefail
if [ -n "${QXB_FBSERVER_ENV:-}" ]; then
  # shellcheck disable=SC1090
  source "$QXB_FBSERVER_ENV"
fi
exec "$@"
