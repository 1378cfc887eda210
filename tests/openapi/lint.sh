#!/usr/bin/env bash
# Lints api/openapi/openapi.json with Redocly's OpenAPI validator, installed by npm from this
# folder's lock file into BUILD/openapi-lint (once, and again when the lock file changes).
# usage: lint.sh REPO BUILD [DOCUMENT]
set -euo pipefail
repo=$1 build=$2 document=${3:-$1/api/openapi/openapi.json}
here=$repo/tests/openapi
tools=$build/openapi-lint
mkdir -p "$tools"
if ! cmp -s "$here/package-lock.json" "$tools/package-lock.json" || [ ! -x "$tools/node_modules/.bin/redocly" ]; then
  cp "$here/package.json" "$here/package-lock.json" "$tools/"
  (cd "$tools" && npm ci --no-audit --no-fund --loglevel=error)
fi
# No telemetry and no look-up of a newer release: the run asks nothing of the network.
REDOCLY_TELEMETRY=off REDOCLY_SUPPRESS_UPDATE_NOTICE=true NO_UPDATE_NOTIFIER=1 \
  "$tools/node_modules/.bin/redocly" lint --config "$here/redocly.yaml" --format stylish "$document"
