#include "framework/data/Data.DatabasePlace.h"
#include "framework/utils/bulkhead.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

#include "platform/web/http.h"

namespace qxb {
namespace {

using namespace std::chrono_literals;

// Holds a place on a thread of its own until released.
class Holder {
 public:
  explicit Holder(Bulkhead& bulkhead) {
    thread_ = std::thread([this, &bulkhead] {
      Bulkhead::Slot slot(bulkhead);
      entered_.set_value(static_cast<bool>(slot));
      if (release_.get_future().get()) slot.Failed();
    });
    ok_ = entered_.get_future().get();
  }
  ~Holder() { Release(); }
  // Gives the place back, after a call that failed when `failed`.
  void Release(bool failed = false) {
    if (!thread_.joinable()) return;
    release_.set_value(failed);
    thread_.join();
  }
  bool ok() const { return ok_; }

 private:
  std::promise<bool> entered_;
  std::promise<bool> release_;
  std::thread thread_;
  bool ok_ = false;
};

TEST(BulkheadTest, AFullShareThatMakesNoProgressTurnsCallersAway) {
  Bulkhead bulkhead(2, 200ms);
  Holder first(bulkhead), second(bulkhead);
  ASSERT_TRUE(first.ok() && second.ok());
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(Bulkhead::Slot(bulkhead)) << i;
  EXPECT_EQ(bulkhead.InUse(), 2u);
  first.Release();
  EXPECT_TRUE(Bulkhead::Slot(bulkhead));
}

// Places given back by calls that timed out are no progress: the share refills with new callers,
// and the one past it is still turned away without waiting out the stall again.
TEST(BulkheadTest, PlacesOfFailedCallsLeaveTheDependencyStalled) {
  Bulkhead stalled_fast(1, 3s);
  Holder first(stalled_fast);
  EXPECT_FALSE(Bulkhead::Slot(stalled_fast));  // waited out the stall: now known to hang
  first.Release(/*failed=*/true);
  Holder refill(stalled_fast);
  EXPECT_TRUE(refill.ok());
  auto past = std::async(std::launch::async, [&] { return bool(Bulkhead::Slot(stalled_fast)); });
  ASSERT_EQ(past.wait_for(2s), std::future_status::ready);
  EXPECT_FALSE(past.get());
  // A call that succeeds ends the stall: the next caller waits for its place again.
  refill.Release();
  Holder healthy(stalled_fast);
  EXPECT_TRUE(healthy.ok());
  auto waiting = std::async(std::launch::async, [&] { return bool(Bulkhead::Slot(stalled_fast)); });
  healthy.Release();
  EXPECT_TRUE(waiting.get());
}

// Places that failed calls give back and new callers take again at once keep the share full: the
// stall is counted from when it became full, not from the last change of hands.
TEST(BulkheadTest, AShareKeptFullByFailedCallsStallsAMaxWaitAfterItFilled) {
  Bulkhead bulkhead(2, 1s);
  auto first = std::make_unique<Holder>(bulkhead);
  Holder second(bulkhead);
  ASSERT_TRUE(first->ok() && second.ok());
  const auto filled = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(500ms);
  first->Release(/*failed=*/true);
  first = std::make_unique<Holder>(bulkhead);
  ASSERT_TRUE(first->ok());
  std::this_thread::sleep_until(filled + 1100ms);
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_FALSE(Bulkhead::Slot(bulkhead));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 200ms);  // at once, without a wait
}

TEST(BulkheadTest, AWaitingCallerGetsThePlaceGivenBack) {
  Bulkhead bulkhead(1, 10s);
  auto holder = std::make_unique<Holder>(bulkhead);
  ASSERT_TRUE(holder->ok());
  auto waiting = std::async(std::launch::async, [&] { return bool(Bulkhead::Slot(bulkhead)); });
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  holder.reset();
  EXPECT_TRUE(waiting.get());
}

TEST(BulkheadTest, OneThreadHoldsOnePlaceWhereverItIsGivenBack) {
  Bulkhead bulkhead(1, 0ms);
  auto outer = std::make_unique<Bulkhead::Slot>(bulkhead);
  {
    const Bulkhead::Slot inner(bulkhead);
    EXPECT_TRUE(inner);
    EXPECT_EQ(bulkhead.InUse(), 1u);
  }
  EXPECT_EQ(bulkhead.InUse(), 1u);
  // A module made on a request may be freed by a background task.
  std::thread([&] { outer.reset(); }).join();
  EXPECT_EQ(bulkhead.InUse(), 0u);
  EXPECT_TRUE(Holder(bulkhead).ok());
}

TEST(BulkheadTest, SharesFollowTheHostsWorkersAndTheDatabasePlaceAnswers503) {
  SetHostWorkers(8);
  EXPECT_EQ(database_bulkhead().Limit(), 6u);
  EXPECT_EQ(authentication_bulkhead().Limit(), 6u);
  SetHostWorkers(1);
  EXPECT_EQ(database_bulkhead().Limit(), 1u);
  {
    Holder holder(database_bulkhead());
    try {
      DatabasePlace place;
      ADD_FAILURE() << "a place past the share";
    } catch (const web::HttpException& e) {
      EXPECT_EQ(e.status(), 503);
      EXPECT_STREQ(e.what(), kDatabaseBusy);
    }
  }
  SetHostWorkers(0);
  EXPECT_EQ(database_bulkhead().Limit(), 48u);
}

}  // namespace
}  // namespace qxb
