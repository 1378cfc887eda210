// What a place in the database's share tells the share when it is given back, while the share is
// taken as stalled (the server left calls unanswered): a call the server answered is progress and
// ends the stall; a call left unanswered, and a place in which no call was made (a request that
// gives its place back before it waits for a lock of its own), are not, and leave the share
// turning callers away at once.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "framework/data/Data.DatabasePlace.h"
#include "framework/utils/bulkhead.h"
#include "platform/db/connection.h"
#include "platform/db/query.h"
#include "platform/web/http.h"
#include "tests/support/test_database.h"

namespace qxb {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Holds a place of `bulkhead` on a thread of its own until released, then gives it back as the
// place of a failed call.
class FailedHolder {
 public:
  explicit FailedHolder(Bulkhead& bulkhead) {
    thread_ = std::thread([this, &bulkhead] {
      Bulkhead::Slot slot(bulkhead);
      entered_.set_value(static_cast<bool>(slot));
      release_.get_future().wait();
      slot.Failed();
    });
    ok_ = entered_.get_future().get();
  }
  ~FailedHolder() {
    release_.set_value();
    thread_.join();
  }
  FailedHolder(const FailedHolder&) = delete;
  FailedHolder& operator=(const FailedHolder&) = delete;
  bool ok() const { return ok_; }

 private:
  std::promise<bool> entered_;
  std::promise<void> release_;
  std::thread thread_;
  bool ok_ = false;
};

class DatabasePlaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing::server_required_but_missing()) GTEST_SKIP() << "no Firebird server configured";
    db_ = std::make_unique<testing::TestDatabase>(testing::kEmptyDatabase, "UTF8");
    pooled_ = db_->define("UTF8", {"Pooled=True"});
    // An idle attachment in the pool, as a running host has.
    db::Connection warm(pooled_);
    warm.Open();
    SetHostWorkers(1);  // a share of one place
  }
  void TearDown() override { SetHostWorkers(0); }

  // Makes the share stalled: full, past its wait, of a call that then fails. It is then empty
  // and turns away at once whoever finds it full.
  static void Stall() {
    Bulkhead& share = database_bulkhead();
    FailedHolder holder(share);
    ASSERT_TRUE(holder.ok());
    const auto deadline = Clock::now() + 30s;
    while (!share.Stalled() && Clock::now() < deadline) EXPECT_FALSE(Bulkhead::Slot(share));
    ASSERT_TRUE(share.Stalled());
  }

  // Ends a stall: a place given back after a call that ended well.
  static void Unstall() { Bulkhead::Slot progress(database_bulkhead()); }

  std::unique_ptr<testing::TestDatabase> db_;
  std::string pooled_;
};

TEST_F(DatabasePlaceTest, OnlyACallTheServerAnsweredEndsAStall) {
  struct Case {
    const char* name;
    std::function<void()> in_place;  // run in the place, on its thread
    bool stalled_after;
  };
  const Case cases[] = {
      {"no call", [] {}, true},
      {"a pooled connection opened, no statement run",
       [this] {
         db::Connection connection(pooled_);
         connection.Open();
       },
       true},
      {"a call left unanswered", [] { (void)db::UnansweredCall(1000, "a test's"); }, true},
      {"a statement answered",
       [this] {
         db::Connection connection(pooled_);
         db::Query query(&connection);
         query.Open("SELECT 1 FROM RDB$DATABASE");
       },
       false},
      {"an attach answered", [this] { db::Connection::FromLines(db_->lines())->Open(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stall();
    {
      DatabasePlace place;
      c.in_place();
    }
    EXPECT_EQ(database_bulkhead().Stalled(), c.stalled_after);
    // Stalled, a caller that finds the share full is turned away at once.
    if (database_bulkhead().Stalled()) {
      Bulkhead::Slot full(database_bulkhead());
      auto newcomer = std::async(std::launch::async, [] { DatabasePlace place; });
      EXPECT_THROW(newcomer.get(), web::HttpException);
    }
    Unstall();
  }
}

// A place given back on another thread than the one that took it cannot tell what its calls
// were, and counts as calls that ended well.
TEST_F(DatabasePlaceTest, APlaceGivenBackOnAnotherThreadCountsAsProgress) {
  Stall();
  auto place = std::make_unique<DatabasePlace>();
  std::thread([&] { place.reset(); }).join();
  EXPECT_FALSE(database_bulkhead().Stalled());
}

}  // namespace
}  // namespace qxb
