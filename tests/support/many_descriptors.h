// Descriptors of /dev/null held for the life of the object, as a host with many open client
// connections holds them, with one number free among the first: the next file the process opens
// takes that number, at the front of the process's descriptor list, and a copy of it made then
// takes one at the end, past the first of the batches in which /proc/self/fd is read (about
// 1,350 entries each). The soft descriptor limit is raised as far as needed, up to the hard one.
// Header-only.
#ifndef QXB_TESTS_SUPPORT_MANY_DESCRIPTORS_H
#define QXB_TESTS_SUPPORT_MANY_DESCRIPTORS_H

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <vector>

namespace qxb::testing {

class ManyDescriptors {
 public:
  explicit ManyDescriptors(size_t count) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    const rlim_t wanted = count + 256;
    if (limit.rlim_cur < wanted && limit.rlim_max >= wanted) {
      limit.rlim_cur = wanted;
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    for (size_t i = 0; i < count; ++i) {
      const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      fds_.push_back(fd);
    }
    ok_ = fds_.size() == count;
    if (ok_) {
      close(fds_[kFree]);
      fds_.erase(fds_.begin() + kFree);
    }
  }
  ~ManyDescriptors() {
    for (const int fd : fds_) close(fd);
  }
  ManyDescriptors(const ManyDescriptors&) = delete;
  ManyDescriptors& operator=(const ManyDescriptors&) = delete;

  // False when the process could not open them all (its hard limit is lower).
  bool ok() const { return ok_; }

 private:
  static constexpr size_t kFree = 8;
  std::vector<int> fds_;
  bool ok_ = false;
};

}  // namespace qxb::testing

#endif  // QXB_TESTS_SUPPORT_MANY_DESCRIPTORS_H
