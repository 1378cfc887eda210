#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs the tests:
# first the unit tests, then the tests over TCP against a private Firebird server that this
# script starts on 127.0.0.1 and stops again.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-test
"$root/scripts/deps.sh" test
# -g1: line tables are all that the sanitizers' reports need (function, file and line of every
# frame), and the full debug information cost about a quarter of the compile time.
cmake -S "$root" -B "$build" -DQXB_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 >/dev/null
cmake --build "$build" -j"$(nproc)"

# intercept_tls_get_addr=0: the GCC 12 runtime sometimes takes a dynamic TLS block (the embedded
# engine is a plugin with thread-local data) for one with the old glibc header and reads a bogus
# range from it, and the leak check at exit then dies with "Tracer caught signal 11".
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp
cd "$build"
ctest --output-on-failure -j"$(nproc)" -LE fbserver

if ctest -N -L fbserver | grep -q 'Total Tests: [1-9]'; then
  fbdir=$(mktemp -d /tmp/qxb-fbserver.XXXXXX)
  trap '"$root/tests/fbserver/stop.sh" "$fbdir" >/dev/null 2>&1 || true' EXIT
  "$root/tests/fbserver/start.sh" "$fbdir"
  # shellcheck disable=SC1091
  source "$fbdir/env"
  # One at a time: with several programs killing and opening attachments on one server at once, a
  # client call on a killed attachment was seen waiting for the server without end.
  ctest --output-on-failure -L fbserver
fi
