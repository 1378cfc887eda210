// Who makes room at the cap, and the arithmetic of the deadlines, the body's rate and the stop's
// budget: plain records and ticks, no sockets.
#include "host/admission.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "host/budgets.h"
#include "host/deadlines.h"

namespace qxb::host {
namespace {

using namespace std::chrono_literals;

// Turns milliseconds from zero into the Clock ticks the functions under test take, so instants and
// durations alike are plain integers.
std::int64_t at(std::chrono::milliseconds from_zero) {
  return ticks(std::chrono::duration_cast<Clock::duration>(from_zero));
}

// "Now" in every case: 100 s.
const std::int64_t kNow = at(100s);

// A waiting connection idle since `waited` before kNow; `served` says whether it has already had
// an answer.
Occupant idle(bool served, std::chrono::milliseconds waited) {
  return {.waiting = true, .served = served, .waiting_since = kNow - at(waited)};
}
// A connection with a request in progress, sending a body when `transferring`, and below the
// minimum transfer rate when `behind_rate`.
Occupant busy(bool transferring, bool behind_rate = false) {
  return {.transferring = transferring, .behind_rate = behind_rate};
}

// One situation at the cap: the occupants, whether the door is blocked, the most to evict, the
// indexes expected to be evicted, and whether soon is expected, which the cases set when something
// left in place will free a place before long, such as a transfer or a waiter still in its grace.
struct RoomCase {
  const char* what;
  std::vector<Occupant> occupants;
  bool door_blocked;
  std::size_t most;
  std::vector<std::size_t> evicted;
  bool soon;
};

// The order the cases show: never-served waiters past their grace, oldest first; served waiters
// past it, idle longest first; transfers behind the rate; and at a blocked door, served waiters
// within their grace. A never-served waiter within its grace is never taken, and while one is
// present the served waiters stay.
TEST(AdmissionTest, ChoosesWhoMakesRoomInItsOrder) {
  const std::vector<RoomCase> cases = {
      {"requests in progress make no room", {busy(false), busy(false)}, false, 4, {}, false},
      {"a transfer ends, or falls behind the minimum rate",
       {busy(true), busy(false)},
       false,
       4,
       {},
       true},
      {"never served goes before served, however long the served one waited",
       {idle(true, 20s), idle(false, 2s)},
       false,
       1,
       {1},
       false},
      {"never served, oldest first",
       {idle(false, 2s), idle(false, 5s), idle(false, 3s)},
       false,
       2,
       {1, 2},
       false},
      {"served, idle longest first", {idle(true, 2s), idle(true, 9s)}, false, 1, {1}, false},
      {"within the grace nobody makes room",
       {idle(false, 500ms), idle(true, 200ms)},
       false,
       4,
       {},
       true},
      {"a newcomer within its grace keeps the served in",
       {idle(false, 500ms), idle(true, 30s), busy(false)},
       false,
       4,
       {},
       true},
      {"... but not the never-served past theirs",
       {idle(false, 500ms), idle(true, 30s), idle(false, 4s)},
       false,
       4,
       {2},
       true},
      {"a blocked door takes the served within their grace",
       {idle(true, 200ms), idle(true, 600ms), busy(false)},
       true,
       4,
       {1, 0},
       false},
      {"never one within its first grace, blocked door or not",
       {idle(false, 200ms)},
       true,
       4,
       {},
       true},
      {"past the grace before within it",
       {idle(true, 900ms), idle(true, 1500ms)},
       true,
       1,
       {1},
       false},
      {"a transfer behind the rate makes room; one keeping it will end before long",
       {busy(true, true), busy(true), busy(false)},
       false,
       4,
       {0},
       true},
      {"behind the rate after the waiting past their grace",
       {busy(true, true), idle(true, 2s), idle(false, 3s)},
       false,
       2,
       {1, 2},
       false},
      {"... before the served within their grace at a blocked door",
       {idle(true, 200ms), busy(true, true)},
       true,
       1,
       {1},
       false},
      {"a newcomer within its grace keeps the served in, not those behind the rate",
       {idle(false, 500ms), idle(true, 30s), busy(true, true)},
       false,
       4,
       {2},
       true},
      {"no more than asked",
       {idle(false, 3s), idle(false, 4s), idle(false, 5s)},
       false,
       0,
       {},
       false},
  };
  for (const auto& c : cases) {
    // plan_room returns the indexes to close and soon; with most at 0 it closes none, even when
    // there are candidates.
    const RoomPlan plan = plan_room(c.occupants, kNow, c.door_blocked, c.most);
    std::vector<std::size_t> evicted = plan.evict;
    // The order of making room shows in which ones a batch smaller than the candidates takes.
    std::sort(evicted.begin(), evicted.end());
    std::vector<std::size_t> expected = c.evicted;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(evicted, expected) << c.what;
    EXPECT_EQ(plan.soon, c.soon) << c.what;
  }
}

TEST(AdmissionTest, StandingsBatchesAndTheDoor) {
  // The grace is one second: a served waiter idle 999 ms keeps its place, and at 1 s it is past
  // its grace.
  EXPECT_EQ(standing_of(busy(true), kNow, true), Standing::kKeeps);
  EXPECT_EQ(standing_of(busy(true, true), kNow, false), Standing::kBehindRate);
  EXPECT_EQ(standing_of(idle(false, 1s), kNow, false), Standing::kNeverServedPastGrace);
  EXPECT_EQ(standing_of(idle(true, 1s), kNow, false), Standing::kServedPastGrace);
  EXPECT_EQ(standing_of(idle(true, 999ms), kNow, false), Standing::kKeeps);
  EXPECT_EQ(standing_of(idle(true, 999ms), kNow, true), Standing::kServedInGraceDoorBlocked);
  EXPECT_EQ(standing_of(idle(false, 999ms), kNow, true), Standing::kKeeps);

  // The batch is 1 for 1 or 64 occupants and 15 for 1000.
  EXPECT_EQ(eviction_batch(1), 1u);
  EXPECT_EQ(eviction_batch(64), 1u);
  EXPECT_EQ(eviction_batch(1000), 15u);

  // door_blocked takes the time the door became blocked, with 0 meaning not blocked, and reports
  // blocked once that has lasted a second.
  EXPECT_FALSE(door_blocked(0, kNow));
  EXPECT_FALSE(door_blocked(kNow - at(999ms), kNow));
  EXPECT_TRUE(door_blocked(kNow - at(1s), kNow));

  // A newcomer gives up a second past its limit: with 20 s, at 21 s but not at 20.999 s.
  EXPECT_FALSE(newcomer_gives_up(20999ms, 20s));
  EXPECT_TRUE(newcomer_gives_up(21s, 20s));
}

// close_at sets the expiry and slow_at the too-slow time; check reports each deadline once, and
// when both are due the expiry wins and too-slow is never reported.
TEST(DeadlinesTest, EachFiresOnceTheClosingFirst) {
  ConnectionDeadlines none;
  EXPECT_EQ(none.check(kNow), ConnectionDeadlines::Due::kNothing);

  ConnectionDeadlines both;
  both.close_at(kNow);
  both.slow_at(kNow - 1);
  EXPECT_EQ(both.check(kNow - 2), ConnectionDeadlines::Due::kNothing);
  EXPECT_EQ(both.check(kNow), ConnectionDeadlines::Due::kExpired);
  EXPECT_EQ(both.check(kNow), ConnectionDeadlines::Due::kNothing);
  EXPECT_TRUE(both.expired());
  EXPECT_FALSE(both.too_slow());

  ConnectionDeadlines slow;
  slow.close_at(kNow + 1);
  slow.slow_at(kNow);
  // Setting a too-slow deadline marks a body as arriving.
  EXPECT_TRUE(slow.body_arriving());
  EXPECT_EQ(slow.check(kNow), ConnectionDeadlines::Due::kTooSlow);
  EXPECT_EQ(slow.check(kNow), ConnectionDeadlines::Due::kNothing);
  EXPECT_TRUE(slow.too_slow());
  EXPECT_EQ(slow.check(kNow + 1), ConnectionDeadlines::Due::kExpired);

  // Closed to make room: the deadline finds it closed already.
  ConnectionDeadlines evicted;
  evicted.close_at(kNow);
  // expire returns true only the first time, and afterwards check has nothing to report at the
  // deadline.
  EXPECT_TRUE(evicted.expire());
  EXPECT_FALSE(evicted.expire());
  EXPECT_EQ(evicted.check(kNow), ConnectionDeadlines::Due::kNothing);
}

// The due time is start + grace + bytes / rate seconds: 499 bytes at 500/s add 0.998 s to 20 s,
// and 5,000,000 bytes add 10,000 s. The largest count at rate 1 is capped at 365 days plus the
// grace instead of overflowing.
TEST(BudgetsTest, ABodyIsDueByItsGracePlusASecondPerRateBytes) {
  struct Case {
    std::uint64_t bytes;
    std::uint64_t rate;
    std::chrono::milliseconds due;
  };
  for (const Case& c : std::vector<Case>{
           {0, 500, 20s},
           {499, 500, 20998ms},
           {1000, 500, 22s},
           {5'000'000, 500, 10020s},
           {std::numeric_limits<std::uint64_t>::max(), 1, std::chrono::hours(24 * 365) + 20s}}) {
    const auto due = body_due(at(1s), c.bytes, c.rate, 20s);
    EXPECT_NEAR(static_cast<double>(due - at(1s)), static_cast<double>(at(c.due)),
                static_cast<double>(at(2ms)))
        << c.bytes << " bytes at " << c.rate;
  }
  // A rate of 0 gives the largest tick, meaning no deadline.
  EXPECT_EQ(body_due(at(1s), 1, 0, 20s), std::numeric_limits<std::int64_t>::max());
}

// The stop at 50 s, a read timeout of 10 s.
TEST(BudgetsTest, TheStopsBudgetCountsTheClientsWaitsNotTheModulesWork) {
  // Times are counted from the stop at 50 s; rt is the read timeout in ticks.
  const std::int64_t stop = at(50s);
  const auto rt = std::chrono::duration_cast<Clock::duration>(10s);

  // Without a stop, the pause deadline is the given time plus the read timeout, and a request may
  // begin at any time.
  StopBudget running(rt);
  EXPECT_EQ(running.pause_deadline(stop), stop + at(10s));
  EXPECT_EQ(running.stream_pause_limit(stop), at(10s));
  EXPECT_TRUE(running.may_begin(stop + at(60s)));

  // In at the stop: the module's 3 s after it extend the budget.
  StopBudget in_at_stop(rt);
  in_at_stop.request_began(stop - at(2s));
  in_at_stop.dispatched(stop - at(1s));
  in_at_stop.stop(stop);
  EXPECT_EQ(in_at_stop.pause_deadline(stop + at(1s)), stop + at(10s));
  in_at_stop.module_returned(stop + at(3s));
  // The pause deadline is the earlier of now plus the read timeout and the stop plus the read
  // timeout plus the module's work after the stop: at 5 s that is min(15, 13) = 13 s, and at 1 s
  // min(11, 13) = 11 s.
  EXPECT_EQ(in_at_stop.pause_deadline(stop + at(5s)), stop + at(13s));
  EXPECT_EQ(in_at_stop.pause_deadline(stop + at(1s)), stop + at(11s));
  // A request may begin only before the stop plus the read timeout, 10 s here, whatever the
  // module's work added to the pause deadline.
  EXPECT_TRUE(in_at_stop.may_begin(stop + at(9999ms)));
  EXPECT_FALSE(in_at_stop.may_begin(stop + at(10s)));

  // Begun after the stop (taken from the buffer): its work is the budget's.
  StopBudget after_stop(rt);
  after_stop.stop(stop);
  after_stop.request_began(stop + at(1s));
  after_stop.dispatched(stop + at(1s));
  after_stop.module_returned(stop + at(4s));
  // All of this request's work falls after the stop and counts against the budget, so at 4 s the
  // deadline is min(14, 10) = 10 s and 6 s remain for a pause; at 20 s the remaining time stops at
  // 0.
  EXPECT_EQ(after_stop.pause_deadline(stop + at(4s)), stop + at(10s));
  EXPECT_EQ(after_stop.stream_pause_limit(stop + at(4s)), at(6s));
  EXPECT_EQ(after_stop.stream_pause_limit(stop + at(20s)), 0);

  // A streamed answer in progress at the stop: its waits on the client are the budget's, the
  // module's work between them is not.
  StopBudget streaming(rt);
  streaming.request_began(stop - at(2s));
  streaming.dispatched(stop - at(1s));
  streaming.stop(stop);
  streaming.streamed_wait(stop - at(1s), stop + at(2s));  // counted from the stop: 2 s
  // 2 s of the 10 went to waiting on the client, so 8 s remain for the next pause.
  EXPECT_EQ(streaming.stream_pause_limit(stop + at(5s)), at(8s));
  streaming.streamed_wait(stop + at(5s), stop + at(11s));
  // The wait from 5 s to 11 s takes 6 more, leaving 10 - 2 - 6 = 2 s.
  EXPECT_EQ(streaming.stream_pause_limit(stop + at(11s)), at(2s));
  streaming.module_returned(stop + at(12s));
  // Of the 12 s since the stop, 8 s were waits, so the module worked 4 s and the deadline is 10 +
  // 4 = 14 s, earlier than 12 + 10 = 22 s.
  EXPECT_EQ(streaming.pause_deadline(stop + at(12s)), stop + at(14s));
}

}  // namespace
}  // namespace qxb::host
