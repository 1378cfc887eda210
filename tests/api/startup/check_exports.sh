#!/usr/bin/env bash
# Fails unless the module's dynamic symbol table defines exactly the three entry points.
set -euo pipefail
defined=$(nm -D --defined-only "$1" | awk '{print $NF}' | sort)
expected=$(printf '%s\n' GetExtensionVersion HttpExtensionProc TerminateExtension | sort)
if [ "$defined" != "$expected" ]; then
  echo "unexpected exports of $1:"
  diff <(echo "$expected") <(echo "$defined") || true
  exit 1
fi
echo "exports: $(echo $defined)"
