// An object built once and never destroyed: for the process-wide objects that attachments use
// from their own destructors, which may run after static objects are gone (a module unloaded
// with attachments still open, a thread ending late). It lives in static storage rather than on
// the heap, so that unloading the module leaves no block behind that nothing points to.
//
// Thread-safety: as the object's own; build it from a function-local static, whose
// initialisation the language makes thread-safe.
#ifndef QXB_PLATFORM_DB_NO_DESTRUCTOR_H
#define QXB_PLATFORM_DB_NO_DESTRUCTOR_H

#include <new>
#include <utility>

namespace qxb::db::detail {

template <typename T>
class NoDestructor {
 public:
  template <typename... Args>
  explicit NoDestructor(Args&&... args) {
    new (storage_) T(std::forward<Args>(args)...);
  }
  ~NoDestructor() = default;
  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;

  T* get() { return std::launder(reinterpret_cast<T*>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace qxb::db::detail

#endif  // QXB_PLATFORM_DB_NO_DESTRUCTOR_H
