#include "platform/db/pool.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <optional>

#include "platform/db/attachment.h"
#include "platform/db/deadline.h"
#include "platform/db/watchdog.h"

namespace qxb::db::detail {

Pool::Idle::Idle(std::unique_ptr<Attachment> a, Clock::time_point s)
    : attachment(std::move(a)), since(s) {}
Pool::Idle::Idle(Idle&&) noexcept = default;
Pool::Idle& Pool::Idle::operator=(Idle&&) noexcept = default;
Pool::Idle::~Idle() = default;
Pool::Waiter::~Waiter() = default;

Pool::Pool(std::string name, ConnectParams params, std::string password_source)
    : name_(std::move(name)),
      params_(std::move(params)),
      password_source_(std::move(password_source)) {}

Pool::~Pool() = default;

std::unique_ptr<Attachment> Pool::acquire(std::thread::id holder, bool fresh) {
  const Clock::time_point asked = Clock::now();
  std::unique_lock lock(mutex_);
  Grant grant;
  bool waited = false;
  // A holder's further attachment goes ahead of everyone waiting: the longest waiter may wait for
  // the very place this thread holds.
  if ((waiters_.empty() || holding(holder) != holders_.end()) && grantable(holder)) {
    grant = take(holder, fresh);
  } else {
    auto me = std::make_shared<Waiter>();
    me->holder = holder;
    me->fresh = fresh;
    waiters_.push_back(me);
    // The request's deadline ends the wait too: it started with the request's first wait and
    // bounds them all (deadline.h).
    const auto deadline =
        std::min(Clock::now() + std::chrono::milliseconds(params_.acquire_timeout_ms),
                 WaitDue(params_.call_timeout_ms));
    while (!me->granted) {
      if (me->wake.wait_until(lock, deadline) == std::cv_status::timeout && !me->granted) {
        waiters_.erase(std::find(waiters_.begin(), waiters_.end(), me));
        Woken woken = serve_waiters();  // the next in line may fit where this one did not
        const bool exhausted = open_ >= static_cast<size_t>(params_.max_items) && idle_.empty();
        lock.unlock();
        wake(woken);
        if (exhausted)
          throw PoolExhausted("Connection pool of [" + name_ +
                              "] is exhausted: POOL_MaximumItems (" +
                              std::to_string(params_.max_items) + ") connections are in use");
        throw PoolExhausted("Connection pool of [" + name_ + "] is exhausted: POOL_Concurrency (" +
                            std::to_string(params_.concurrency) + ") callers hold its connections");
      }
    }
    grant = std::move(me->grant);
    waited = true;
  }
  const Clock::time_point silent_since = silent_since_;
  lock.unlock();
  // An idle one that may have gone silent with another link is checked first; one found dead
  // is closed, and a new one opened in its place.
  if (grant && grant->fit_to_lend(silent_since)) return grant;
  grant.reset();
  try {
    if (!waited) return std::make_unique<Attachment>(params_);
    return std::make_unique<Attachment>(params_after_wait(Clock::now() - asked));
  } catch (const DbError& e) {
    give_back_slot(holder);
    if (e.code() == kLoginRefused) tell_login_refused(e);
    throw;
  } catch (...) {
    give_back_slot(holder);
    throw;
  }
}

// One that was refused a right may have read the rights of the object it was refused, as they
// were before the right is granted, and would keep them for good; so may every other attachment
// opened before it came back. The first request after the GRANT then runs on an attachment that
// reads them anew.
void Pool::release(std::unique_ptr<Attachment> att, std::thread::id holder) {
  if (att->in_transaction()) att->rollback();
  if (!att->broken()) att->refresh(Clock::now());
  std::unique_ptr<Attachment> doomed;
  std::vector<Idle> suspects;
  Woken woken;
  {
    std::lock_guard lock(mutex_);
    if (att->denied_right()) {
      retired_before_ = Clock::now();
      suspects = take_opened_before(retired_before_);
    }
    if (att->broken() || retired(*att)) {
      if (att->broken()) silent_since_ = Clock::now();
      if (att->link_lost() && suspects.empty()) suspects = take_opened_before(att->answered_at());
      doomed = std::move(att);
      --open_;
    } else {
      idle_.emplace_back(std::move(att), Clock::now());
    }
    drop_holding(holder);
    woken = serve_waiters();
  }
  wake(woken);
  close_all(suspects, Clock::now() + bound());
}

void Pool::sweep(Clock::time_point started) {
  const Clock::time_point due = started + bound();
  std::vector<Idle> kept, doomed;
  Woken woken;
  {
    std::lock_guard lock(mutex_);
    auto expire = std::chrono::milliseconds(params_.expire_ms);
    for (auto& i : idle_) (started - i.since >= expire ? doomed : kept).push_back(std::move(i));
    idle_.clear();
    open_ -= doomed.size();
    woken = serve_waiters();
  }
  wake(woken);
  close_all(doomed, due);
  // The kept ones are ours alone meanwhile: no lease can reach them outside the pool.
  for (auto& i : kept) i.attachment->refresh(started, due);
  {
    std::lock_guard lock(mutex_);
    std::optional<Clock::time_point> lost;  // the latest answer of a link found lost
    for (auto& i : kept) {
      if (i.attachment->broken() || retired(*i.attachment)) {
        if (i.attachment->broken()) silent_since_ = Clock::now();
        if (i.attachment->link_lost())
          lost = std::max(lost.value_or(Clock::time_point::min()), i.attachment->answered_at());
        doomed.push_back(std::move(i));
        --open_;
      } else {
        idle_.push_back(std::move(i));
      }
    }
    std::sort(idle_.begin(), idle_.end(),
              [](const Idle& a, const Idle& b) { return a.since < b.since; });
    if (lost) {
      std::vector<Idle> suspects = take_opened_before(*lost);
      std::move(suspects.begin(), suspects.end(), std::back_inserter(doomed));
    }
    woken = serve_waiters();
  }
  wake(woken);
  close_all(doomed, due);
}

void Pool::close_idle(Clock::time_point started) {
  std::vector<Idle> doomed;
  Woken woken;
  {
    std::lock_guard lock(mutex_);
    doomed.swap(idle_);
    open_ -= doomed.size();
    woken = serve_waiters();
  }
  wake(woken);
  close_all(doomed, started + bound());
}

// A place that comes free without its attachment (the holder's link was lost or cut) while the
// server does not answer is mostly one whose call was cut. The request that waited for it has
// what is left of the bound to reach the server (at least a second, the client's unit), so that
// waiting and attaching together take about the bound, not twice it; one that waited the whole
// bound fails at once, as the calls it waited behind did. A place freed on a server that
// answers comes with its attachment and is not affected.
ConnectParams Pool::params_after_wait(Clock::duration waited) const {
  ConnectParams p = params_;
  if (p.server.empty() || p.login_timeout_s > 0 || p.call_timeout_ms <= 0) return p;
  long left_ms =
      p.call_timeout_ms -
      static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count());
  if (left_ms <= 0)
    throw unanswered_call(std::chrono::milliseconds(p.call_timeout_ms), "",
                          "the connections of [" + name_ + "] came free with their links lost");
  p.login_timeout_s = std::max(1L, (left_ms + 999) / 1000);
  return p;
}

PoolStats Pool::stats() const {
  std::lock_guard lock(mutex_);
  return {idle_.size(), open_ - idle_.size(), waiters_.size()};
}

// The most a call to the server may take.
std::chrono::milliseconds Pool::bound() const {
  return std::chrono::milliseconds(params_.call_timeout_ms);
}

// All due by `due`: a server that stopped answering would otherwise hold the closing one bound
// per attachment.
void Pool::close_all(std::vector<Idle>& doomed, Clock::time_point due) {
  for (auto& i : doomed) i.attachment->close_by(due);
  doomed.clear();
}

// Whether `att` was opened before an attachment of the pool was refused a right.
bool Pool::retired(const Attachment& att) const { return att.opened_at() < retired_before_; }

// Takes out the idle attachments opened before `lost`, when a link of the pool was found lost
// and `lost` is when the server last answered it: a server that went away (restarted, stopped)
// after that took them with it, and a request would find them dead one after another, its one
// retry included. Those opened after it may be of a server that started since (the retry of
// the request that found the link lost, other requests meanwhile) and are kept; one of them
// that went with the server too fails on its own holder's next call, as open ones of the same
// age do, which a retry outside a transaction then runs on a fresh one.
std::vector<Pool::Idle> Pool::take_opened_before(Clock::time_point lost) {
  std::vector<Idle> suspects;
  auto fresh = std::stable_partition(
      idle_.begin(), idle_.end(), [&](const Idle& i) { return i.attachment->opened_at() < lost; });
  std::move(idle_.begin(), fresh, std::back_inserter(suspects));
  idle_.erase(idle_.begin(), fresh);
  open_ -= suspects.size();
  return suspects;
}

bool Pool::grantable(std::thread::id holder) const {
  bool place = holding(holder) != holders_.end() ||
               holders_.size() < static_cast<size_t>(params_.concurrency);
  return place && (!idle_.empty() || open_ < static_cast<size_t>(params_.max_items));
}

Pool::Grant Pool::take(std::thread::id holder, bool fresh) {
  auto it = holding(holder);
  if (it == holders_.end())
    holders_.push_back({holder, 1});
  else
    ++it->second;
  if (idle_.empty() || (fresh && open_ < static_cast<size_t>(params_.max_items))) {
    ++open_;
    return nullptr;
  }
  Grant att = std::move(idle_.back().attachment);  // the most recently used: warmest cache
  idle_.pop_back();
  return att;
}

Pool::Holders::const_iterator Pool::holding(std::thread::id holder) const {
  return std::find_if(holders_.begin(), holders_.end(),
                      [&](const auto& h) { return h.first == holder; });
}

Pool::Holders::iterator Pool::holding(std::thread::id holder) {
  return std::find_if(holders_.begin(), holders_.end(),
                      [&](const auto& h) { return h.first == holder; });
}

void Pool::drop_holding(std::thread::id holder) {
  auto it = holding(holder);
  if (it != holders_.end() && --it->second == 0) {
    *it = holders_.back();
    holders_.pop_back();
  }
}

// Grants what can be granted: the holders' further attachments first, then the others in arrival
// order; the caller wakes the ones returned once it has let go of `mutex_`.
Pool::Woken Pool::serve_waiters() {
  Woken woken;
  auto grant = [&](std::deque<std::shared_ptr<Waiter>>::iterator it) {
    std::shared_ptr<Waiter> w = std::move(*it);
    w->grant = take(w->holder, w->fresh);
    w->granted = true;
    woken.push_back(std::move(w));
    return waiters_.erase(it);
  };
  for (auto it = waiters_.begin(); it != waiters_.end();)
    it = holding((*it)->holder) != holders_.end() && grantable((*it)->holder) ? grant(it)
                                                                              : std::next(it);
  while (!waiters_.empty() && grantable(waiters_.front()->holder)) grant(waiters_.begin());
  return woken;
}

void Pool::wake(const Woken& woken) {
  for (const auto& w : woken) w->wake.notify_one();
}

// A refused login fails every request of the pool with the server's text alone, which names
// neither the database nor where its password came from: the first one says both on standard
// error (the journal of a service), once in the life of the pool.
void Pool::tell_login_refused(const DbError& e) {
  if (login_refusal_told_.exchange(true)) return;
  std::string why = e.what();
  why = why.substr(0, why.find('\n'));
  const std::string source = password_source_.empty()
                                 ? "the Password line of the definition [" + name_ + "]"
                                 : password_source_;
  std::string database = params_.database;
  if (!params_.server.empty())
    database = params_.server + (params_.port.empty() ? "" : "/" + params_.port) + ":" + database;
  std::fprintf(stderr,
               "qxb: the database server refused the login of %s to %s (%s): the password was "
               "taken from %s\n",
               params_.user.c_str(), database.c_str(), why.c_str(), source.c_str());
}

void Pool::give_back_slot(std::thread::id holder) {
  Woken woken;
  {
    std::lock_guard lock(mutex_);
    --open_;
    drop_holding(holder);
    woken = serve_waiters();
  }
  wake(woken);
}

}  // namespace qxb::db::detail
