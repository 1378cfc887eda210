#include "platform/db/manager.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/db/attachment.h"
#include "platform/db/connection.h"
#include "platform/db/error.h"
#include "platform/db/watchdog.h"
#include "platform/rtl/text.h"

namespace qxb::db {

namespace detail {

using Clock = std::chrono::steady_clock;

// The attachments of one pooled definition. Thread-safe.
//
// Two bounds: at most `max_items` attachments open, and at most `concurrency` threads holding
// attachments at once, so the database runs no more statements at once than it has room for
// however many workers ask. A thread that already holds an attachment of the pool gets a second
// one without queueing for a holder's place (it would otherwise wait on itself). Everyone else
// waits in arrival order: a freed place goes to the longest waiter, never to a newcomer.
class Pool {
 public:
  Pool(std::string name, ConnectParams params, std::string password_source)
      : name_(std::move(name)),
        params_(std::move(params)),
        password_source_(std::move(password_source)) {}

  // `fresh`: a new attachment rather than an idle one, while the pool has room for it.
  std::unique_ptr<Attachment> acquire(std::thread::id holder, bool fresh = false) {
    const Clock::time_point asked = Clock::now();
    std::unique_lock lock(mutex_);
    Grant grant;
    bool waited = false;
    if (waiters_.empty() && grantable(holder)) {
      grant = take(holder, fresh);
    } else {
      auto me = std::make_shared<Waiter>();
      me->holder = holder;
      me->fresh = fresh;
      waiters_.push_back(me);
      auto deadline = Clock::now() + std::chrono::milliseconds(params_.acquire_timeout_ms);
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
          throw PoolExhausted(
              "Connection pool of [" + name_ + "] is exhausted: POOL_Concurrency (" +
              std::to_string(params_.concurrency) + ") callers hold its connections");
        }
      }
      grant = std::move(me->grant);
      waited = true;
    }
    if (grant) return grant;
    lock.unlock();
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

  // Takes back an attachment of `holder`; one that lost its link or cannot roll back is closed
  // instead, and so are the idle ones opened before the server last answered it.
  //
  // One that was refused a right is closed too, with every other attachment of the pool opened
  // before it came back (the idle ones now, those in use when they come back): each of them may
  // have read the rights of the object it was refused, as they were before the right is granted,
  // and would keep them for good. The first request after the GRANT then runs on an attachment
  // that reads them anew.
  void release(std::unique_ptr<Attachment> att, std::thread::id holder) {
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
        if (att->link_lost() && suspects.empty()) suspects = take_opened_before(att->answered_at());
        doomed = std::move(att);
        --open_;
      } else {
        idle_.push_back({std::move(att), Clock::now()});
      }
      drop_holding(holder);
      woken = serve_waiters();
    }
    wake(woken);
    close_all(suspects, Clock::now() + bound());
  }

  // Closes the expired idle attachments and refreshes the others; `started` is when the sweep of
  // every pool began, and its calls to the server are due within one bound from then.
  void sweep(Clock::time_point started) {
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

  // Closes every idle attachment, all within one bound from `started`.
  void close_idle(Clock::time_point started) {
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
  ConnectParams params_after_wait(Clock::duration waited) const {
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

  PoolStats stats() const {
    std::lock_guard lock(mutex_);
    return {idle_.size(), open_ - idle_.size(), waiters_.size()};
  }

  long cleanup_ms() const { return params_.cleanup_ms; }

 private:
  struct Idle {
    std::unique_ptr<Attachment> attachment;
    Clock::time_point since;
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
  };
  using Woken = std::vector<std::shared_ptr<Waiter>>;

  // The most a call to the server may take.
  std::chrono::milliseconds bound() const {
    return std::chrono::milliseconds(params_.call_timeout_ms);
  }
  // Closes `doomed`, all due by `due`: a server that stopped answering would otherwise hold the
  // closing one bound per attachment. Without `mutex_` held.
  static void close_all(std::vector<Idle>& doomed, Clock::time_point due) {
    for (auto& i : doomed) i.attachment->close_by(due);
    doomed.clear();
  }

  // With `mutex_` held.
  //
  // Whether `att` was opened before an attachment of the pool was refused a right.
  bool retired(const Attachment& att) const { return att.opened_at() < retired_before_; }
  // Takes out the idle attachments opened before `lost`, when a link of the pool was found lost
  // and `lost` is when the server last answered it: a server that went away (restarted, stopped)
  // after that took them with it, and a request would find them dead one after another, its one
  // retry included. Those opened after it may be of a server that started since (the retry of
  // the request that found the link lost, other requests meanwhile) and are kept; one of them
  // that went with the server too fails on its own holder's next call, as open ones of the same
  // age do, which a retry outside a transaction then runs on a fresh one.
  std::vector<Idle> take_opened_before(Clock::time_point lost) {
    std::vector<Idle> suspects;
    auto fresh = std::stable_partition(idle_.begin(), idle_.end(), [&](const Idle& i) {
      return i.attachment->opened_at() < lost;
    });
    std::move(idle_.begin(), fresh, std::back_inserter(suspects));
    idle_.erase(idle_.begin(), fresh);
    open_ -= suspects.size();
    return suspects;
  }
  bool grantable(std::thread::id holder) const {
    bool place = holding(holder) != holders_.end() ||
                 holders_.size() < static_cast<size_t>(params_.concurrency);
    return place && (!idle_.empty() || open_ < static_cast<size_t>(params_.max_items));
  }
  Grant take(std::thread::id holder, bool fresh) {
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
  std::vector<std::pair<std::thread::id, int>>::const_iterator holding(
      std::thread::id holder) const {
    return std::find_if(holders_.begin(), holders_.end(),
                        [&](const auto& h) { return h.first == holder; });
  }
  std::vector<std::pair<std::thread::id, int>>::iterator holding(std::thread::id holder) {
    return std::find_if(holders_.begin(), holders_.end(),
                        [&](const auto& h) { return h.first == holder; });
  }
  void drop_holding(std::thread::id holder) {
    auto it = holding(holder);
    if (it != holders_.end() && --it->second == 0) {
      *it = holders_.back();
      holders_.pop_back();
    }
  }
  // Grants what can be granted, in arrival order; the caller wakes the ones returned once it has
  // let go of `mutex_`.
  Woken serve_waiters() {
    Woken woken;
    while (!waiters_.empty() && grantable(waiters_.front()->holder)) {
      std::shared_ptr<Waiter> w = std::move(waiters_.front());
      waiters_.pop_front();
      w->grant = take(w->holder, w->fresh);
      w->granted = true;
      woken.push_back(std::move(w));
    }
    return woken;
  }
  // Without `mutex_` held.
  static void wake(const Woken& woken) {
    for (const auto& w : woken) w->wake.notify_one();
  }
  // A refused login fails every request of the pool with the server's text alone, which names
  // neither the database nor where its password came from: the first one says both on standard
  // error (the journal of a service), once in the life of the pool.
  void tell_login_refused(const DbError& e) {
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
  void give_back_slot(std::thread::id holder) {
    Woken woken;
    {
      std::lock_guard lock(mutex_);
      --open_;
      drop_holding(holder);
      woken = serve_waiters();
    }
    wake(woken);
  }

  std::string name_;
  ConnectParams params_;
  std::string password_source_;
  std::atomic<bool> login_refusal_told_{false};
  mutable std::mutex mutex_;
  std::vector<Idle> idle_;  // most recently used last
  size_t open_ = 0;         // idle and in use
  // Attachments opened before this are not kept (release: refused a right).
  Clock::time_point retired_before_{};
  // The threads holding attachments and how many each: a few dozen at most, so a flat list.
  std::vector<std::pair<std::thread::id, int>> holders_;
  std::deque<std::shared_ptr<Waiter>> waiters_;
};

struct Definition {
  std::shared_ptr<const ConnectParams> params;
  std::shared_ptr<Pool> pool;  // set for a pooled definition
};

namespace {

struct Entry {
  std::string name;
  DefinitionLines lines;
  std::shared_ptr<const ConnectParams> params;  // `lines` parsed, at the first connection
  std::shared_ptr<Pool> pool;
};

// The registry and the sweeper. Pools live as long as the process keeps their definition.
struct Registry {
  std::mutex mutex;
  std::map<std::string, Entry> entries;  // by upper-case name
  std::thread sweeper;
  std::condition_variable wake;
  // A sweeper runs while this is the one it was started with: one started after a halt, before
  // the halted one has ended, goes on alone.
  uint64_t generation = 0;

  ~Registry() {
    std::thread t = halt();
    if (t.joinable()) t.join();
  }

  void ensure_sweeper() {  // with `mutex` held
    if (sweeper.joinable()) return;
    sweeper = std::thread([this, g = generation] { run(g); });
  }

  // Tells the sweeper to stop after the pool it is sweeping; returns its thread, to be joined.
  std::thread halt() {
    std::thread t;
    {
      std::lock_guard lock(mutex);
      ++generation;
      t = std::move(sweeper);
    }
    wake.notify_all();
    return t;
  }

  std::vector<std::shared_ptr<Pool>> pools() {  // with `mutex` held
    std::vector<std::shared_ptr<Pool>> out;
    for (auto& [key, e] : entries)
      if (e.pool) out.push_back(e.pool);
    return out;
  }

  void run(uint64_t g) {
    std::unique_lock lock(mutex);
    while (generation == g) {
      long interval = 60000;
      for (auto& p : pools()) interval = std::min(interval, std::max(10L, p->cleanup_ms()));
      wake.wait_for(lock, std::chrono::milliseconds(interval));
      const Clock::time_point started = Clock::now();
      for (auto& p : pools()) {
        if (generation != g) break;
        lock.unlock();
        p->sweep(started);
        lock.lock();
      }
    }
  }
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

// A definition's lines never change once registered, so they are parsed once, not per
// connection (a connection is opened per request).
Definition definition_of(const std::string& name) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.entries.find(text::upper(name));
  if (it == r.entries.end()) throw DbError("Connection definition [" + name + "] not found");
  Entry& e = it->second;
  if (!e.params) e.params = std::make_shared<const ConnectParams>(parse_lines(e.lines));
  if (e.params->pooled) {
    if (!e.pool) {
      e.pool = std::make_shared<Pool>(e.name, *e.params, line_value(e.lines, "PasswordSource"));
      r.wake.notify_all();
    }
    r.ensure_sweeper();  // also after a Shutdown
  }
  return {e.params, e.pool};
}

}  // namespace detail

using detail::registry;
using text::upper;

ConnectionManager& ConnectionManager::Instance() {
  static ConnectionManager m;
  return m;
}

ConnectionManager::~ConnectionManager() = default;

bool ConnectionManager::IsDefined(const std::string& name) const {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return r.entries.count(upper(name)) > 0;
}

bool ConnectionManager::AddIfMissing(const std::string& name, const DefinitionLines& lines) {
  return AddIfMissing(name, [&] { return lines; });
}

bool ConnectionManager::AddIfMissing(const std::string& name,
                                     const std::function<DefinitionLines()>& make_lines) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  std::string key = upper(name);
  if (r.entries.count(key) > 0) return false;
  DefinitionLines lines = make_lines();
  r.entries[key] = {name, std::move(lines), nullptr};
  return true;
}

std::optional<DefinitionLines> ConnectionManager::Lines(const std::string& name) const {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.entries.find(upper(name));
  if (it == r.entries.end()) return std::nullopt;
  return it->second.lines;
}

PoolStats ConnectionManager::Stats(const std::string& name) const {
  std::shared_ptr<detail::Pool> pool;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.entries.find(upper(name));
    if (it == r.entries.end() || !it->second.pool) return {};
    pool = it->second.pool;
  }
  return pool->stats();
}

void ConnectionManager::SweepNow() {
  std::vector<std::shared_ptr<detail::Pool>> pools;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    pools = r.pools();
  }
  const detail::Clock::time_point started = detail::Clock::now();
  for (auto& p : pools) p->sweep(started);
}

size_t ConnectionManager::OpenAttachments() { return detail::open_attachment_count(); }

// Every idle attachment closes within one bound from the start, whoever closes it: the ones the
// sweeper holds meanwhile close (or come back, and close here) within the bound of its sweep,
// which began before.
void ConnectionManager::Shutdown() {
  const detail::Clock::time_point started = detail::Clock::now();
  auto& r = registry();
  std::thread sweeper = r.halt();
  std::vector<std::shared_ptr<detail::Pool>> pools;
  {
    std::lock_guard lock(r.mutex);
    pools = r.pools();
  }
  for (auto& p : pools) p->close_idle(started);
  if (sweeper.joinable()) sweeper.join();
  for (auto& p : pools) p->close_idle(started);
}

// Connection ----------------------------------------------------------------------------------

Connection::Connection(std::string definition_name)
    : definition_name_(std::move(definition_name)) {}

std::unique_ptr<Connection> Connection::FromLines(DefinitionLines lines) {
  auto c = std::make_unique<Connection>();
  c->own_lines_ = std::move(lines);
  c->own_ = true;
  return c;
}

Connection::~Connection() { release(); }

void Connection::SetConnectionDefName(std::string name) {
  if (Connected()) throw DbError("Cannot change the definition of an open connection");
  definition_name_ = std::move(name);
  own_ = false;
}

void Connection::Open() {
  if (Connected()) return;
  if (own_) {
    attachment_ = std::make_unique<detail::Attachment>(detail::parse_lines(own_lines_));
    return;
  }
  detail::Definition definition = detail::definition_of(definition_name_);
  if (definition.pool) {
    pool_ = std::move(definition.pool);
    holder_ = std::this_thread::get_id();
    attachment_ = pool_->acquire(holder_, std::exchange(fresh_next_, false));
  } else {
    attachment_ = std::make_unique<detail::Attachment>(*definition.params);
  }
}

void Connection::release() {
  if (!attachment_) return;
  if (pool_) {
    pool_->release(std::move(attachment_), holder_);
    pool_.reset();
  } else {
    attachment_.reset();
  }
}

void Connection::Close() { release(); }

detail::Attachment& Connection::attachment() {
  if (attachment_ && attachment_->broken() && !attachment_->in_transaction()) {
    // The retry after a lost link takes a new attachment: an idle one may be of the same server
    // that went away, and the pool closes only those it knows to be as old as the lost one.
    fresh_next_ = attachment_->link_lost();
    release();
  }
  Open();
  return *attachment_;
}

void Connection::StartTransaction(LockWait wait) {
  const bool no_wait = wait == LockWait::kNoWait;
  try {
    attachment().start(no_wait);
  } catch (const DbError& e) {
    // The first call on an attachment that waited in the pool, as a request's first is, finds out
    // whether the server it was opened on is still there. Nothing ran in the transaction yet: it
    // starts once more on a fresh attachment (the pool closes the idle ones opened before the
    // server last answered the lost one).
    if (!is_lost_link(e.code()) || !attachment_ || !attachment_->link_lost()) throw;
    attachment().start(no_wait);
  }
}

void Connection::Commit() {
  if (!InTransaction()) throw DbError("No transaction is active");
  attachment_->commit();
}

void Connection::Rollback() {
  if (!InTransaction()) throw DbError("No transaction is active");
  attachment_->rollback();
}

bool Connection::InTransaction() const { return attachment_ && attachment_->in_transaction(); }

std::string Connection::CharacterSet() const {
  DefinitionLines lines =
      own_ ? own_lines_
           : ConnectionManager::Instance().Lines(definition_name_).value_or(DefinitionLines{});
  std::string cs = detail::line_value(lines, "CharacterSet");
  return cs.empty() ? "UTF8" : cs;
}

long Connection::CallTimeoutMs() const {
  if (own_) return detail::parse_lines(own_lines_).call_timeout_ms;
  return detail::definition_of(definition_name_).params->call_timeout_ms;
}

Transaction::Transaction(Connection& connection) : connection_(connection) {
  connection_.StartTransaction();
}

Transaction::~Transaction() {
  if (!done_ && connection_.InTransaction()) connection_.Rollback();
}

void Transaction::Commit() {
  done_ = true;
  connection_.Commit();
}

void Transaction::Rollback() {
  done_ = true;
  connection_.Rollback();
}

void CreateDatabase(const DefinitionLines& lines, const std::string& default_charset) {
  detail::create_database(detail::parse_lines(lines), default_charset);
}

void DropDatabase(const DefinitionLines& lines) {
  detail::drop_database(detail::parse_lines(lines));
}

}  // namespace qxb::db
