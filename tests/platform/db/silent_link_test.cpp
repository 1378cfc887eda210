// Idle pooled links that a firewall dropped without a reset: the server's answers no longer
// arrive, while new links work. One request after another then sees at most one failure, and the
// links carry TCP keepalive, which finds such a link gone before a request does.
//
// The drop is a socket filter on this process's end of each link that discards everything that
// arrives on it: the server's answers, its acknowledgements and its FIN alike, so the client waits
// as behind a black hole, and no other process's links are touched. Over TCP on the private
// server of tests/fbserver.
#include <dirent.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/manager.h"
#include "platform/db/query.h"
#include "tests/support/test_database.h"

namespace qxb::db {
namespace {

using Clock = std::chrono::steady_clock;

// The descriptors of this process's TCP sockets connected to `port`.
std::vector<int> links_to(unsigned port) {
  std::vector<int> fds;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const int fd = std::atoi(entry->d_name);
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    int type = 0;
    socklen_t type_length = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_length) != 0 || type != SOCK_STREAM ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
      continue;
    const unsigned peer_port = peer.ss_family == AF_INET
                                   ? ntohs(reinterpret_cast<const sockaddr_in&>(peer).sin_port)
                                   : ntohs(reinterpret_cast<const sockaddr_in6&>(peer).sin6_port);
    if ((peer.ss_family == AF_INET || peer.ss_family == AF_INET6) && peer_port == port)
      fds.push_back(fd);
  }
  closedir(dir);
  return fds;
}

// Discards whatever arrives on the socket of `fd` from now on.
bool silence(int fd) {
  sock_filter drop_all = BPF_STMT(BPF_RET | BPF_K, 0);
  sock_fprog program{1, &drop_all};
  return setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
}

class SilentLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::use_server()) GTEST_SKIP() << "no Firebird server configured";
    db_ = std::make_unique<testing::TestDatabase>(
        testing::kEmptyDatabase, "UTF8", std::vector<std::string>{"CREATE TABLE T (N INTEGER)"});
    port_ = static_cast<unsigned>(std::stoul(std::getenv("QXB_TEST_FB_PORT")));
  }

  std::unique_ptr<testing::TestDatabase> db_;
  unsigned port_ = 0;
};

std::string read_one(const std::string& name) {
  try {
    Connection c(name);
    Query q(&c);
    q.Open("SELECT COUNT(*) FROM T");
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

TEST_F(SilentLinkTest, OneRequestAfterAnotherSeesAtMostOneFailureOnceIdleLinksGoSilent) {
  constexpr long kBoundMs = 2000;
  constexpr int kIdle = 6;
  const std::string name = db_->define("UTF8", [] {
    DefinitionLines lines = testing::bounded(kBoundMs);
    lines.insert(lines.end(), {"Pooled=True", "POOL_MaximumItems=20"});
    return lines;
  }());
  // Only this case's links are to be silenced: the process's other idle ones close first.
  ConnectionManager::Instance().Shutdown();
  testing::settled([&] {
    std::vector<std::unique_ptr<Connection>> held;
    for (int i = 0; i < kIdle; ++i) {
      held.push_back(std::make_unique<Connection>(name));
      Query q(held.back().get());
      q.Open("SELECT COUNT(*) FROM T");
    }
  });
  ASSERT_EQ(ConnectionManager::Instance().Stats(name).idle, static_cast<size_t>(kIdle));

  const std::vector<int> links = links_to(port_);
  ASSERT_GE(links.size(), static_cast<size_t>(kIdle));
  for (const int fd : links) {
    int on = 0, idle = 0, interval = 0, probes = 0;
    socklen_t length = sizeof on;
    getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, &length);
    getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &length);
    getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, &length);
    getsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, &length);
    std::printf("link %d: keepalive %d, found gone after %d s of silence\n", fd, on,
                idle + interval * probes);
    EXPECT_EQ(on, 1);
    EXPECT_LE(idle + interval * probes, 60);
    ASSERT_TRUE(silence(fd));
  }

  int failures = 0;
  for (int i = 0; i < kIdle + 2; ++i) {
    const Clock::time_point start = Clock::now();
    const std::string error = read_one(name);
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    std::printf("request %d: %lld ms: %s\n", i, static_cast<long long>(took),
                error.empty() ? "answered" : error.substr(0, error.find('\n')).c_str());
    if (!error.empty()) ++failures;
  }
  EXPECT_LE(failures, 1);
}

}  // namespace
}  // namespace qxb::db
