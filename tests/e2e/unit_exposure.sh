#!/usr/bin/env bash
# The unit's exposure as systemd rates it, with no systemd running: systemd-analyze security
# --offline=true on deploy/qxb.service.in with the prefix filled in as cmake --install fills it
# (@PREFIX@ is all it replaces) must be 2.0 or less.
# usage: unit_exposure.sh REPO
set -euo pipefail
repo=$1
if ! command -v systemd-analyze >/dev/null; then
  echo "no systemd-analyze (systemd): skipped"
  exit 77
fi
work=$(mktemp -d /tmp/qxb-unit.XXXXXX)
trap 'rm -rf "$work"' EXIT
sed 's|@PREFIX@|/opt/qxb|g' "$repo/deploy/qxb.service.in" >"$work/qxb.service"
# --threshold counts in tenths: 20 is an exposure of 2.0.
if ! systemd-analyze security --offline=true --threshold=20 "$work/qxb.service" >"$work/rating.out" 2>&1; then
  grep -v "✓" "$work/rating.out" >&2
  echo "unit_exposure.sh: the unit's exposure is above 2.0" >&2
  exit 1
fi
tail -1 "$work/rating.out"
