#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs the tests: the
# unit tests on embedded databases and, beside them, the tests over TCP against two private Firebird
# servers that this script starts on 127.0.0.1 and stops again.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-test
"$root/scripts/deps.sh" test

# The host and the module as scripts/run.sh builds and serves them (optimised, linked by the
# system's linker) are built beside the sanitizer build, and the e2e tests run against both: a
# fault of the optimised build alone must fail this command too. Its output is shown when it
# fails. It yields the processors to the sanitizer build, whose chain of steps is the longer, and
# takes what that one leaves idle. In a session of its own: when this script ends early, the trap
# ends that whole build too.
service_log=$(mktemp /tmp/qxb-service-build.XXXXXX)
setsid nice -n 10 "$root/scripts/build.sh" --service qxb qxb-server >"$service_log" 2>&1 &
service_build=$!
# Two private Firebird servers for the tests over TCP, started while the builds run: one for the
# entries that freeze it with SIGSTOP, one for the rest, so that the two sets run beside each other
# and no entry finds its server frozen by another. With QXB_FBSERVER_PORT given, the second takes
# the port after it.
fbdir=$(mktemp -d /tmp/qxb-fbserver.XXXXXX)
freezedir=$(mktemp -d /tmp/qxb-fbfreeze.XXXXXX)
servers_log=$(mktemp /tmp/qxb-fbservers.XXXXXX)
freeze_port=${QXB_FBSERVER_PORT:+$((QXB_FBSERVER_PORT + 1))}
{ "$root/tests/fbserver/start.sh" "$fbdir" &&
  QXB_FBSERVER_PORT=$freeze_port "$root/tests/fbserver/start.sh" "$freezedir"; } \
  >"$servers_log" 2>&1 &
servers=$!
cleanup() {
  kill -- -$service_build 2>/dev/null || true
  wait $servers 2>/dev/null || true
  for dir in "$fbdir" "$freezedir"; do "$root/tests/fbserver/stop.sh" "$dir" >/dev/null 2>&1 || true; done
  rm -f "$service_log" "$servers_log"
}
trap cleanup EXIT
# -g1: line tables are all that the sanitizers' reports need (function, file and line of every
# frame), and the full debug information cost about a quarter of the compile time.
"$root/scripts/build.sh" "$build" -DQXB_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 -DQXB_SERVICE_BUILD="$root/build"
if ! wait $service_build; then
  cat "$service_log"
  echo "The build of the service (scripts/build.sh --service) failed." >&2
  exit 1
fi
echo "Built the host and the module as scripts/run.sh serves them: $root/build"
"$root/scripts/check-frames.sh" "$build" "$root/build"

# intercept_tls_get_addr=0: the GCC 12 runtime sometimes takes a dynamic TLS block (the embedded
# engine is a plugin with thread-local data) for one with the old glibc header and reads a bogus
# range from it, and the leak check at exit then dies with "Tracer caught signal 11".
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp
cd "$build"
# The tests over TCP run beside the unit tests, each set on its private server: only their entries
# read a server's environment from these files (tests/fbserver/with-env.sh); the rest keep their
# embedded databases.
wait $servers || { cat "$servers_log"; echo "The private Firebird servers did not start." >&2; exit 1; }
export QXB_FBSERVER_ENV=$fbdir/env QXB_FBSERVER_FREEZE_ENV=$freezedir/env
ctest --output-on-failure -j"$(nproc)"
