/*
 * While a RequestBudget is open on a thread, the first WaitDue fixes a due time, its start plus
 * its bound, and every later wait there, under nested budgets too, ends by then. Without one each
 * wait takes its own bound; a bound of 0 is unbounded, reported as -1 remaining.
 */
#include "platform/db/deadline.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

namespace qxb::db {
namespace {

using std::chrono::milliseconds;
const DeadlineClock::time_point kT0 = DeadlineClock::time_point() + std::chrono::hours(1);

TEST(RequestBudget, EveryWaitOfARequestEndsByTheDueTimeOfItsFirst) {
  struct Case {
    const char* name;
    bool open;
    int64_t first_bound, second_bound;
    int64_t second_at;       // ms after the first wait
    int64_t want_remaining;  // of the second wait
  };
  // Second case: the first wait fixes T0+2000, so a wait 1500 ms later has 500 ms left.
  const Case cases[] = {
      {"no budget: each wait its own bound", false, 2000, 2000, 1500, 2000},
      {"budget: the second wait gets what is left", true, 2000, 2000, 1500, 500},
      {"budget: a longer bound named later changes nothing", true, 2000, 30000, 500, 1500},
      {"budget: past the due time nothing is left", true, 2000, 2000, 2500, 0},
      {"budget: an unbounded first wait leaves every wait unbounded", true, 0, 2000, 100, -1},
      {"no budget: unbounded", false, 0, 0, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<RequestBudget> budget;
    // Closed at each iteration's end, so every case starts without a budget.
    if (c.open) budget.emplace();
    WaitDue(c.first_bound, kT0);
    EXPECT_EQ(WaitRemainingMs(c.second_bound, kT0 + milliseconds(c.second_at)), c.want_remaining);
  }
}

TEST(RequestBudget, StartsAtTheFirstWaitNotWhenOpened) {
  RequestBudget budget;
  EXPECT_TRUE(RequestBudget::Open());
  EXPECT_FALSE(RequestBudget::Started());
  EXPECT_EQ(WaitDue(1000, kT0 + milliseconds(700)), kT0 + milliseconds(1700));
  EXPECT_TRUE(RequestBudget::Started());
}

TEST(RequestBudget, AnInnerBudgetIsPartOfTheRequestsAndTheNextRequestStartsAfresh) {
  {
    RequestBudget request;
    WaitDue(1000, kT0);
    {
      RequestBudget inner;
      // Joined to the open budget: 5000 ms asked at +200 still ends at T0+1000.
      EXPECT_EQ(WaitDue(5000, kT0 + milliseconds(200)), kT0 + milliseconds(1000));
    }
    EXPECT_TRUE(RequestBudget::Started());
  }
  EXPECT_FALSE(RequestBudget::Open());
  RequestBudget next;
  EXPECT_EQ(WaitDue(1000, kT0 + milliseconds(5000)), kT0 + milliseconds(6000));
}

TEST(RequestBudget, IsTheThreadsOwn) {
  RequestBudget budget;
  WaitDue(1000, kT0);
  // This thread has no budget open, so it gets its full bound: 900+1000.
  std::thread other([] {
    EXPECT_FALSE(RequestBudget::Open());
    EXPECT_EQ(WaitDue(1000, kT0 + milliseconds(900)), kT0 + milliseconds(1900));
  });
  other.join();
}

}  // namespace
}  // namespace qxb::db
