#include "platform/db/manager.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "platform/db/attachment.h"
#include "platform/db/connection.h"
#include "platform/db/error.h"
#include "platform/rtl/text.h"

namespace qxb::db {

namespace detail {

using Clock = std::chrono::steady_clock;

// The attachments of one pooled definition. Thread-safe.
class Pool {
 public:
  Pool(std::string name, ConnectParams params)
      : name_(std::move(name)), params_(std::move(params)) {}

  std::unique_ptr<Attachment> acquire() {
    std::unique_lock lock(mutex_);
    auto deadline = Clock::now() + std::chrono::milliseconds(params_.acquire_timeout_ms);
    for (;;) {
      if (!idle_.empty()) {
        std::unique_ptr<Attachment> att = std::move(idle_.back().attachment);
        idle_.pop_back();
        ++in_use_;
        return att;
      }
      if (in_use_ < static_cast<size_t>(params_.max_items)) break;
      if (freed_.wait_until(lock, deadline) == std::cv_status::timeout && idle_.empty() &&
          in_use_ >= static_cast<size_t>(params_.max_items))
        throw DbError("Connection pool of [" + name_ + "] is exhausted: POOL_MaximumItems (" +
                      std::to_string(params_.max_items) + ") connections are in use");
    }
    ++in_use_;
    lock.unlock();
    try {
      return std::make_unique<Attachment>(params_);
    } catch (...) {
      give_back_slot();
      throw;
    }
  }

  // Takes back an attachment; one that lost its link or cannot roll back is closed instead.
  void release(std::unique_ptr<Attachment> att) {
    if (att->in_transaction()) att->rollback();
    std::unique_ptr<Attachment> doomed;
    {
      std::lock_guard lock(mutex_);
      --in_use_;
      if (att->broken())
        doomed = std::move(att);
      else
        idle_.push_back({std::move(att), Clock::now()});
    }
    freed_.notify_one();
  }

  void sweep(Clock::time_point now) {
    std::vector<std::unique_ptr<Attachment>> doomed;
    {
      std::lock_guard lock(mutex_);
      auto expire = std::chrono::milliseconds(params_.expire_ms);
      for (size_t i = 0; i < idle_.size();) {
        if (now - idle_[i].since >= expire) {
          doomed.push_back(std::move(idle_[i].attachment));
          idle_.erase(idle_.begin() + static_cast<long>(i));
        } else {
          ++i;
        }
      }
    }
  }

  void close_idle() {
    std::vector<Idle> doomed;
    std::lock_guard lock(mutex_);
    doomed.swap(idle_);
  }

  PoolStats stats() const {
    std::lock_guard lock(mutex_);
    return {idle_.size(), in_use_};
  }

  long cleanup_ms() const { return params_.cleanup_ms; }

 private:
  struct Idle {
    std::unique_ptr<Attachment> attachment;
    Clock::time_point since;
  };
  void give_back_slot() {
    {
      std::lock_guard lock(mutex_);
      --in_use_;
    }
    freed_.notify_one();
  }

  std::string name_;
  ConnectParams params_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<Idle> idle_;  // most recently used last
  size_t in_use_ = 0;
};

namespace {

struct Entry {
  std::string name;
  DefinitionLines lines;
  std::shared_ptr<Pool> pool;
};

// The registry and the sweeper. Pools live as long as the process keeps their definition.
struct Registry {
  std::mutex mutex;
  std::map<std::string, Entry> entries;  // by upper-case name
  std::thread sweeper;
  std::condition_variable wake;
  bool stopping = false;

  ~Registry() { stop(); }

  void ensure_sweeper() {  // with `mutex` held
    if (sweeper.joinable()) return;
    stopping = false;
    sweeper = std::thread([this] { run(); });
  }

  void stop() {
    std::thread t;
    {
      std::lock_guard lock(mutex);
      stopping = true;
      t = std::move(sweeper);
    }
    wake.notify_all();
    if (t.joinable()) t.join();
  }

  std::vector<std::shared_ptr<Pool>> pools() {  // with `mutex` held
    std::vector<std::shared_ptr<Pool>> out;
    for (auto& [key, e] : entries)
      if (e.pool) out.push_back(e.pool);
    return out;
  }

  void run() {
    std::unique_lock lock(mutex);
    while (!stopping) {
      long interval = 60000;
      for (auto& p : pools()) interval = std::min(interval, std::max(10L, p->cleanup_ms()));
      wake.wait_for(lock, std::chrono::milliseconds(interval));
      if (stopping) break;
      auto current = pools();
      lock.unlock();
      for (auto& p : current) p->sweep(Clock::now());
      lock.lock();
    }
  }
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

std::shared_ptr<Pool> pool_of(const std::string& name, const ConnectParams& params) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  Entry& e = r.entries.at(text::upper(name));
  if (!e.pool) {
    e.pool = std::make_shared<Pool>(e.name, params);
    r.wake.notify_all();
  }
  r.ensure_sweeper();  // also after a Shutdown
  return e.pool;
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
  for (auto& p : pools) p->sweep(detail::Clock::now());
}

size_t ConnectionManager::OpenAttachments() { return detail::open_attachment_count(); }

void ConnectionManager::Shutdown() {
  auto& r = registry();
  r.stop();
  std::vector<std::shared_ptr<detail::Pool>> pools;
  {
    std::lock_guard lock(r.mutex);
    pools = r.pools();
  }
  for (auto& p : pools) p->close_idle();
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
  std::optional<DefinitionLines> lines = ConnectionManager::Instance().Lines(definition_name_);
  if (!lines) throw DbError("Connection definition [" + definition_name_ + "] not found");
  detail::ConnectParams params = detail::parse_lines(*lines);
  if (params.pooled) {
    pool_ = detail::pool_of(definition_name_, params);
    attachment_ = pool_->acquire();
  } else {
    attachment_ = std::make_unique<detail::Attachment>(params);
  }
}

void Connection::release() {
  if (!attachment_) return;
  if (pool_) {
    pool_->release(std::move(attachment_));
    pool_.reset();
  } else {
    attachment_.reset();
  }
}

void Connection::Close() { release(); }

detail::Attachment& Connection::attachment() {
  if (attachment_ && attachment_->broken() && !attachment_->in_transaction()) release();
  Open();
  return *attachment_;
}

void Connection::StartTransaction() { attachment().start(); }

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
