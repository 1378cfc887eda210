// The deadlines of a connection: when it is to be closed (a head, a body, an answer or an idle
// wait that lasted too long) and when its body falls behind the minimum rate. The connection's
// owner sets them; the thread that watches every connection (the server's, each tick) checks
// them, as nginx's timer tree is looked at between events.
#ifndef QXB_HOST_DEADLINES_H
#define QXB_HOST_DEADLINES_H

#include <atomic>
#include <chrono>
#include <cstdint>

namespace qxb::host {

using Clock = std::chrono::steady_clock;

// Instants kept between threads as steady-clock ticks; 0 means none.
inline std::int64_t ticks(Clock::time_point at) { return at.time_since_epoch().count(); }
inline std::int64_t ticks(Clock::duration span) { return span.count(); }
inline std::int64_t now_ticks() { return ticks(Clock::now()); }

// How often the deadlines are looked at; a deadline fires at most this late.
constexpr std::chrono::milliseconds kDeadlineTick{100};

// The two deadlines of one connection. Thread-safe: the owner sets and clears them, any thread
// checks them; each of them fires once.
class ConnectionDeadlines {
 public:
  // What check found due: nothing, the connection to be closed (kExpired), or its body to be
  // answered 408 (kTooSlow: only its reading side is shut, so that its owner answers).
  enum class Due { kNothing, kExpired, kTooSlow };

  // The connection is to be closed at `at` (a tick); 0 clears it.
  void close_at(std::int64_t at) { close_at_.store(at, std::memory_order_release); }
  // Its body falls behind the minimum rate at `at`; 0: no body arrives.
  void slow_at(std::int64_t at) { slow_at_.store(at, std::memory_order_release); }
  bool body_arriving() const { return slow_at_.load(std::memory_order_acquire) != 0; }

  // What is due at `now` that was not due before; the closing deadline first.
  Due check(std::int64_t now);
  // Marks the connection closed by another cause (made room, stopped), as a passed deadline
  // does; false when it was expired already.
  bool expire() { return !expired_.exchange(true, std::memory_order_acq_rel); }
  bool expired() const { return expired_.load(std::memory_order_acquire); }
  bool too_slow() const { return too_slow_.load(std::memory_order_acquire); }

 private:
  std::atomic<std::int64_t> close_at_{0};
  std::atomic<std::int64_t> slow_at_{0};
  std::atomic<bool> expired_{false};
  std::atomic<bool> too_slow_{false};
};

}  // namespace qxb::host

#endif
