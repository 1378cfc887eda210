// A pool holding idle attachments while its database server goes away: restarted, every request
// after it answers; stopped answering (SIGSTOP), the layer's shutdown still ends within the call
// bound, whichever thread is closing the idle attachments.
//
// Over TCP on the private server of tests/fbserver, which these cases restart and freeze: they run
// on the server of the freezing entries (QXB_FBSERVER_FREEZE_ENV), one entry at a time.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/db/manager.h"
#include "platform/db/query.h"
#include "tests/support/test_database.h"

namespace qxb::db {
namespace {

using Clock = std::chrono::steady_clock;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "" : value;
}

// The private server's process, recorded by its start script.
pid_t server_pid() {
  std::ifstream in(env("QXB_FBSERVER_DIR") + "/pid");
  pid_t pid = 0;
  in >> pid;
  return pid;
}

// Ends the server (`how`: --kill or --stop) and starts it again on the same folder and port.
void restart_server(const std::string& how) {
  const std::string command =
      env("QXB_FBSERVER_RESTART") + " " + how + " '" + env("QXB_FBSERVER_DIR") + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The server stopped with SIGSTOP for the scope, continued on the way out.
class Frozen {
 public:
  Frozen() : pid_(server_pid()) {
    if (pid_ > 0) kill(pid_, SIGSTOP);
  }
  ~Frozen() {
    if (pid_ > 0) kill(pid_, SIGCONT);
  }
  Frozen(const Frozen&) = delete;
  Frozen& operator=(const Frozen&) = delete;
  bool ok() const { return pid_ > 0; }

 private:
  pid_t pid_;
};

// Ends the process when `work` has not returned within `seconds`: a hang must fail the run
// rather than hold it until CTest's timeout (and the server frozen meanwhile).
void within(int seconds, const std::function<void()>& work) {
  auto done = std::async(std::launch::async, work);
  if (done.wait_for(std::chrono::seconds(seconds)) == std::future_status::timeout) {
    if (pid_t pid = server_pid(); pid > 0) kill(pid, SIGCONT);
    std::fprintf(stderr, "hung: not done within %d s\n", seconds);
    std::_Exit(1);
  }
  done.get();
}

long elapsed_ms(Clock::time_point since) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

class ServerRestartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::use_server()) GTEST_SKIP() << "no Firebird server configured";
    ASSERT_FALSE(env("QXB_FBSERVER_DIR").empty());
    ASSERT_FALSE(env("QXB_FBSERVER_RESTART").empty());
    db_ = std::make_unique<testing::TestDatabase>(
        testing::kEmptyDatabase, "UTF8", std::vector<std::string>{"CREATE TABLE T (N INTEGER)"});
  }
  void TearDown() override { db_.reset(); }

  std::string pooled(const DefinitionLines& extra) {
    DefinitionLines lines = {"Pooled=True", "POOL_MaximumItems=60"};
    lines.insert(lines.end(), extra.begin(), extra.end());
    return db_->define("UTF8", lines);
  }

  // Leaves `count` idle attachments in the pool of `name`, each with a statement kept and its
  // read transaction open, as requests leave them.
  // The reads come after all the attaches, so that the read transactions are of about one age.
  // The fill is no part of a check: a call of it that outlasts a tight bound on a busy machine
  // makes it start over (testing::settled).
  static void fill(const std::string& name, int count) {
    testing::settled([&] {
      {
        std::vector<std::unique_ptr<Connection>> held;
        for (int i = 0; i < count; ++i) {
          held.push_back(std::make_unique<Connection>(name));
          held.back()->Open();
        }
        for (auto& c : held) {
          Query q(c.get());
          q.Open("SELECT COUNT(*) FROM T");
        }
      }
      // One whose call on its way back was cut (the lend's check of an attachment that answered
      // before a cut one, its rollback) is closed rather than kept: fill again.
      if (ConnectionManager::Instance().Stats(name).idle < static_cast<size_t>(count))
        throw DbError("the pool kept fewer idle attachments than were filled");
    });
    ASSERT_EQ(ConnectionManager::Instance().Stats(name).idle, static_cast<size_t>(count));
  }

  std::unique_ptr<testing::TestDatabase> db_;
};

// One request of each kind a service makes: a read, a write of its own, a write in an explicit
// transaction. Returns "" or the error.
std::string request(const std::string& name, int i) {
  try {
    Connection c(name);
    switch (i % 3) {
      case 0: {
        Query q(&c);
        q.Open("SELECT COUNT(*) FROM T");
        break;
      }
      case 1:
        c.ExecSQL("INSERT INTO T (N) VALUES (" + std::to_string(i) + ")");
        break;
      default: {
        Transaction tx(c);
        c.ExecSQL("INSERT INTO T (N) VALUES (" + std::to_string(i) + ")");
        tx.Commit();
      }
    }
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

TEST_F(ServerRestartTest, EveryRequestAnswersOnceTheRestartedServerListens) {
  struct Case {
    std::string how;  // how the server ends before it starts again
    int threads;      // asking at once after it
  };
  const std::vector<Case> cases = {{"--kill", 1}, {"--stop", 1}, {"--kill", 8}, {"--stop", 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how + " with " + std::to_string(c.threads) + " threads");
    db_->reset();
    const std::string name = pooled({});
    fill(name, 16);
    restart_server(c.how);
    constexpr int kEach = 40;
    std::vector<std::vector<std::string>> failed(c.threads);
    std::vector<std::thread> threads;
    for (int t = 0; t < c.threads; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i)
          if (std::string error = request(name, t * kEach + i); !error.empty())
            failed[t].push_back(std::to_string(i) + ": " + error);
      });
    for (auto& th : threads) th.join();
    int writes = 0;
    for (int t = 0; t < c.threads; ++t) {
      for (int i = 0; i < kEach; ++i) writes += (t * kEach + i) % 3 != 0;
      EXPECT_EQ(failed[t], std::vector<std::string>{}) << "thread " << t;
    }
    // Every write stored once: none ran twice for its retry.
    Connection check(name);
    Query q(&check);
    q.Open("SELECT COUNT(*) FROM T");
    EXPECT_EQ(q.Fields()[0]->AsInteger(), writes);
  }
}

// A link found lost closes the idle attachments that the server that went away took with it,
// and keeps those opened on the server that started since. The idle ones when a request that held
// its attachment through the restart finds its link lost:
//   opened before the server last answered the lost one   closed (gone with the same server)
//   opened after the restart and used since              kept, and serve the next requests
// for a server killed and one stopped in order.
TEST_F(ServerRestartTest, ALostLinkKeepsTheIdleAttachmentsOpenedAfterTheRestart) {
  constexpr int kOld = 4, kNew = 3;
  for (const std::string how : {"--kill", "--stop"}) {
    SCOPED_TRACE(how);
    db_->reset();
    const std::string name = pooled({});
    fill(name, kOld);
    // Held through the restart, and last answered after the others were opened.
    auto held = std::make_unique<Connection>(name);
    Query(held.get()).Open("SELECT COUNT(*) FROM T");
    {
      // The others of before held through it too, and given back after it with no call that
      // would find them dead (an idle one whose socket the server closed is not lent again); then
      // fresh ones on the restarted server, each used once.
      std::vector<std::unique_ptr<Connection>> taken;
      for (int i = 0; i < kOld - 1; ++i) {
        taken.push_back(std::make_unique<Connection>(name));
        taken.back()->Open();
      }
      restart_server(how);
      for (int i = 0; i < kNew; ++i) {
        taken.push_back(std::make_unique<Connection>(name));
        Query(taken.back().get()).Open("SELECT COUNT(*) FROM T");
      }
    }
    ASSERT_EQ(ConnectionManager::Instance().Stats(name).idle, static_cast<size_t>(kOld - 1 + kNew));
    // The held one finds its link lost; its read runs once more on a new attachment.
    EXPECT_NO_THROW(Query(held.get()).Open("SELECT COUNT(*) FROM T"));
    held.reset();
    EXPECT_EQ(ConnectionManager::Instance().Stats(name).idle, static_cast<size_t>(kNew + 1));
    // Each kept one answers.
    std::vector<std::unique_ptr<Connection>> again;
    for (int i = 0; i < kNew; ++i) {
      again.push_back(std::make_unique<Connection>(name));
      EXPECT_NO_THROW(Query(again.back().get()).Open("SELECT COUNT(*) FROM T")) << i;
    }
  }
}

TEST_F(ServerRestartTest, TheShutdownEndsWithinTheBoundWhoeverClosesTheIdleAttachments) {
  constexpr long kBoundMs = 1000;
  constexpr int kIdle = 40;
  const DefinitionLines bounded = testing::bounded(kBoundMs);
  struct Case {
    std::string what;
    DefinitionLines settings;
    int pools;
    bool swept;  // the sweeper holds attachments when the shutdown begins
  };
  // The sweeper looks as often as the pool that asks for it most often wants.
  const std::vector<Case> cases = {
      // Their read transactions due for renewal while the server is frozen: the sweeper is
      // committing them. It looks seldom, so that it finds them all due at once.
      {"the sweeper renewing kept ones",
       {"POOL_ExpireTimeout=600000", "POOL_CleanupTimeout=1000",
        "POOL_StatementExpireTimeout=1500"},
       1,
       true},
      // Expired while the server is frozen: the sweeper is closing them.
      {"the sweeper closing expired ones",
       {"POOL_ExpireTimeout=1500", "POOL_CleanupTimeout=50"},
       1,
       true},
      // Idle in several pools: the shutdown closes them itself.
      {"the shutdown closing three pools", {}, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> names;
    for (int p = 0; p < c.pools; ++p) {
      DefinitionLines lines = bounded;
      lines.insert(lines.end(), c.settings.begin(), c.settings.end());
      names.push_back(pooled(lines));
      fill(names.back(), kIdle / c.pools);
    }
    within(300, [&] {
      Frozen frozen;
      ASSERT_TRUE(frozen.ok());
      if (c.swept) {
        // Taken out of the pool for longer than a sweep on an answering server takes.
        const auto until = Clock::now() + std::chrono::seconds(10);
        const auto taken = [&] {
          return ConnectionManager::Instance().Stats(names[0]).idle < kIdle;
        };
        while (Clock::now() < until) {
          if (taken()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (taken()) break;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(taken()) << c.what;
      }
      const auto started = Clock::now();
      ConnectionManager::Instance().Shutdown();
      EXPECT_LE(elapsed_ms(started), kBoundMs + 1000) << c.what;
    });
    for (const std::string& name : names) {
      PoolStats s = ConnectionManager::Instance().Stats(name);
      EXPECT_EQ(s.idle + s.in_use, 0u);
    }
  }
}

}  // namespace
}  // namespace qxb::db
