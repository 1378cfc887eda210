#include "framework/utils/keyed_mutex.h"

namespace qxb {

KeyedMutex::Guard KeyedMutex::Lock(const std::string& key) {
  std::shared_ptr<Entry> entry;
  {
    std::lock_guard lock(mutex_);
    auto& slot = entries_[key];
    if (!slot) slot = std::make_shared<Entry>();
    entry = slot;
    ++entry->users;
  }
  entry->mutex.lock();
  return Guard(this, key, std::move(entry));
}

void KeyedMutex::Release(const std::string& key, Entry& entry) {
  entry.mutex.unlock();
  std::lock_guard lock(mutex_);
  if (--entry.users == 0) entries_.erase(key);
}

KeyedMutex::Guard::~Guard() {
  if (owner_) owner_->Release(key_, *entry_);
}

}  // namespace qxb
