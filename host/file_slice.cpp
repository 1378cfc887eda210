/*
 * Holds its own duplicate of a regular file's descriptor, a byte range in that file and how much
 * of the range has gone, and hands the range to a socket through sendfile over as many calls as
 * the socket needs. duplicate() checks and clones the caller's descriptor, send_to() moves through
 * the range, and the moves pass the descriptor on so that one slice closes it.
 */
#include "host/file_slice.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <utility>

namespace qxb::host {

FileSlice::~FileSlice() {
  if (fd_ >= 0) ::close(fd_);
}

// The moved-from slice is left at -1, so its destructor closes nothing and it tests false.
FileSlice::FileSlice(FileSlice&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      offset_(other.offset_),
      length_(other.length_),
      sent_(other.sent_) {}

FileSlice& FileSlice::operator=(FileSlice&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    offset_ = other.offset_;
    length_ = other.length_;
    sent_ = other.sent_;
  }
  return *this;
}

FileSlice FileSlice::duplicate(int fd, std::uint64_t offset, std::uint64_t length) {
  constexpr auto kLargestOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  struct stat info {};
  FileSlice slice;
  // The end of the range must fit in off_t, the type of sendfile's position; comparing length with
  // the room left after offset avoids overflowing the sum.
  if (offset > kLargestOffset || length > kLargestOffset - offset || ::fstat(fd, &info) != 0 ||
      !S_ISREG(info.st_mode)) {
    return slice;
  }
  slice.fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  slice.offset_ = offset;
  slice.length_ = length;
  return slice;
}

ssize_t FileSlice::send_to(int socket, std::size_t most) {
  // The position is rebuilt from offset_ + sent_ each call, so sendfile's update of `at` is
  // dropped and progress is kept in sent_ alone: offset 100 with 40 sent starts at 140.
  auto at = static_cast<off_t>(offset_ + sent_);
  const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(most, remaining()));
  const ssize_t sent = ::sendfile(socket, fd_, &at, wanted);
  if (sent > 0) sent_ += static_cast<std::uint64_t>(sent);
  return sent;
}

}  // namespace qxb::host
