// A bulkhead: at most a share of the worker threads may wait on one dependency (the database, the
// authentication service), so that a dependency that hangs takes that share and no more, and the
// routes that do not need it (ping first) keep their workers.
//
// Entering when the share is full waits for a place while the dependency makes progress, at most
// `max_wait`. Progress is a place given back after a call that did not fail (Slot::Failed marks a
// failed one, a timeout for instance; Slot::Unused one in which no call was made, which says
// nothing of the dependency either way): when the share has been full for `max_wait` without any,
// the dependency is taken as stalled and callers that find the share full are turned away at once,
// without waiting, until a place is given back after a call that succeeded. A thread that already
// holds a place of a bulkhead enters it again freely, so nested use on one request never waits on
// itself.
//
// Thread-safe.
#ifndef QXB_FRAMEWORK_UTILS_BULKHEAD_H
#define QXB_FRAMEWORK_UTILS_BULKHEAD_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qxb {

class Bulkhead {
 public:
  using Clock = std::chrono::steady_clock;

  Bulkhead(size_t limit, std::chrono::milliseconds max_wait);
  Bulkhead(const Bulkhead&) = delete;
  Bulkhead& operator=(const Bulkhead&) = delete;

  // A place in the bulkhead for the scope of the object; empty when it was refused.
  class Slot {
   public:
    explicit Slot(Bulkhead& bulkhead);
    ~Slot();
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    explicit operator bool() const { return entered_; }
    // The call made in this place failed: giving it back is no sign of progress.
    void Failed() { progress_ = false; }
    // No call was made in this place: giving it back is no sign of progress, and no failure.
    void Unused() { progress_ = false; }

   private:
    Bulkhead& bulkhead_;
    // The thread that entered: a module made on a request may be freed on another thread.
    std::thread::id owner_;
    bool entered_ = false;
    bool nested_ = false;
    bool progress_ = true;
  };

  // Changes the share; places already taken stay taken.
  void SetLimit(size_t limit);
  size_t Limit() const;
  size_t InUse() const;
  // True while the dependency is taken as stalled: callers that find the share full are turned
  // away at once, until a place is given back with progress.
  bool Stalled() const;
  // The callers turned away since the process started.
  uint64_t Refusals() const { return refusals_.load(std::memory_order_relaxed); }

 private:
  enum class Entry { kEntered, kNested, kRefused };
  Entry Enter(std::thread::id thread);
  void Leave(std::thread::id thread, bool progress);

  mutable std::mutex mutex_;
  std::condition_variable freed_;
  size_t limit_;
  const std::chrono::milliseconds max_wait_;
  size_t in_use_ = 0;
  // The threads inside: at most the share (a few dozen), so a flat list that allocates only while
  // it grows.
  std::vector<std::thread::id> holders_;
  Clock::time_point last_progress_ = Clock::now();
  // When the share became full since the last progress, or since it was last empty: places that
  // failed calls give back and new callers take again do not restart the clock.
  Clock::time_point full_since_ = Clock::now();
  bool full_since_set_ = false;
  bool stalled_ = false;
  std::atomic<uint64_t> refusals_{0};
};

// The module's bulkheads, one per dependency; their shares follow the host's worker count
// (SetHostWorkers).
Bulkhead& database_bulkhead();
Bulkhead& authentication_bulkhead();

// Gives each dependency three quarters of `workers` (at least one); 0 keeps the shares of 64
// workers. Called once at module load, before the first request.
void SetHostWorkers(size_t workers);

// The texts of the 503 answers of a refused place.
extern const char* const kDatabaseBusy;
extern const char* const kAuthenticationBusy;

}  // namespace qxb

#endif  // QXB_FRAMEWORK_UTILS_BULKHEAD_H
