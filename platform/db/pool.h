// The attachments of one pooled definition, and who may hold them.
//
// Two bounds: at most `max_items` attachments open (POOL_MaximumItems), and at most `concurrency`
// threads holding attachments at once (POOL_Concurrency), so the database runs no more statements
// at once than it has room for however many workers ask. The contract:
//   - Arrival order. A thread that holds none waits for a holder's place, or for an attachment
//     when `max_items` are open and none is idle, in arrival order: a place or attachment that
//     comes free goes to the longest waiter, never to a newcomer.
//   - Holders. A thread that already holds an attachment of the pool gets a further one without
//     queueing behind anyone, waiters included: the one they wait for may be its own place. It
//     waits only when `max_items` are open and none is idle, and then ahead of every thread that
//     holds none.
//   - The acquire bound. A wait ends by POOL_AcquireTimeout ms from its start, and by the
//     request's deadline (deadline.h: WaitDue of the definition's CommandTimeout, which a
//     request's first wait starts; outside a request, CommandTimeout from the wait's start),
//     whichever comes first; the caller then fails with "Connection pool of [NAME] is exhausted:
//     ..." naming the bound that was full. An acquire that finds a place at once waits for
//     nothing and starts no deadline.
//   - Fresh. An acquire asked `fresh` opens a new attachment rather than lend an idle one, while
//     the pool has room for it (the retry after a lost link, retry.h).
//   - Retire. An attachment given back that lost its link, was cut, or cannot roll back is closed,
//     and with one that lost its link the idle ones opened before the server last answered it; one
//     that was refused a right is closed with every attachment opened before it came back (the
//     idle ones now, those in use when they come back).
//   - Idle ones are lent most recently used first (the warmest cache of statements) and closed
//     after POOL_ExpireTimeout ms by the sweeper (sweep()).
//
// Thread-safety: every member may be called from any thread. No call to the server is made with
// the pool's lock held, and a waiter is woken after the lock is let go.
#ifndef QXB_PLATFORM_DB_POOL_H
#define QXB_PLATFORM_DB_POOL_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/db/connect_params.h"
#include "platform/db/error.h"

namespace qxb::db {

struct PoolStats {
  size_t idle = 0;
  size_t in_use = 0;
  size_t waiting = 0;  // callers queued for an attachment
};

namespace detail {

class Attachment;

class Pool {
 public:
  using Clock = std::chrono::steady_clock;

  // `password_source`: where the password came from, named when the server refuses the login.
  Pool(std::string name, ConnectParams params, std::string password_source);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // An attachment for `holder`, idle or opened now; `fresh`: a new one rather than an idle one,
  // while the pool has room for it. Throws DbError: the pool exhausted, or the attach's error.
  std::unique_ptr<Attachment> acquire(std::thread::id holder, bool fresh = false);
  // Takes back an attachment of `holder`, rolled back (see Retire above).
  void release(std::unique_ptr<Attachment> att, std::thread::id holder);
  // Closes the expired idle attachments and refreshes the others; `started` is when the sweep of
  // every pool began, and its calls to the server are due within one bound from then.
  void sweep(Clock::time_point started);
  // Closes every idle attachment, all within one bound from `started`.
  void close_idle(Clock::time_point started);

  PoolStats stats() const;
  long cleanup_ms() const { return params_.cleanup_ms; }

 private:
  struct Idle {
    std::unique_ptr<Attachment> attachment;
    Clock::time_point since;
    Idle(std::unique_ptr<Attachment> a, Clock::time_point s);
    Idle(Idle&&) noexcept;
    Idle& operator=(Idle&&) noexcept;
    ~Idle();
  };
  // An idle attachment, or nullptr: the holder opens a new one in the place reserved for it.
  using Grant = std::unique_ptr<Attachment>;
  // Shared with the granting thread, which wakes it after letting go of the lock: a waiter woken
  // with the lock still held would only wake to wait for the lock.
  struct Waiter {
    std::thread::id holder;
    bool fresh = false;
    std::condition_variable wake;
    bool granted = false;
    Grant grant;
    ~Waiter();
  };
  using Woken = std::vector<std::shared_ptr<Waiter>>;
  using Holders = std::vector<std::pair<std::thread::id, int>>;

  ConnectParams params_after_wait(Clock::duration waited) const;
  std::chrono::milliseconds bound() const;
  static void close_all(std::vector<Idle>& doomed, Clock::time_point due);
  // With `mutex_` held.
  bool retired(const Attachment& att) const;
  std::vector<Idle> take_opened_before(Clock::time_point lost);
  bool grantable(std::thread::id holder) const;
  Grant take(std::thread::id holder, bool fresh);
  Holders::const_iterator holding(std::thread::id holder) const;
  Holders::iterator holding(std::thread::id holder);
  void drop_holding(std::thread::id holder);
  Woken serve_waiters();
  // Without `mutex_` held.
  static void wake(const Woken& woken);
  void tell_login_refused(const DbError& e);
  void give_back_slot(std::thread::id holder);

  std::string name_;
  ConnectParams params_;
  std::string password_source_;
  std::atomic<bool> login_refusal_told_{false};
  mutable std::mutex mutex_;
  std::vector<Idle> idle_;  // most recently used last
  size_t open_ = 0;         // idle and in use
  // Attachments opened before this are not kept (release: refused a right).
  Clock::time_point retired_before_{};
  // When a link of the pool was last found silent (its call cut) or lost: idle ones that last
  // answered before it are checked before they are lent (Attachment::fit_to_lend).
  Clock::time_point silent_since_{};
  // The threads holding attachments and how many each: a few dozen at most, so a flat list.
  Holders holders_;
  std::deque<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace detail

}  // namespace qxb::db

#endif  // QXB_PLATFORM_DB_POOL_H
