#!/usr/bin/env bash
# Installs the Debian packages the build, the demo and the tests need, when any is missing.
# Usage: scripts/deps.sh [build|run|test]
set -euo pipefail

build_packages=(
  build-essential cmake pkg-config ninja-build lld
  libboost-dev nlohmann-json3-dev libcurl4-openssl-dev libssl-dev
  libzip-dev zlib1g-dev libturbojpeg0-dev libhpdf-dev libstb-dev
  libfbclient2 firebird-dev firebird3.0-server-core firebird3.0-utils
  googletest libgtest-dev libgmock-dev libbenchmark-dev prometheus-cpp-dev
)
# promtool (package prometheus) checks a scrape of the admin listener's /metrics; lintian checks
# the Debian package, python3-seccomp applies the unit's system call filter in the package's
# install test, nginx-light checks README.md's proxy block (nginx -t); python3-jsonschema: the
# answers of the route suite against the OpenAPI description; chromium and python3-websockets: the
# browser test, which drives Chromium over its DevTools protocol.
test_packages=(firebird3.0-server wrk curl python3 poppler-utils prometheus lintian python3-seccomp
  nginx-light python3-jsonschema python3-websockets chromium)
run_packages=(curl libprometheus-cpp-core1.0)

wanted=("${build_packages[@]}")
case "${1:-build}" in
  test) wanted+=("${test_packages[@]}") ;;
  run) wanted+=("${run_packages[@]}") ;;
esac

missing=()
for package in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# The Firebird server and nginx packages must not start a system service of their own during the
# install.
if [[ " ${missing[*]} " == *" firebird3.0-server "* || " ${missing[*]} " == *" nginx-light "* ]] &&
  [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
  $SUDO chmod +x /usr/sbin/policy-rc.d
  trap '$SUDO rm -f /usr/sbin/policy-rc.d' EXIT
fi
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
