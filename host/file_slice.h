// A byte range of a file that the host sends as an answer's body straight from the kernel's page
// cache, so that a slow reader costs neither a thread nor a buffer of the process.
#ifndef QXB_HOST_FILE_SLICE_H
#define QXB_HOST_FILE_SLICE_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace qxb::host {

// Owns a descriptor of its own (closed when destroyed) and the part of the range not sent yet.
// Movable, not copyable; not thread-safe.
class FileSlice {
 public:
  FileSlice() = default;
  ~FileSlice();
  FileSlice(FileSlice&& other) noexcept;
  FileSlice& operator=(FileSlice&& other) noexcept;
  FileSlice(const FileSlice&) = delete;
  FileSlice& operator=(const FileSlice&) = delete;

  // A slice of `length` bytes from `offset` over a duplicate of `fd` (the caller keeps `fd`).
  // Answers an empty slice when `fd` is not a regular file, the range does not fit in a file
  // offset, or the descriptor cannot be duplicated.
  static FileSlice duplicate(int fd, std::uint64_t offset, std::uint64_t length);

  explicit operator bool() const { return fd_ >= 0; }
  std::uint64_t length() const { return length_; }
  // The bytes still to be sent.
  std::uint64_t remaining() const { return length_ - sent_; }

  // Sends at most `most` of the remaining bytes to the non-blocking socket `socket`, as sendfile
  // does: answers how many went (0 when the file ends before the range, because it shrank), or -1
  // with errno set (EAGAIN when the socket is full). A peer that has gone raises SIGPIPE, which
  // the calling thread must block or the process ignore.
  ssize_t send_to(int socket, std::size_t most);

 private:
  int fd_ = -1;
  std::uint64_t offset_ = 0;
  std::uint64_t length_ = 0;
  std::uint64_t sent_ = 0;
};

}  // namespace qxb::host

#endif
