/*
 * Gives each dependency a bounded count of places held by Slot objects for their scope. The Slot
 * constructor calls Enter, which admits, waits or refuses under one mutex. The destructor calls
 * Leave, which frees the place, records progress and wakes one waiter. The progress time, the
 * full-since time and the stalled flag are shared by every caller of one bulkhead, and
 * SetHostWorkers sizes the two process-wide bulkheads.
 */
#include "framework/utils/bulkhead.h"

#include <algorithm>

namespace qxb {
namespace {

constexpr size_t kDefaultWorkers = 64;
constexpr std::chrono::milliseconds kMaxWait{1000};

// Three quarters, rounded down and never below one: 64 workers give 48, and 1 worker gives 1.
size_t share_of(size_t workers) { return std::max<size_t>(1, workers * 3 / 4); }

}  // namespace

const char* const kDatabaseBusy =
    "O banco de dados não está respondendo a tempo; tente novamente em instantes.";
const char* const kAuthenticationBusy =
    "O serviço de autenticação não está respondendo a tempo; tente novamente em instantes.";

Bulkhead::Bulkhead(size_t limit, std::chrono::milliseconds max_wait)
    : limit_(limit), max_wait_(max_wait) {}

Bulkhead::Slot::Slot(Bulkhead& bulkhead) : bulkhead_(bulkhead), owner_(std::this_thread::get_id()) {
  const Entry entry = bulkhead_.Enter(owner_);
  entered_ = entry != Entry::kRefused;
  if (!entered_) bulkhead_.refusals_.fetch_add(1, std::memory_order_relaxed);
  // A nested entry took no place and added nothing to holders_ or in_use_, so the destructor must
  // not give one back.
  nested_ = entry == Entry::kNested;
}

Bulkhead::Slot::~Slot() {
  if (entered_ && !nested_) bulkhead_.Leave(owner_, progress_);
}

Bulkhead::Entry Bulkhead::Enter(std::thread::id thread) {
  std::unique_lock lock(mutex_);
  // This is checked before the wait loop, so a thread already inside is admitted without taking a
  // second place.
  if (std::find(holders_.begin(), holders_.end(), thread) != holders_.end()) return Entry::kNested;
  const auto deadline = Clock::now() + max_wait_;
  while (in_use_ >= limit_) {
    if (stalled_) return Entry::kRefused;
    // Worked example with max_wait 1000 ms: the share fills at t=0 and nothing succeeds. A caller
    // arriving at t=600 sleeps until t=1000, the earlier of the stall time and its own deadline at
    // t=1600. It then finds the share still full, sets stalled_ and is refused.
    const auto stalled_at = std::max(last_progress_, full_since_) + max_wait_;
    const auto now = Clock::now();
    if (now >= stalled_at) {
      stalled_ = true;
      return Entry::kRefused;
    }
    if (now >= deadline) return Entry::kRefused;
    freed_.wait_until(lock, std::min(stalled_at, deadline));
  }
  holders_.push_back(thread);
  // The share becoming full starts the stall clock, once: places freed by failed calls are taken
  // again and the share refills, which is no progress, and with the dependency known to hang the
  // callers past it are still turned away at once.
  if (++in_use_ == limit_ && !full_since_set_) {
    full_since_ = Clock::now();
    full_since_set_ = true;
  }
  return Entry::kEntered;
}

void Bulkhead::Leave(std::thread::id thread, bool progress) {
  {
    std::lock_guard lock(mutex_);
    if (auto it = std::find(holders_.begin(), holders_.end(), thread); it != holders_.end()) {
      *it = holders_.back();
      holders_.pop_back();
    }
    --in_use_;
    if (progress) {
      last_progress_ = Clock::now();
      stalled_ = false;
    }
    // An empty share also restarts the stall clock, so the next fill counts from then.
    if (progress || in_use_ == 0) full_since_set_ = false;
  }
  // The notification comes after the lock is dropped, and one freed place wakes one waiter.
  freed_.notify_one();
}

void Bulkhead::SetLimit(size_t limit) {
  {
    std::lock_guard lock(mutex_);
    limit_ = std::max<size_t>(1, limit);
  }
  freed_.notify_all();
}

size_t Bulkhead::Limit() const {
  std::lock_guard lock(mutex_);
  return limit_;
}

size_t Bulkhead::InUse() const {
  std::lock_guard lock(mutex_);
  return in_use_;
}

bool Bulkhead::Stalled() const {
  std::lock_guard lock(mutex_);
  return stalled_;
}

Bulkhead& database_bulkhead() {
  static Bulkhead bulkhead(share_of(kDefaultWorkers), kMaxWait);
  return bulkhead;
}

Bulkhead& authentication_bulkhead() {
  static Bulkhead bulkhead(share_of(kDefaultWorkers), kMaxWait);
  return bulkhead;
}

void SetHostWorkers(size_t workers) {
  const size_t share = share_of(workers == 0 ? kDefaultWorkers : workers);
  database_bulkhead().SetLimit(share);
  authentication_bulkhead().SetLimit(share);
}

}  // namespace qxb
