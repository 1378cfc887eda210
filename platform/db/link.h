// One attachment's link to the database server as its statements and the watchdog see it: the
// engine's handle, the character set of the texts it carries, the deadline of the call in
// progress and what its calls found out about the link (lost, cut, a right refused). The
// attachment (attachment.h) is a link with transactions and a cache of statements on it; a
// statement (statement.h) runs on a link and knows no more of it than this.
//
// Not thread-safe, but for the deadline: written by the owner and by the watchdog's thread.
#ifndef QXB_PLATFORM_DB_LINK_H
#define QXB_PLATFORM_DB_LINK_H

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>

namespace Firebird {
class IAttachment;
}  // namespace Firebird

namespace qxb::db::detail {

using SteadyClock = std::chrono::steady_clock;

class Link {
 public:
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  int charset() const { return charset_; }
  Firebird::IAttachment* raw() const { return att_; }
  // True once the engine reported the link lost or the watchdog cut it; such an attachment is
  // never reused.
  bool broken() const { return broken_ || deadline_.load() == kCancelled; }
  // True when the engine reported the link lost, not cut by the watchdog: the server went away
  // or ended the attachment, and may have taken others of the same server with it.
  bool link_lost() const { return broken_ && deadline_.load() != kCancelled; }
  // True once a statement failed for want of a right ("no permission"). The engine reads the
  // rights on an object once per attachment, when a statement first uses it, and keeps them: a
  // GRANT committed later reaches only attachments that have not read them yet.
  bool denied_right() const { return denied_right_; }
  // When this link began attaching.
  SteadyClock::time_point opened_at() const { return opened_at_; }
  // When the last call that waited for the server's answer and got it began (its attach, when no
  // other): the server it was opened on was still there then. Only calls that the client cannot
  // answer on its own count (a prepare, a transaction's start and commit, the rows a write
  // changed): opening a cursor may be sent on without waiting, and rows come from the client's
  // buffer.
  SteadyClock::time_point answered_at() const { return answered_at_; }
  // A call that began at `asked` got the server's answer.
  void note_answer(SteadyClock::time_point asked) { answered_at_ = std::max(answered_at_, asked); }
  // A call failed with the engine's `code`.
  void note_error(long code);

  // Runs `call`, blocking calls to the server, under the watchdog: past the call timeout it cuts
  // the link, and `call` (and every later call of this link) then fails with the driver's text,
  // to which the bound is added. Defined in watchdog.h.
  template <typename F>
  auto watched(F call) -> decltype(call());

 protected:
  Link(int charset, long call_timeout_ms) : charset_(charset), call_timeout_ms_(call_timeout_ms) {}
  ~Link() = default;

  friend class CallGuard;
  friend class Watchdog;
  static constexpr int64_t kIdle = 0;
  static constexpr int64_t kCancelled = -1;
  Firebird::IAttachment* att_ = nullptr;
  const SteadyClock::time_point opened_at_ = SteadyClock::now();
  SteadyClock::time_point answered_at_ = opened_at_;
  int charset_;
  bool broken_ = false;
  bool denied_right_ = false;
  long call_timeout_ms_;
  // When the call in progress must have ended (steady clock ticks), kIdle between calls, or
  // kCancelled once the watchdog cut the link. Written by the owner and by the watchdog.
  std::atomic<int64_t> deadline_{kIdle};
};

}  // namespace qxb::db::detail

#endif  // QXB_PLATFORM_DB_LINK_H
