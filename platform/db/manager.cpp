#include "platform/db/manager.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/db/attachment.h"
#include "platform/db/error.h"
#include "platform/db/pool.h"
#include "platform/rtl/text.h"

namespace qxb::db {

namespace detail {

using Clock = std::chrono::steady_clock;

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

}  // namespace qxb::db
