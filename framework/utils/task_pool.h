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
// first task. At most `capacity` tasks are admitted at once (queued or running, with the places
// reserved for tasks not yet queued), so work that arrives faster than it ends is turned away at
// once instead of piling up. Destruction runs the tasks still queued, then joins the threads.
class TaskPool {
 public:
  using Task = std::function<void()>;

  TaskPool(size_t threads, size_t capacity);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // The pool shared by the whole module: one thread per processor (at least two) and room for
  // kTasksPerThread tasks per thread.
  static TaskPool& Shared();
  static constexpr size_t kTasksPerThread = 4;

  // A place in the pool for one task, taken before the task is made, so that a caller can refuse
  // its work before it starts any of it. Run spends it; dropped unspent, it is given back.
  class Ticket {
   public:
    Ticket(Ticket&& other) noexcept;
    Ticket& operator=(Ticket&&) = delete;
    ~Ticket();
    explicit operator bool() const { return pool_ != nullptr; }

   private:
    friend class TaskPool;
    explicit Ticket(TaskPool* pool) : pool_(pool) {}
    TaskPool* pool_;
  };

  // An empty ticket when the pool is full.
  Ticket Reserve();
  // Queues `task` in the place of `ticket`, which must be this pool's; the pool owns the task
  // from then on and keeps the place until the task has run. When the threads cannot start or the
  // task cannot be queued, the exception passes to the caller and the place is given back. A task
  // has nowhere to report a failure: an exception that escapes it is written to the standard error
  // stream and dropped.
  void Run(Ticket ticket, Task task);
  // Blocks until no task is queued or running.
  void WaitIdle();
  // Ends the pool for good (the module's shutdown): no place is handed out from then on, tasks
  // queued and not started are dropped (a task queued later too), and it returns once the
  // running ones have ended and the threads are joined.
  void Stop();

  size_t Threads() const { return size_; }
  size_t Capacity() const { return capacity_; }

 private:
  void Work();
  void StartThreads();
  void Release();

  const size_t size_;
  const size_t capacity_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Task> queue_;
  size_t running_ = 0;
  size_t admitted_ = 0;  // tickets out, tasks queued and tasks running
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace qxb

#endif  // QXB_FRAMEWORK_UTILS_TASK_POOL_H
