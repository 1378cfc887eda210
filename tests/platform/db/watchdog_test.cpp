// The thread that bounds each call to the database server: it runs only while an attachment it
// watches is open, so none is left behind when the module unloads, and starting or stopping it
// under any interleaving leaves nothing stuck or dangling.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/db/manager.h"
#include "platform/db/query.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/tcp_relay.h"
#include "tests/support/test_database.h"
#include "tests/support/threads_cannot_start.h"

namespace qxb::db {
namespace {

size_t thread_count() {
  size_t n = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') ++n;
    closedir(dir);
  }
  return n;
}

// Waits up to 5 s for the process to have at most `most` threads; the count at the end.
size_t settle_threads(size_t most) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  size_t n = thread_count();
  while (n > most && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    n = thread_count();
  }
  return n;
}

// Ends the process when `work` has not returned within `seconds`: a hang must fail the run
// rather than hold it until CTest's timeout.
void within(int seconds, const std::function<void()>& work) {
  auto done = std::async(std::launch::async, work);
  if (done.wait_for(std::chrono::seconds(seconds)) == std::future_status::timeout) {
    std::fprintf(stderr, "hung: not done within %d s\n", seconds);
    std::_Exit(1);
  }
  done.get();
}

class WatchdogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing::server_required_but_missing()) GTEST_SKIP() << "no Firebird server configured";
    db_ = std::make_unique<testing::TestDatabase>(testing::kEmptyDatabase, "UTF8");
  }
  void TearDown() override { db_.reset(); }

  // One attachment of its own, used once and closed.
  void attach_once() {
    auto c = Connection::FromLines(db_->lines("UTF8", {"CommandTimeout=60000"}));
    Query q(c.get());
    q.Open("SELECT 1 FROM RDB$DATABASE");
  }

  std::unique_ptr<testing::TestDatabase> db_;
};

TEST_F(WatchdogTest, NoThreadOutlivesTheAttachmentsNotEvenOnesMadeAfterAShutdown) {
  attach_once();  // the engine's and the client's own threads start with a first attachment
  ConnectionManager::Instance().Shutdown();
  const size_t before = settle_threads(thread_count());
  // An attachment made after the shutdown (a late export's) and closed again: its watchdog
  // must not go on running in a module about to be unloaded.
  for (int round = 0; round < 3; ++round) {
    attach_once();
    EXPECT_LE(settle_threads(before), before) << "round " << round;
  }
}

TEST_F(WatchdogTest, AttachmentsComingAndGoingWhileTheLayerShutsDownNeverHang) {
  within(120, [&] {
    std::atomic<bool> stop{false};
    std::atomic<int> opened{0};
    std::vector<std::thread> users;
    for (int t = 0; t < 4; ++t) {
      users.emplace_back([&] {
        while (!stop) {
          attach_once();
          ++opened;
        }
      });
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < until) ConnectionManager::Instance().Shutdown();
    stop = true;
    for (auto& user : users) user.join();
    EXPECT_GT(opened.load(), 0);
  });
  EXPECT_EQ(ConnectionManager::Instance().OpenAttachments(), 0u);
}

TEST_F(WatchdogTest, AThreadThatCannotStartFailsTheAttachmentAndLeavesNothingBehind) {
  const size_t open = ConnectionManager::Instance().OpenAttachments();
  {
    // Over TCP the watchdog's thread is the one that cannot start; the embedded engine fails
    // its own first.
    const testing::ThreadsCannotStart failing;
    EXPECT_ANY_THROW(attach_once());
  }
  EXPECT_EQ(ConnectionManager::Instance().OpenAttachments(), open);
  // The next attachment is watched by a thread of its own, and nothing left by the failed one
  // is read (AddressSanitizer would see the freed block).
  within(60, [&] { attach_once(); });
  EXPECT_EQ(ConnectionManager::Instance().OpenAttachments(), open);
  // The server let the failed link go too: the only user attachment left is the one asking.
  auto c = Connection::FromLines(db_->lines("UTF8"));
  Query q(c.get());
  q.Open("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0");
  EXPECT_EQ(q.Fields()[0]->AsInteger(), 1);
}

// Through a relay the server reports the relay's end, which no socket of the process has towards
// the relay: the link cannot be told apart, and standard error says so once for the database,
// however many of its attachments are made.
TEST_F(WatchdogTest, ALinkThatCannotBeToldApartIsNamedOnceOnStandardError) {
  if (!testing::use_server()) GTEST_SKIP() << "no Firebird server configured";
  testing::TcpRelay relay(static_cast<unsigned>(std::stoul(std::getenv("QXB_TEST_FB_PORT"))));
  DefinitionLines lines = db_->lines("UTF8", {"CommandTimeout=60000"});
  for (std::string& line : lines)
    if (line.rfind("Port=", 0) == 0) line = "Port=" + std::to_string(relay.port());
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) {
    auto c = Connection::FromLines(lines);
    Query q(c.get());
    q.Open("SELECT 1 FROM RDB$DATABASE");
  }
  const std::string said = ::testing::internal::GetCapturedStderr();
  const std::string named =
      "qxb: the watchdog cannot tell apart the link to 127.0.0.1/" + std::to_string(relay.port());
  const size_t first = said.find(named);
  ASSERT_NE(first, std::string::npos) << said;
  EXPECT_EQ(said.find(named, first + 1), std::string::npos) << said;
  EXPECT_NE(said.find("not bounded by timeoutComandoBanco"), std::string::npos) << said;
}

}  // namespace
}  // namespace qxb::db
