#include "framework/utils/task_pool.h"

#include <algorithm>
#include <exception>
#include <iostream>

namespace qxb {

TaskPool::TaskPool(size_t threads) : size_(std::max<size_t>(threads, 1)) {}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

TaskPool& TaskPool::Shared() {
  static TaskPool pool(std::max(2u, std::thread::hardware_concurrency()));
  return pool;
}

void TaskPool::Run(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (threads_.empty()) StartThreads();
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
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
    if (queue_.empty() && running_ == 0) idle_.notify_all();
  }
}

}  // namespace qxb
