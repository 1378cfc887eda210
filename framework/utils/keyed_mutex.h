// Mutual exclusion by name: work done under one key never interleaves with other work under the
// same key in this process, while different keys never wait for one another. An entry lives only
// while someone holds or waits for its key, so the set of keys is not bounded by history.
//
// Thread-safe. It serialises one process only: other processes sharing a database are not held.
#ifndef QXB_FRAMEWORK_UTILS_KEYED_MUTEX_H
#define QXB_FRAMEWORK_UTILS_KEYED_MUTEX_H

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace qxb {

class KeyedMutex {
 private:
  struct Entry {
    std::timed_mutex mutex;
    int users = 0;  // holders and waiters, under the map's mutex
    // The last holder's work failed (Guard::Failed); read and written by the holder only.
    bool failed = false;
  };

 public:
  // Holds one key until destroyed (or moved from). Must be destroyed on a thread while the
  // KeyedMutex still lives.
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(other.owner_),
          key_(std::move(other.key_)),
          entry_(std::move(other.entry_)),
          after_failure_(other.after_failure_),
          failed_(other.failed_) {
      other.owner_ = nullptr;
    }
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard();
    const std::string& key() const { return key_; }
    // The work under the key failed: the next holder, if it was already waiting, is told so
    // (AfterFailure). A holder that ends without it clears the mark.
    void Failed() { failed_ = true; }
    // Whether the holder before this one, which this one waited for, marked its work Failed.
    bool AfterFailure() const { return after_failure_; }

   private:
    friend class KeyedMutex;
    Guard(KeyedMutex* owner, std::string key, std::shared_ptr<Entry> entry, bool waited)
        : owner_(owner), key_(std::move(key)), entry_(std::move(entry)) {
      after_failure_ = waited && entry_->failed;
    }
    KeyedMutex* owner_;
    std::string key_;
    std::shared_ptr<Entry> entry_;
    bool after_failure_ = false;
    bool failed_ = false;
  };

  // Blocks until `key` is free, then holds it. Not re-entrant: a thread that already holds the
  // key and asks again waits forever.
  Guard Lock(const std::string& key);
  // As Lock, but waits at most `timeout` (zero: not at all); nullopt when the key stayed taken
  // all that time. Not re-entrant either: a thread must not ask for a key it holds.
  std::optional<Guard> TryLock(const std::string& key, std::chrono::milliseconds timeout);
  // How many hold or wait for `key` now.
  int Users(const std::string& key);

 private:
  std::shared_ptr<Entry> Join(const std::string& key);
  void Release(const std::string& key, Entry& entry);

  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<Entry>> entries_;
};

}  // namespace qxb

#endif  // QXB_FRAMEWORK_UTILS_KEYED_MUTEX_H
