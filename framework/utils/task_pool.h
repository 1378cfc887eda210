// The process-wide pool of worker threads that runs work after its request was answered (the
// background exports of the list routes).
#ifndef QXB_FRAMEWORK_UTILS_TASK_POOL_H
#define QXB_FRAMEWORK_UTILS_TASK_POOL_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qxb {

// Thread-safe. Tasks run in the order queued, several at a time; the threads start with the
// first task. Destruction runs the tasks still queued, then joins the threads.
class TaskPool {
 public:
  using Task = std::function<void()>;

  explicit TaskPool(size_t threads);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // The pool shared by the whole module (one thread per processor, at least two).
  static TaskPool& Shared();

  // Queues `task`; the pool owns it from then on. A task has nowhere to report a failure: an
  // exception that escapes it is written to the standard error stream and dropped.
  void Run(Task task);
  // Blocks until no task is queued or running.
  void WaitIdle();

 private:
  void Work();
  void StartThreads();

  const size_t size_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Task> queue_;
  size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace qxb

#endif  // QXB_FRAMEWORK_UTILS_TASK_POOL_H
