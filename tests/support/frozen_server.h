// The private Firebird server of the tests over TCP (tests/fbserver/start.sh) stopped with SIGSTOP
// for the life of the object and continued when it ends, or at the latest after a given time, so
// that a test that fails or hangs never leaves it stopped. Only for entries registered as freezing
// (tests/CMakeLists.txt), whose server no other entry uses meanwhile. Header-only.
#ifndef QXB_TESTS_SUPPORT_FROZEN_SERVER_H
#define QXB_TESTS_SUPPORT_FROZEN_SERVER_H

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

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
    kill(pid_, SIGSTOP);
    thaw_ = std::thread([this, most] {
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, most, [this] { return done_; });
      kill(pid_, SIGCONT);
    });
  }
  ~FrozenServer() { Thaw(); }
  FrozenServer(const FrozenServer&) = delete;
  FrozenServer& operator=(const FrozenServer&) = delete;

  // Continues the server now.
  void Thaw() {
    if (!thaw_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thaw_.join();
  }

 private:
  pid_t pid_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thaw_;
};

}  // namespace qxb::testing

#endif  // QXB_TESTS_SUPPORT_FROZEN_SERVER_H
