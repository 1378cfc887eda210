#include "framework/utils/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <system_error>
#include <thread>

#include "tests/support/threads_cannot_start.h"

namespace qxb {
namespace {

// The module's shutdown: what runs ends, what waits is dropped, and no place is handed out after.
TEST(TaskPoolStop, EndsTheRunningTasksDropsTheQueuedAndRefusesMore) {
  TaskPool pool(1, 4);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> ran{0};
  std::promise<void> running;
  pool.Run(pool.Reserve(), [&, released] {
    running.set_value();
    released.wait();
    ++ran;
  });
  running.get_future().wait();
  pool.Run(pool.Reserve(), [&] { ++ran; });  // queued behind the running one
  TaskPool::Ticket late = pool.Reserve();

  auto stopped = std::async(std::launch::async, [&] { pool.Stop(); });
  EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
      << "Stop returned while a task was still running";
  release.set_value();
  stopped.get();
  EXPECT_EQ(ran.load(), 1) << "the queued task ran, or the running one did not end";

  EXPECT_FALSE(pool.Reserve());
  pool.Run(std::move(late), [&] { ++ran; });  // a place taken before the stop runs nothing
  pool.WaitIdle();
  EXPECT_EQ(ran.load(), 1);
}

// A task that could not be queued gives its place back: otherwise every failure would shrink the
// pool's room for good.
TEST(TaskPoolTest, ATaskThatCannotStartGivesItsPlaceBack) {
  TaskPool pool(2, 1);
  {
    const testing::ThreadsCannotStart failing;
    EXPECT_THROW(pool.Run(pool.Reserve(), [] {}), std::system_error);
  }
  TaskPool::Ticket ticket = pool.Reserve();
  ASSERT_TRUE(ticket) << "the place of the task that failed was not given back";
  std::atomic<bool> ran{false};
  pool.Run(std::move(ticket), [&ran] { ran = true; });
  pool.WaitIdle();
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace qxb
