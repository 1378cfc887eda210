// The cache of idle prepared statements an attachment keeps, by SQL text after macro expansion.
//
// Not thread-safe: it belongs to its attachment's owner.
#ifndef QXB_PLATFORM_DB_STATEMENT_CACHE_H
#define QXB_PLATFORM_DB_STATEMENT_CACHE_H

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

#include "platform/db/link.h"
#include "platform/db/statement.h"

namespace qxb::db::detail {

// Idle prepared statements of one attachment by SQL text, least recently used dropped first.
// More than one statement of a text may be kept: a text in use is prepared again for a second
// user rather than shared.
class StatementCache {
 public:
  StatementCache(size_t capacity, long expire_ms) : capacity_(capacity), expire_ms_(expire_ms) {}
  ~StatementCache();
  // An idle statement of `sql` younger than the expiry, or nullptr.
  std::unique_ptr<Statement> take(const std::string& sql, SteadyClock::time_point now);
  // Keeps `stmt` as the most recently used, freeing the least recently used beyond capacity.
  void give_back(std::unique_ptr<Statement> stmt);
  // Frees the idle statements older than the expiry.
  void prune(SteadyClock::time_point now);
  void clear();
  size_t size() const { return lru_.size(); }

 private:
  bool expired(const Statement& stmt, SteadyClock::time_point now) const;
  void erase(std::list<std::unique_ptr<Statement>>::iterator it);
  size_t capacity_;
  long expire_ms_;
  std::list<std::unique_ptr<Statement>> lru_;  // most recently used first
  std::unordered_multimap<std::string, std::list<std::unique_ptr<Statement>>::iterator> by_text_;
};

}  // namespace qxb::db::detail

#endif  // QXB_PLATFORM_DB_STATEMENT_CACHE_H
