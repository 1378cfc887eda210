/*
 * Each key maps to a shared Entry that counts its holders and waiters. Join counts the caller
 * under the map mutex, the entry's own mutex is then locked outside that mutex, and Release erases
 * the entry when the count reaches zero.
 */
#include "framework/utils/keyed_mutex.h"

namespace qxb {

std::shared_ptr<KeyedMutex::Entry> KeyedMutex::Join(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto& slot = entries_[key];
  if (!slot) slot = std::make_shared<Entry>();
  ++slot->users;
  return slot;
}

KeyedMutex::Guard KeyedMutex::Lock(const std::string& key) {
  std::shared_ptr<Entry> entry = Join(key);
  // Getting the lock without a wait means no earlier holder's Failed mark is reported to this one.
  const bool free = entry->mutex.try_lock();
  if (!free) entry->mutex.lock();
  return Guard(this, key, std::move(entry), !free);
}

std::optional<KeyedMutex::Guard> KeyedMutex::TryLock(const std::string& key,
                                                     std::chrono::milliseconds timeout) {
  std::shared_ptr<Entry> entry = Join(key);
  const bool free = entry->mutex.try_lock();
  if (!free && !entry->mutex.try_lock_for(timeout)) {
    std::lock_guard lock(mutex_);
    // Undoes Join's count when the wait timed out.
    if (--entry->users == 0) entries_.erase(key);
    return std::nullopt;
  }
  return Guard(this, key, std::move(entry), !free);
}

int KeyedMutex::Users(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  return it == entries_.end() ? 0 : it->second->users;
}

void KeyedMutex::Release(const std::string& key, Entry& entry) {
  entry.mutex.unlock();
  std::lock_guard lock(mutex_);
  if (--entry.users == 0) entries_.erase(key);
}

KeyedMutex::Guard::~Guard() {
  if (!owner_) return;
  // The mark is written before unlocking, so the waiter that gets the mutex next reads this
  // holder's mark.
  entry_->failed = failed_;
  owner_->Release(key_, *entry_);
}

}  // namespace qxb
