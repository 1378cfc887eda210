#include "framework/utils/task_pool.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <system_error>

namespace qxb {
namespace {

// While it lives, no thread can start, as in a process out of memory or threads: a new thread's
// default stack is larger than any address space.
class ThreadsCannotStart {
 public:
  ThreadsCannotStart() {
    pthread_getattr_default_np(&saved_);
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    pthread_attr_setstacksize(&huge, std::size_t{1} << 62);
    pthread_setattr_default_np(&huge);
    pthread_attr_destroy(&huge);
  }
  ~ThreadsCannotStart() {
    pthread_setattr_default_np(&saved_);
    pthread_attr_destroy(&saved_);
  }
  ThreadsCannotStart(const ThreadsCannotStart&) = delete;
  ThreadsCannotStart& operator=(const ThreadsCannotStart&) = delete;

 private:
  pthread_attr_t saved_;
};

// A task that could not be queued gives its place back: otherwise every failure would shrink the
// pool's room for good.
TEST(TaskPoolTest, ATaskThatCannotStartGivesItsPlaceBack) {
  TaskPool pool(2, 1);
  {
    const ThreadsCannotStart failing;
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
