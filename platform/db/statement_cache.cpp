/*
 * Keeps idle prepared statements in a list ordered by use, most recent first, with a multimap from
 * SQL text to list nodes. Every map entry points at a live node, so both change together. take
 * removes one entry and frees it if expired; give_back pushes to the front and trims from the
 * back.
 */
#include "platform/db/statement_cache.h"

namespace qxb::db::detail {

StatementCache::~StatementCache() { clear(); }

bool StatementCache::expired(const Statement& stmt, SteadyClock::time_point now) const {
  return now - stmt.prepared_at() >= std::chrono::milliseconds(expire_ms_);
}

void StatementCache::erase(std::list<std::unique_ptr<Statement>>::iterator it) {
  // Several statements of one text may be kept, so only the entry pointing at this node is
  // removed.
  auto [first, last] = by_text_.equal_range((*it)->sql());
  for (auto m = first; m != last; ++m)
    if (m->second == it) {
      by_text_.erase(m);
      break;
    }
  lru_.erase(it);
}

std::unique_ptr<Statement> StatementCache::take(const std::string& sql,
                                                SteadyClock::time_point now) {
  auto [first, last] = by_text_.equal_range(sql);
  if (first == last) return nullptr;
  auto it = first->second;
  std::unique_ptr<Statement> stmt = std::move(*it);
  by_text_.erase(first);
  lru_.erase(it);
  // Returning nullptr destroys the expired statement and frees its handles.
  if (expired(*stmt, now)) return nullptr;  // freed here; the caller prepares anew
  return stmt;
}

void StatementCache::give_back(std::unique_ptr<Statement> stmt) {
  // With capacity 0, the statement is freed on return.
  if (capacity_ == 0) return;
  std::string key = stmt->sql();
  lru_.push_front(std::move(stmt));
  by_text_.emplace(std::move(key), lru_.begin());
  while (lru_.size() > capacity_) erase(std::prev(lru_.end()));
}

void StatementCache::prune(SteadyClock::time_point now) {
  for (auto it = lru_.begin(); it != lru_.end();) {
    // Taken before erase, which invalidates `it`.
    auto next = std::next(it);
    if (expired(**it, now)) erase(it);
    it = next;
  }
}

void StatementCache::clear() {
  by_text_.clear();
  lru_.clear();
}

}  // namespace qxb::db::detail
