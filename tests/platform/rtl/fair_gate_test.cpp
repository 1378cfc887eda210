/*
 * Tests FairGate, which lets at most its number of places hold a Pass at once and admits waiting
 * callers in the order they arrived. Enter returns a Pass that frees its place when it is
 * destroyed. waiting() counts the callers blocked in Enter, and the tests poll it so that they
 * start each thread only once the earlier ones are known to be waiting.
 */
#include "platform/rtl/fair_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qxb::rtl {
namespace {

using namespace std::chrono_literals;

// Whether `condition` holds within five seconds.
template <typename Condition>
bool eventually(Condition condition) {
  // Polls once a millisecond up to 5000 times, then checks one last time.
  for (int i = 0; i < 5000 && !condition(); ++i) std::this_thread::sleep_for(1ms);
  return condition();
}

bool waiters(const FairGate& gate, std::size_t count) {
  return eventually([&] { return gate.waiting() == count; });
}

TEST(FairGate, CallersWaitingForAPlaceGoInInTheOrderTheyCame) {
  FairGate gate(1);
  // Holding the only place makes every caller below wait; the optional lets the test release it at
  // a chosen moment.
  std::optional<FairGate::Pass> held(gate.Enter());
  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::thread> callers;
  for (int i = 0; i < 5; ++i) {
    // Each caller records its index once inside, and its pass is freed when the lambda returns,
    // which lets the next caller in.
    callers.emplace_back([&, i] {
      const FairGate::Pass pass = gate.Enter();
      std::lock_guard lock(mutex);
      order.push_back(i);
    });
    // The next one comes only once this one waits.
    ASSERT_TRUE(waiters(gate, static_cast<std::size_t>(i) + 1));
  }
  EXPECT_TRUE(order.empty());
  // Freeing the held place lets the waiting callers in one at a time.
  held.reset();
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(gate.waiting(), 0u);
}

TEST(FairGate, NoMoreThanItsPlacesAreInsideAtOnce) {
  for (const std::size_t places : {1u, 3u}) {
    SCOPED_TRACE(std::to_string(places) + " places");
    FairGate gate(places);
    std::atomic<std::size_t> inside{0};
    std::atomic<std::size_t> most{0};
    std::atomic<bool> leave{false};
    std::vector<std::thread> callers;
    for (int i = 0; i < 8; ++i) {
      callers.emplace_back([&] {
        const FairGate::Pass pass = gate.Enter();
        const std::size_t now = ++inside;
        // Raises most to now unless another thread has already stored more; a failed
        // compare_exchange_weak reloads seen and the loop tries again.
        for (std::size_t seen = most.load();
             now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        while (!leave.load()) std::this_thread::sleep_for(1ms);
        --inside;
      });
    }
    // Callers stay inside until leave is set, so exactly 8 minus places of them must be waiting.
    EXPECT_TRUE(waiters(gate, 8 - places));
    EXPECT_TRUE(eventually([&] { return inside.load() == places; }));
    leave = true;
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(most.load(), places);
  }
  // A gate built with zero places gets one place.
  EXPECT_EQ(FairGate(0).places(), 1u);
}

}  // namespace
}  // namespace qxb::rtl
