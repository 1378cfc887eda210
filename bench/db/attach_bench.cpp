// An attach over TCP with its first query, through the data layer, while the process holds about
// 100 descriptors and while it holds 8,000 more sockets (connected TCP links, as a host with many
// idle client connections has): the watchdog finds each attachment's socket among them. Prints
// the median of each and their ratio (8,000 / 100), measured in the same run. Needs the private
// server's settings (QXB_TEST_FB_SERVER, QXB_TEST_FB_PORT, QXB_TEST_FB_USER,
// QXB_TEST_FB_PASSWORD, QXB_TEST_FB_DATA: source the env file of tests/fbserver/start.sh).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/db/manager.h"
#include "platform/db/query.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

qxb::db::DefinitionLines definition(const std::string& path) {
  return {"DriverID=FB",
          "Database=" + path,
          "CharacterSet=UTF8",
          "Server=" + env("QXB_TEST_FB_SERVER"),
          "Port=" + env("QXB_TEST_FB_PORT"),
          "User_Name=" + env("QXB_TEST_FB_USER"),
          "Password=" + env("QXB_TEST_FB_PASSWORD"),
          "CommandTimeout=10000"};
}

// Median milliseconds of `rounds` attaches, each with its first query, then detached.
double attach_ms(const qxb::db::DefinitionLines& lines, int rounds) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    {
      auto connection = qxb::db::Connection::FromLines(lines);
      qxb::db::Query query(connection.get());
      query.Open("SELECT 1 FROM RDB$DATABASE");
    }
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// `pairs` TCP links over loopback, both ends held: twice as many socket descriptors.
std::vector<int> links(int pairs) {
  std::vector<int> fds;
  const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(server, 512) != 0 ||
      getsockname(server, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return fds;
  for (int i = 0; i < pairs; ++i) {
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) break;
    fds.push_back(client);
    fds.push_back(accept(server, nullptr, nullptr));
  }
  close(server);
  return fds;
}

}  // namespace

int main() {
  if (env("QXB_TEST_FB_SERVER").empty()) {
    std::fprintf(stderr, "attach_bench: source the env file of tests/fbserver/start.sh first\n");
    return 2;
  }
  const std::string path = env("QXB_TEST_FB_DATA") + "/attach_bench.fdb";
  const qxb::db::DefinitionLines lines = definition(path);
  try {
    qxb::db::DropDatabase(lines);
  } catch (const std::exception&) {  // none left by an earlier run
  }
  qxb::db::CreateDatabase(lines, "UTF8");
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 9000);
  setrlimit(RLIMIT_NOFILE, &limit);

  // Phases of each taken in turn, so that a change of the machine's load meanwhile falls on
  // both alike.
  constexpr int kPhases = 4, kRounds = 20;
  attach_ms(lines, 5);  // the client's first attach loads its plugins
  std::vector<double> few, many;
  for (int phase = 0; phase < kPhases; ++phase) {
    few.push_back(attach_ms(lines, kRounds));
    std::vector<int> held = links(4000);
    if (held.size() < 8000) {
      std::fprintf(stderr, "attach_bench: only %zu descriptors could be opened\n", held.size());
      return 1;
    }
    many.push_back(attach_ms(lines, kRounds));
    for (const int fd : held) close(fd);
  }
  qxb::db::DropDatabase(lines);
  std::sort(few.begin(), few.end());
  std::sort(many.begin(), many.end());
  const double few_ms = (few[kPhases / 2 - 1] + few[kPhases / 2]) / 2;
  const double many_ms = (many[kPhases / 2 - 1] + many[kPhases / 2]) / 2;
  std::printf(
      "attach with its first query, median of %d phases of %d each: %.2f ms at ~100 "
      "descriptors, %.2f ms at 8,000 more sockets\n",
      kPhases, kRounds, few_ms, many_ms);
  std::printf("ratio 8,000 / 100: %.2f\n", many_ms / few_ms);
  return 0;
}
