#!/usr/bin/env bash
# Builds the service and runs it on 127.0.0.1:8080 from a demo install tree under demo/, with the
# stand-in authentication and notification services on 127.0.0.1:8301 (scripts/demo/launch.sh).
# SIGINT or SIGTERM to this script (Ctrl-C) stops them, and it exits once they have ended.
# demo/files/setup.json is made anew from scripts/demo/setup.json on every run; a page served from
# another origin is allowed with --allow-origin (once per origin).
# Usage: scripts/run.sh [--port N] [--siblings-port N]        (two demos side by side: both)
#                       [--allow-origin URL]...              (URL: http://127.0.0.1:5500)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

"$root/scripts/deps.sh" run
"$root/scripts/build.sh" --service
exec "$root/scripts/demo/launch.sh" "$root/build" "$root/demo" "$@"
