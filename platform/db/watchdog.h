// The bound of the calls to the server: the one thread of the process that cuts the link of an
// attachment whose call is past its deadline, the guard that marks a call as in progress, and the
// error of a call the server did not answer. Used inside platform/db only.
#ifndef QXB_PLATFORM_DB_WATCHDOG_H
#define QXB_PLATFORM_DB_WATCHDOG_H

#include <chrono>
#include <string>

#include "platform/db/error.h"
#include "platform/db/link.h"

namespace qxb::db::detail {

// Watches `link`, which is cut through `socket` (-1: the embedded engine's own cut), starting
// the watchdog's thread when it is the first. Throws when the thread cannot start, with nothing
// changed.
void watch(Link* link, int socket);
// Stops watching `link`; once it returns no cut is in progress for it, and its socket may be
// closed. The last one out stops the thread and waits for it.
void unwatch(Link* link);
// Makes the watchdog look at the deadlines again now: one set shorter than a call's own bound (a
// shared one) may pass before its next look.
void wake_watchdog();

// Counts a call of this thread to the server (calls_made).
void count_call();

// Marks one call of a link as in progress for the watchdog, and counts it; nested calls
// belong to the outermost one.
class CallGuard {
 public:
  explicit CallGuard(Link& att) : att_(att) {
    count_call();
    if (att.call_timeout_ms_ <= 0 || att.deadline_.load() != Link::kIdle) return;
    auto due = SteadyClock::now() + std::chrono::milliseconds(att.call_timeout_ms_);
    deadline_ = due.time_since_epoch().count();
    att.deadline_.store(deadline_);
  }
  // The same, due by `due` (shared with calls of other links).
  CallGuard(Link& att, SteadyClock::time_point due) : att_(att) {
    count_call();
    if (att.call_timeout_ms_ <= 0 || att.deadline_.load() != Link::kIdle) return;
    deadline_ = due.time_since_epoch().count();
    att.deadline_.store(deadline_);
    wake_watchdog();
  }
  ~CallGuard() {
    if (deadline_ != Link::kIdle) att_.deadline_.compare_exchange_strong(deadline_, 0);
  }
  CallGuard(const CallGuard&) = delete;
  CallGuard& operator=(const CallGuard&) = delete;

 private:
  Link& att_;
  int64_t deadline_ = Link::kIdle;
};

// The error of a call that the server did not answer within `bound` (code kCallCut): the
// driver's text of the call, when it has one, then "No answer from the database server within
// BOUND", then `why` after a colon, when given. Counted for the calling thread
// (unanswered_calls).
DbError unanswered_call(std::chrono::milliseconds bound, const std::string& driver_text,
                        const std::string& why = "");
DbError unanswered_call(std::chrono::seconds bound, const std::string& driver_text,
                        const std::string& why = "");

template <typename F>
auto Link::watched(F call) -> decltype(call()) {
  CallGuard guard(*this);
  try {
    return call();
  } catch (const DbError& e) {
    // Once cut, every call on the link fails for that reason.
    if (deadline_.load() != kCancelled) throw;
    // Not the lost link it looks like: the server did not answer, so no retry on a fresh one.
    throw unanswered_call(std::chrono::milliseconds(call_timeout_ms_), e.what());
  }
}

}  // namespace qxb::db::detail

#endif  // QXB_PLATFORM_DB_WATCHDOG_H
