// While one lives, no thread of the process can start, as in a process out of memory or threads:
// a new thread's default stack is larger than any address space. Header-only.
#ifndef QXB_TESTS_SUPPORT_THREADS_CANNOT_START_H
#define QXB_TESTS_SUPPORT_THREADS_CANNOT_START_H

#include <pthread.h>

#include <cstddef>

namespace qxb::testing {

class ThreadsCannotStart {
 public:
  ThreadsCannotStart() {
    pthread_getattr_default_np(&saved_);
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    pthread_attr_setstacksize(&huge, std::size_t{1} << 62);
    pthread_setattr_default_np(&huge);
    pthread_attr_destroy(&huge);
  }
  ~ThreadsCannotStart() {
    pthread_setattr_default_np(&saved_);
    pthread_attr_destroy(&saved_);
  }
  ThreadsCannotStart(const ThreadsCannotStart&) = delete;
  ThreadsCannotStart& operator=(const ThreadsCannotStart&) = delete;

 private:
  pthread_attr_t saved_;
};

}  // namespace qxb::testing

#endif  // QXB_TESTS_SUPPORT_THREADS_CANNOT_START_H
