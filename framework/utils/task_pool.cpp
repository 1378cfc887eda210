#include "framework/utils/task_pool.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <stdexcept>

namespace qxb {

TaskPool::TaskPool(size_t threads, size_t capacity)
    : size_(std::max<size_t>(threads, 1)), capacity_(std::max<size_t>(capacity, 1)) {}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

TaskPool& TaskPool::Shared() {
  static const size_t threads = std::max(2u, std::thread::hardware_concurrency());
  static TaskPool pool(threads, threads * kTasksPerThread);
  return pool;
}

TaskPool::Ticket::Ticket(Ticket&& other) noexcept : pool_(other.pool_) { other.pool_ = nullptr; }

TaskPool::Ticket::~Ticket() {
  if (pool_ != nullptr) pool_->Release();
}

TaskPool::Ticket TaskPool::Reserve() {
  std::lock_guard lock(mutex_);
  if (stopping_ || admitted_ >= capacity_) return Ticket(nullptr);
  ++admitted_;
  return Ticket(this);
}

void TaskPool::Release() {
  std::lock_guard lock(mutex_);
  --admitted_;
}

void TaskPool::Run(Ticket ticket, Task task) {
  if (ticket.pool_ != this) throw std::logic_error("a task needs a ticket of its own pool");
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;  // the ticket gives its place back; the task is dropped
    if (threads_.empty()) StartThreads();
    queue_.push_back(std::move(task));
    // The place passes to the task once it is queued; if starting the threads or queuing threw,
    // the ticket gives it back.
    ticket.pool_ = nullptr;
  }
  wake_.notify_one();
}

void TaskPool::Stop() {
  std::deque<Task> dropped;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
    admitted_ -= dropped.size();
    threads.swap(threads_);
  }
  wake_.notify_all();
  dropped.clear();  // outside the lock: what a task holds may do work as it dies
  for (std::thread& thread : threads) thread.join();
  idle_.notify_all();
}

void TaskPool::WaitIdle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

void TaskPool::StartThreads() {
  for (size_t i = 0; i < size_; ++i) threads_.emplace_back([this] { Work(); });
}

void TaskPool::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and everything queued has run
    Task task = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      std::cerr << "background task failed: " << e.what() << '\n';
    }
    task = nullptr;  // the task's captures die outside the lock, before it counts as done
    lock.lock();
    --running_;
    --admitted_;
    if (queue_.empty() && running_ == 0) idle_.notify_all();
  }
}

}  // namespace qxb
