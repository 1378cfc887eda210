#include "platform/db/watchdog.h"

#include <firebird/Interface.h>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/db/calls.h"
#include "platform/db/no_destructor.h"
#include "platform/db/status.h"

namespace qxb::db::detail {

// The links cut since the process started (calls_cut).
std::atomic<size_t> links_cut{0};

using namespace Firebird;

// The one thread of the process that cuts the link of an attachment whose call to the server is
// past its deadline: Firebird's client has no statement timeout, and a server that stops
// answering (stopped, or behind a network black hole) would hold the call until it answers
// again. It runs while an attachment it can cut is open: the first one starts it and the last
// one to close stops it and waits for it, so no thread of the layer outlives the attachments
// (the module is unloaded once they are all closed).
//
// A link over TCP is cut by shutting down its socket through a descriptor of the attachment's
// own: that wakes the client's thread waiting on it, which then fails with the lost link, and
// leaves the client's descriptor open until the client closes it itself. The client's own cut
// (cancelOperation with fb_cancel_abort) closes the descriptor from the watchdog's thread while
// the caller's thread may still wait on its number, or be about to, and the number then goes to
// the next file the process opens. The embedded engine has no socket, and its cut is its own.
class Watchdog {
 public:
  // Never destroyed, since attachments outlive static objects (no_destructor.h).
  static Watchdog& instance() {
    static NoDestructor<Watchdog> w;
    return *w.get();
  }

  // Keeps a reference of its own to the attachment's interface, so that a cut races with no
  // detach that frees it.
  void add(Link* att, int socket) {
    std::lock_guard lock(mutex_);
    if (watched_.size() == watched_.capacity()) watched_.reserve(2 * watched_.size() + 1);
    if (!thread_.joinable()) {
      thread_ = std::thread([this, generation = generation_] { run(generation); });
    }
    att->att_->addRef();
    watched_.push_back({att, att->att_, socket});
    wake_.notify_one();
  }

  void wake() {
    std::lock_guard lock(mutex_);
    wake_.notify_all();
  }

  void remove(Link* att) {
    std::thread done;
    {
      std::lock_guard lock(mutex_);
      auto it = std::find_if(watched_.begin(), watched_.end(),
                             [att](const Watched& w) { return w.att == att; });
      if (it == watched_.end()) return;
      it->link->release();
      *it = watched_.back();
      watched_.pop_back();
      if (watched_.empty()) {
        // A thread started after this one by add() has the next generation and goes on.
        ++generation_;
        done = std::move(thread_);
        watched_.shrink_to_fit();
      }
    }
    wake_.notify_all();
    if (done.joinable()) done.join();
  }

 private:
  struct Watched {
    Link* att;
    IAttachment* link;
    int socket;
  };

  void run(uint64_t generation) {
    std::unique_lock lock(mutex_);
    while (generation_ == generation) wake_.wait_until(lock, sweep(SteadyClock::now()));
  }

  // Cuts the links past their deadline; returns when the next one may pass its own (a call
  // starting now ends no sooner than its attachment's timeout from now). With `mutex_` held.
  SteadyClock::time_point sweep(SteadyClock::time_point now) {
    SteadyClock::time_point next = now + std::chrono::hours(1);
    for (const Watched& w : watched_) {
      if (w.att->call_timeout_ms_ <= 0) continue;
      int64_t deadline = w.att->deadline_.load();
      if (deadline == Link::kIdle) {
        next = std::min(next, now + std::chrono::milliseconds(w.att->call_timeout_ms_));
      } else if (deadline != Link::kCancelled) {
        SteadyClock::time_point due{SteadyClock::duration(deadline)};
        if (due > now)
          next = std::min(next, due);
        else if (w.att->deadline_.compare_exchange_strong(deadline, Link::kCancelled))
          cut(w);
      }
    }
    return next;
  }

  // The call in progress then fails with the lost link.
  static void cut(const Watched& w) {
    links_cut.fetch_add(1, std::memory_order_relaxed);
    if (w.socket >= 0) {
      shutdown(w.socket, SHUT_RDWR);
      return;
    }
    Status st;
    try {
      w.link->cancelOperation(&st.w, fb_cancel_abort);
    } catch (const FbException&) {  // already detached
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Watched> watched_;
  std::thread thread_;
  uint64_t generation_ = 0;  // a thread runs while this is the one it was started with
};

void watch(Link* link, int socket) { Watchdog::instance().add(link, socket); }
void unwatch(Link* link) { Watchdog::instance().remove(link); }
void wake_watchdog() { Watchdog::instance().wake(); }

namespace {

thread_local size_t t_calls = 0;
thread_local size_t t_unanswered_calls = 0;

DbError no_answer(const std::string& driver_text, const std::string& bound,
                  const std::string& why) {
  ++t_unanswered_calls;
  std::string text = driver_text.empty() ? std::string() : driver_text + "\n";
  text += "No answer from the database server within " + bound;
  if (!why.empty()) text += ": " + why;
  return DbError(text, kCallCut);
}

}  // namespace

void count_call() { ++t_calls; }

DbError unanswered_call(std::chrono::milliseconds bound, const std::string& driver_text,
                        const std::string& why) {
  return no_answer(driver_text, std::to_string(bound.count()) + " ms", why);
}

DbError unanswered_call(std::chrono::seconds bound, const std::string& driver_text,
                        const std::string& why) {
  return no_answer(driver_text, std::to_string(bound.count()) + " s", why);
}

}  // namespace qxb::db::detail

namespace qxb::db {

size_t unanswered_calls() { return detail::t_unanswered_calls; }
size_t calls_made() { return detail::t_calls; }
size_t calls_cut() { return detail::links_cut.load(std::memory_order_relaxed); }

DbError UnansweredCall(long timeout_ms, const std::string& why) {
  return detail::unanswered_call(std::chrono::milliseconds(timeout_ms), "", why);
}

}  // namespace qxb::db
