// Attaching to a database server whose SYNs a firewall drops ends by the request's deadline, not
// after the kernel's two minutes of SYN retries in the client's connect(), and the layer's
// shutdown with such attaches under way ends within the bound too. The server is a local port
// whose handshakes go unanswered (tests/support/unanswered_port.h): no Firebird server is needed.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/db/connection.h"
#include "platform/db/deadline.h"
#include "platform/db/error.h"
#include "platform/db/manager.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/unanswered_port.h"

namespace qxb::db {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

DefinitionLines unanswered_lines(int port, long bound_ms, bool pooled = false) {
  DefinitionLines lines = {"DriverID=FB",
                           "Server=127.0.0.1",
                           "Port=" + std::to_string(port),
                           "Database=/nowhere/qxb.fdb",
                           "User_Name=SYSDBA",
                           "Password=unused",
                           "CharacterSet=UTF8",
                           "CommandTimeout=" + std::to_string(bound_ms)};
  if (pooled) lines.push_back("Pooled=True");
  return lines;
}

long ms_since(Clock::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<milliseconds>(Clock::now() - start).count());
}

// How one attach ended: its error's code and text, and when, from the start of its request's
// budget.
struct Outcome {
  long code = 0;
  std::string error;
  long took_ms = -1;
};

// Every case runs at once, so that a run of the code before the bound, whose attaches each wait
// about two minutes, takes two minutes, not two per case.
TEST(UnansweredConnect, AnAttachEndsByTheRequestsDeadline) {
  testing::UnansweredPort server;
  struct Case {
    long bound_ms;
    long spent_ms;  // of the request's budget before it attaches: <0, no budget open
  };
  const Case cases[] = {{2000, -1}, {5000, -1}, {2000, 1200}, {5000, 3000}};
  std::vector<Outcome> outcomes(std::size(cases));
  std::vector<std::thread> requests;
  for (size_t i = 0; i < std::size(cases); ++i) {
    requests.emplace_back([&, i] {
      const Case& c = cases[i];
      std::optional<RequestBudget> budget;
      const Clock::time_point start = Clock::now();
      if (c.spent_ms >= 0) {
        budget.emplace();
        WaitDue(c.bound_ms, start);  // the request's first wait starts its clock
        std::this_thread::sleep_for(milliseconds(c.spent_ms));
      }
      auto connection = Connection::FromLines(unanswered_lines(server.port(), c.bound_ms));
      try {
        connection->Open();
      } catch (const DbError& e) {
        outcomes[i] = {e.code(), e.what(), ms_since(start)};
      }
      if (outcomes[i].took_ms < 0) outcomes[i].took_ms = ms_since(start);
    });
  }
  for (auto& r : requests) r.join();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const Outcome& o = outcomes[i];
    SCOPED_TRACE("bound " + std::to_string(c.bound_ms) + " ms, " + std::to_string(c.spent_ms) +
                 " ms spent before");
    std::printf("bound %ld ms, %ld ms of it spent before: ended after %ld ms: %s\n", c.bound_ms,
                c.spent_ms, o.took_ms, o.error.c_str());
    EXPECT_LT(o.took_ms, c.bound_ms + 1000);
    EXPECT_EQ(o.code, kCallCut);
    EXPECT_NE(o.error.find("No answer from the database server within " +
                           std::to_string(c.bound_ms) + " ms"),
              std::string::npos);
  }
}

// The module's stop, while requests attach to a server whose SYNs are dropped: the requests
// inside end, and the shutdown with them, within the bound of the stop's start.
TEST(UnansweredConnect, TheShutdownEndsWithinTheBoundWhileAttachesAreUnderWay) {
  for (const long bound_ms : {2000L, 5000L}) {
    SCOPED_TRACE("bound " + std::to_string(bound_ms) + " ms");
    testing::UnansweredPort server;
    const std::string name = "UNANSWERED_" + std::to_string(bound_ms);
    ConnectionManager::Instance().AddIfMissing(name,
                                               unanswered_lines(server.port(), bound_ms, true));
    std::vector<std::thread> requests;
    std::vector<std::string> errors(3);
    for (size_t i = 0; i < errors.size(); ++i) {
      requests.emplace_back([&, i] {
        const RequestBudget budget;
        try {
          Connection(name).Open();
        } catch (const DbError& e) {
          errors[i] = e.what();
        }
      });
    }
    std::this_thread::sleep_for(milliseconds(200));
    const Clock::time_point stopping = Clock::now();
    ConnectionManager::Instance().Shutdown();
    for (auto& r : requests) r.join();
    const long took_ms = ms_since(stopping);
    std::printf("bound %ld ms: stopped after %ld ms\n", bound_ms, took_ms);
    EXPECT_LT(took_ms, bound_ms + 1000);
    for (const std::string& error : errors) EXPECT_NE(error, "");
  }
}

// A server that takes the connection and then says nothing looks, to the client, like one that
// delays its answer to a refused login: the error says so rather than blame a silent server
// alone, and names the bound; one whose SYNs go unanswered is named as unreached.
TEST(UnansweredConnect, AnUnfinishedLoginIsToldFromAnUnreachedServer) {
  testing::LoopbackPeer held(testing::LoopbackPeer::Accepted::Held);
  testing::UnansweredPort unreached;
  struct Case {
    int port;
    const char* says;
  };
  for (const Case& c : {Case{held.port(), "did not finish the login"},
                        Case{unreached.port(), "was made within the bound"}}) {
    auto connection = Connection::FromLines(unanswered_lines(c.port, 1000));
    try {
      connection->Open();
      ADD_FAILURE() << "attached to port " << c.port;
    } catch (const DbError& e) {
      EXPECT_EQ(e.code(), kCallCut) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("within 1"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace qxb::db
