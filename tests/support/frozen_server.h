// The private Firebird server of the tests over TCP (tests/fbserver/start.sh) stopped with SIGSTOP
// for the life of the object and continued when it ends, or at the latest after a given time: a
// child process of its own continues it then even when the test process has died, so that a test
// that fails, hangs or crashes never leaves it stopped. Only for entries registered as freezing
// (tests/CMakeLists.txt), whose server no other entry uses meanwhile. Header-only.
#ifndef QXB_TESTS_SUPPORT_FROZEN_SERVER_H
#define QXB_TESTS_SUPPORT_FROZEN_SERVER_H

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace qxb::testing {

class FrozenServer {
 public:
  // The server's process, from the folder the server's environment names (QXB_FBSERVER_DIR);
  // nullopt without one, or when it does not run.
  static std::optional<pid_t> Pid() {
    const char* dir = std::getenv("QXB_FBSERVER_DIR");
    if (dir == nullptr) return std::nullopt;
    std::ifstream file(std::string(dir) + "/pid");
    pid_t pid = 0;
    if (!(file >> pid) || pid <= 0 || kill(pid, 0) != 0) return std::nullopt;
    return pid;
  }

  // Stops the server `pid`; it is continued after `most` whatever happens.
  FrozenServer(pid_t pid, std::chrono::milliseconds most) : pid_(pid) {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(most);
    const timespec wait{static_cast<time_t>(s.count()),
                        static_cast<long>(std::chrono::nanoseconds(most - s).count())};
    kill(pid_, SIGSTOP);
    thawer_ = fork();
    if (thawer_ == 0) {  // only calls that are safe in the child of a threaded process
      nanosleep(&wait, nullptr);
      kill(pid, SIGCONT);
      _exit(0);
    }
    if (thawer_ < 0) kill(pid_, SIGCONT);
  }
  ~FrozenServer() { Thaw(); }
  FrozenServer(const FrozenServer&) = delete;
  FrozenServer& operator=(const FrozenServer&) = delete;

  // Continues the server now.
  void Thaw() {
    if (thawer_ <= 0) return;
    kill(pid_, SIGCONT);
    kill(thawer_, SIGKILL);
    waitpid(thawer_, nullptr, 0);
    thawer_ = 0;
  }

 private:
  pid_t pid_;
  pid_t thawer_ = 0;
};

}  // namespace qxb::testing

#endif  // QXB_TESTS_SUPPORT_FROZEN_SERVER_H
