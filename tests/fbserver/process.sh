# The private server's process, for the scripts of this folder. Source it after
# tests/support/wait.sh; it sets no shell options of its own.
#
#   alive PID           the process runs (a zombie counts as gone: nobody may be left to reap it)
#   ours PID DIR        it is the server of DIR (its environment names DIR's configuration)
#   stop_in_order PID SECONDS
#                       asks the server to stop (SIGTERM) and waits up to SECONDS for its end
#   listening_sockets PORT
#                       the inodes of the sockets listening on TCP port PORT, whoever holds them
#   listens PID PORT    PID itself holds a socket listening on TCP port PORT
#   describe PID        writes on standard error what each thread of PID waits in, and the
#                       signals pending, blocked and caught, for a server that outlasts its stop
#
# That a connection to the port is taken says nothing of who listens: a server killed with SIGKILL
# shows as a zombie while threads of it are still ending, and they keep its listening socket open;
# the kernel takes connections into that socket's queue meanwhile. A server started then finds the
# port taken, and Firebird then retries its bind every few seconds without a word, so for that
# while the port refuses every connection once the old socket has closed. Only the listening
# socket found among PID's own descriptors shows that PID serves the port.
#
# Firebird's orderly stop on SIGTERM is one attempt bounded by its own shutdown timeout of 10 s: an
# attempt that overruns it, as on a busy machine, is given up and the server keeps running, its
# engine half shut, until another SIGTERM or SIGINT (which then ends it at once); a signal that
# comes during an attempt is dropped. So the signal is asked again every second until the server
# has ended: one slow attempt never leaves it running. Once an attempt has succeeded, its signal
# thread has ended and every later signal is dropped: the process ends when its main thread leaves
# its wait on the connections, and a server that outlasts its stop is described (describe) before
# the caller gives up on it.
alive() {
  [ -r "/proc/$1/stat" ] && [ "$(awk '{print $3}' "/proc/$1/stat")" != Z ]
}
ours() {
  [ -r "/proc/$1/environ" ] && tr '\0' '\n' <"/proc/$1/environ" | grep -qxF "FIREBIRD=$2/conf"
}
stop_in_order() {
  local pid=$1 seconds=$2 asked=0
  ended_or_asked() {
    alive "$pid" || return 0
    local now=${EPOCHREALTIME//[!0-9]/}
    if [ $((now - asked)) -ge 1000000 ]; then
      kill -TERM "$pid" 2>/dev/null || true
      asked=$now
    fi
    return 1
  }
  wait_until "$seconds" ended_or_asked
}
listening_sockets() {
  awk -v port="$(printf ':%04X' "$1")" \
    'substr($2, length($2) - 4) == port && $4 == "0A" {print $10}' /proc/net/tcp /proc/net/tcp6
}
listens() {
  local pid=$1 inode fd
  for inode in $(listening_sockets "$2"); do
    for fd in "/proc/$pid/fd/"*; do
      [ "$(readlink "$fd" 2>/dev/null)" = "socket:[$inode]" ] && return 0
    done
  done
  return 1
}
describe() {
  local pid=$1 task
  echo "process $pid: $(grep -E '^(State|SigPnd|ShdPnd|SigBlk|SigIgn|SigCgt):' "/proc/$pid/status" 2>/dev/null | tr -s '\t\n' '  ')" >&2
  for task in "/proc/$pid/task/"*; do
    echo "  thread ${task##*/} $(cat "$task/comm" 2>/dev/null): $(awk '{print $3}' "$task/stat" 2>/dev/null) in $(cat "$task/wchan" 2>/dev/null), $(grep -E '^(SigPnd|SigBlk):' "$task/status" 2>/dev/null | tr -s '\t\n' '  ')" >&2
  done
  if command -v gdb >/dev/null; then
    timeout 60 gdb -p "$pid" -batch -nx -ex "thread apply all bt" 2>&1 | grep -E '^(Thread|#)' >&2 || true
  fi
}
