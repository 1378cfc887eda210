#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs the tests: the
# unit tests on embedded databases and, beside them, the tests over TCP against a private Firebird
# server that this script starts on 127.0.0.1 and stops again.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-test
"$root/scripts/deps.sh" test
# The folder is this script's own: one configured for another generator is made afresh.
if [ -f "$build/CMakeCache.txt" ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$build/CMakeCache.txt"; then
  rm -rf "$build"
fi
# Ninja starts a library's or program's compilations as soon as its own inputs are there (the
# makefiles wait for every library it links to be linked first). A unity build compiles each
# library's and program's sources in groups of 8, one translation unit per group, so the heavy
# headers (GoogleTest, nlohmann/json, Boost) are read and their templates compiled once per group
# instead of once per file: 40% less compile time. A build without -DCMAKE_UNITY_BUILD=ON still
# compiles each file on its own. -g1: line tables are all that the sanitizers' reports need
# (function, file and line of every frame), and the full debug information cost about a quarter
# of the compile time.
cmake -G Ninja -S "$root" -B "$build" -DQXB_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_UNITY_BUILD=ON -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 >/dev/null
cmake --build "$build" -j"$(nproc)"

# intercept_tls_get_addr=0: the GCC 12 runtime sometimes takes a dynamic TLS block (the embedded
# engine is a plugin with thread-local data) for one with the old glibc header and reads a bogus
# range from it, and the leak check at exit then dies with "Tracer caught signal 11".
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp
cd "$build"
labels=(-LE fbserver)
if ctest -N -L fbserver | grep -q 'Total Tests: [1-9]'; then
  fbdir=$(mktemp -d /tmp/qxb-fbserver.XXXXXX)
  trap '"$root/tests/fbserver/stop.sh" "$fbdir" >/dev/null 2>&1 || true' EXIT
  "$root/tests/fbserver/start.sh" "$fbdir"
  # Only the entries of the fbserver label read the server's environment from this file
  # (tests/fbserver/with-env.sh), and they run one at a time; the rest keep their embedded
  # databases and run beside them.
  export QXB_FBSERVER_ENV=$fbdir/env
  labels=()
fi
ctest --output-on-failure -j"$(nproc)" "${labels[@]}"
