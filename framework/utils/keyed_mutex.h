// Mutual exclusion by name: work done under one key never interleaves with other work under the
// same key in this process, while different keys never wait for one another. An entry lives only
// while someone holds or waits for its key, so the set of keys is not bounded by history.
//
// Thread-safe. It serialises one process only: other processes sharing a database are not held.
#ifndef QXB_FRAMEWORK_UTILS_KEYED_MUTEX_H
#define QXB_FRAMEWORK_UTILS_KEYED_MUTEX_H

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace qxb {

class KeyedMutex {
 private:
  struct Entry {
    std::mutex mutex;
    int users = 0;  // holders and waiters, under the map's mutex
  };

 public:
  // Holds one key until destroyed (or moved from). Must be destroyed on a thread while the
  // KeyedMutex still lives.
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(other.owner_), key_(std::move(other.key_)), entry_(std::move(other.entry_)) {
      other.owner_ = nullptr;
    }
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard();
    const std::string& key() const { return key_; }

   private:
    friend class KeyedMutex;
    Guard(KeyedMutex* owner, std::string key, std::shared_ptr<Entry> entry)
        : owner_(owner), key_(std::move(key)), entry_(std::move(entry)) {}
    KeyedMutex* owner_;
    std::string key_;
    std::shared_ptr<Entry> entry_;
  };

  // Blocks until `key` is free, then holds it. Not re-entrant: a thread that already holds the
  // key and asks again waits forever.
  Guard Lock(const std::string& key);

 private:
  void Release(const std::string& key, Entry& entry);

  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<Entry>> entries_;
};

}  // namespace qxb

#endif  // QXB_FRAMEWORK_UTILS_KEYED_MUTEX_H
