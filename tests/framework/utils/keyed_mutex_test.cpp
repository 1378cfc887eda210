/*
 * Checks KeyedMutex, which locks by string key: a timed TryLock gives up empty once its timeout
 * passes, other keys are not held up, and through AfterFailure a guard tells its next holder
 * whether the holder before it called Failed. KeyHolder holds a key on its own thread; Release
 * sends the failed flag through a promise and then joins that thread.
 */
#include "framework/utils/keyed_mutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

namespace qxb {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Holds `key` on a thread of its own until released.
class KeyHolder {
 public:
  KeyHolder(KeyedMutex& mutex, const std::string& key) {
    thread_ = std::thread([this, &mutex, key] {
      KeyedMutex::Guard guard = mutex.Lock(key);
      held_.set_value();
      // The key stays held until Release sets the promise; the guard is marked failed only when
      // asked, and gives the key back when the thread's lambda ends.
      if (release_.get_future().get()) guard.Failed();
    });
    held_.get_future().wait();
  }
  ~KeyHolder() { Release(); }
  // Gives the key back, after work that failed when `failed`.
  void Release(bool failed = false) {
    // After a Release the thread is no longer joinable, so the destructor does nothing; this also
    // keeps the promise from being set twice.
    if (!thread_.joinable()) return;
    release_.set_value(failed);
    thread_.join();
  }

 private:
  std::promise<void> held_;
  std::promise<bool> release_;
  std::thread thread_;
};

TEST(KeyedMutex, AWaitForATakenKeyEndsEmptyAtItsTimeoutAndLeavesTheKeyUsable) {
  KeyedMutex mutex;
  KeyHolder holder(mutex, "a");
  const auto started = Clock::now();
  EXPECT_FALSE(mutex.TryLock("a", 300ms).has_value());
  EXPECT_GE(Clock::now() - started, 300ms);
  EXPECT_FALSE(mutex.TryLock("a", 0ms).has_value());
  // Users counts those holding or waiting on a key; the timed-out waits have left, so only the
  // holder remains.
  EXPECT_EQ(mutex.Users("a"), 1);
  // Other keys never wait.
  EXPECT_TRUE(mutex.TryLock("b", 0ms).has_value());
  holder.Release();
  EXPECT_EQ(mutex.Users("a"), 0);
  std::optional<KeyedMutex::Guard> guard = mutex.TryLock("a", 0ms);
  ASSERT_TRUE(guard.has_value());
  EXPECT_FALSE(guard->AfterFailure());
}

TEST(KeyedMutex, AWaiterGetsTheKeyWhenItIsGivenBackAndLearnsWhetherTheWorkBeforeItFailed) {
  for (const bool failed : {false, true}) {
    KeyedMutex mutex;
    KeyHolder holder(mutex, "a");
    std::future<std::optional<bool>> waiter = std::async(std::launch::async, [&] {
      std::optional<KeyedMutex::Guard> guard = mutex.TryLock("a", 60s);
      return guard ? std::optional<bool>(guard->AfterFailure()) : std::nullopt;
    });
    while (mutex.Users("a") < 2) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout) << failed;
    holder.Release(failed);
    const std::optional<bool> after_failure = waiter.get();
    ASSERT_TRUE(after_failure.has_value()) << failed;
    EXPECT_EQ(*after_failure, failed);
    // The mark went with the holder that waited: a newcomer that finds the key free has none.
    std::optional<KeyedMutex::Guard> next = mutex.TryLock("a", 0ms);
    ASSERT_TRUE(next.has_value()) << failed;
    EXPECT_FALSE(next->AfterFailure()) << failed;
  }
}

}  // namespace
}  // namespace qxb
