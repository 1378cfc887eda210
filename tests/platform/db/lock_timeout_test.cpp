// A write that waits for a row another transaction holds, on an attachment whose calls are
// bounded: the server ends the wait at the write transaction's lock timeout, below the bound, so
// the link stays whole and the wait is not taken for a silent server. A holder that commits
// during the wait ends it with the same codes and names the same holder; a transaction that does
// not wait, finding that holder still there or not, tells the two apart.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/db/connection.h"
#include "platform/db/error.h"
#include "platform/db/query.h"
#include "tests/support/test_database.h"

namespace qxb::db {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The lock timeout is 3 s: the server counts it in whole seconds on its own clock, so it ends the
// wait between 2 and 3 s after it began, well after the holders below that end after 300 ms.
constexpr long kBoundMs = 4000;
constexpr long kDeadlock = 335544336;

class LockTimeoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing::server_required_but_missing()) GTEST_SKIP() << "no Firebird server configured";
    db_ = std::make_unique<testing::TestDatabase>(
        testing::kEmptyDatabase, "UTF8",
        std::vector<std::string>{"create table T (ID integer not null primary key, V integer)",
                                 "insert into T values (1, 0)"});
  }
  void TearDown() override { db_.reset(); }

  std::unique_ptr<Connection> Connect(long bound_ms) {
    return Connection::FromLines(db_->lines("UTF8", testing::bounded(bound_ms)));
  }

  // Runs `sql` on `connection`; the error it failed with, nullopt when it went through.
  static std::optional<DbError> Run(Connection& connection, const std::string& sql) {
    try {
      Query query(&connection);
      query.SQL().SetText(sql);
      query.ExecSQL();
      return std::nullopt;
    } catch (const DbError& error) {
      return error;
    }
  }

  // The number of the transaction that a transaction that does not wait finds holding the row, 0
  // when none does; asked on an attachment whose own lock timeout would be far longer than this
  // takes.
  int64_t Holder() {
    auto probe = Connect(60000);
    probe->StartTransaction(Connection::LockWait::kNoWait);
    const auto asked = steady_clock::now();
    const std::optional<DbError> failure = Run(*probe, "update T set V = V where ID = 1");
    EXPECT_LT(steady_clock::now() - asked, std::chrono::seconds(30)) << "the probe waited";
    probe->Rollback();
    if (!failure) return 0;
    EXPECT_NE(failure->concurrent_transaction(), 0) << failure->what();
    return failure->concurrent_transaction();
  }

  std::unique_ptr<testing::TestDatabase> db_;
};

TEST_F(LockTimeoutTest, AWaitForAHeldRowEndsBeforeTheBoundAndTheLinkStaysWhole) {
  const struct {
    const char* name;
    int holder_ends_after_ms;  // -1: holds past the bound
    bool commit;
    bool may_fail;  // the write may end in a conflict (the holder committed a version of the row)
  } cases[] = {{"held past the bound", -1, false, true},
               {"committed during the wait", 300, true, true},
               {"rolled back during the wait", 300, false, false}};
  for (const auto& c : cases) {
    auto holder = Connect(kBoundMs);
    holder->StartTransaction();
    holder->ExecSQL("update T set V = V + 1 where ID = 1");
    auto writer = Connect(kBoundMs);
    writer->StartTransaction();
    std::future<void> ends = std::async(std::launch::async, [&] {
      if (c.holder_ends_after_ms < 0) return;
      std::this_thread::sleep_for(milliseconds(c.holder_ends_after_ms));
      c.commit ? holder->Commit() : holder->Rollback();
    });
    const size_t unanswered = unanswered_calls();
    const auto started = steady_clock::now();
    const std::optional<DbError> failure = Run(*writer, "update T set V = V + 10 where ID = 1");
    const auto took = steady_clock::now() - started;
    ends.get();
    EXPECT_EQ(unanswered_calls(), unanswered) << c.name;
    EXPECT_LT(took, milliseconds(kBoundMs)) << c.name;
    // Both ends of the wait in a conflict name the holder; only the holder still active holds the
    // row then.
    const int64_t holder_now = Holder();
    if (failure) {
      EXPECT_TRUE(c.may_fail) << c.name << ": " << failure->what();
      EXPECT_EQ(failure->code(), kDeadlock) << c.name << ": " << failure->what();
      EXPECT_NE(failure->concurrent_transaction(), 0) << c.name << ": " << failure->what();
      EXPECT_EQ(holder_now == failure->concurrent_transaction(), c.holder_ends_after_ms < 0)
          << c.name << ": " << failure->what() << "; held by " << holder_now;
    } else {
      EXPECT_NE(holder_now, 0) << c.name << ": the writer holds the row";
    }
    if (holder->InTransaction()) holder->Rollback();
    // The link is whole: the writer's transaction goes on once the holder is gone.
    EXPECT_FALSE(Run(*writer, "update T set V = V + 100 where ID = 1").has_value()) << c.name;
    writer->Rollback();
    EXPECT_EQ(Holder(), 0) << c.name;
  }
}

}  // namespace
}  // namespace qxb::db
