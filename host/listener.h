// The listening socket: opened on the configured address, and the accepting of connections from
// it, as nginx's ngx_event_accept takes them (non-blocking, and a rest after a failure such as
// running out of descriptors instead of spinning on it).
#ifndef QXB_HOST_LISTENER_H
#define QXB_HOST_LISTENER_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace qxb::host {

// One owned descriptor, closed when destroyed. Movable, one owner.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// Opens a non-blocking listening socket on `bind`:`port` (port 0: one the system picks) and
// answers it, with the port bound in `bound_port`. Answers an empty descriptor, with a message
// naming the address in `error`, when the address is invalid or the port cannot be bound.
UniqueFd open_listener(const std::string& bind, std::uint16_t port, std::uint16_t& bound_port,
                       std::string& error);

// How an accept ended.
enum class Accept { kConnection, kDrained, kFailed };

// Takes the next connection from the listening socket `listen_fd` into `connection`, non-blocking
// and with TCP_NODELAY set, and its send buffer set to `send_buffer` bytes unless 0 (kConnection).
// Its socket takes no more than kUnsentLowWater bytes beyond what is on its way to the client,
// and wakes a writer waiting for room once half of those have gone (TCP_NOTSENT_LOWAT), rather
// than once half its buffer (megabytes) is free: a writer then sees each step of a client that
// reads at a usable rate. Large answers go out as fast as without it.
// kDrained: none waits. kFailed: the system refused (out of descriptors and the like), after a
// short rest on the calling thread so that the caller does not spin on a passing fault.
Accept accept_connection(int listen_fd, std::size_t send_buffer, UniqueFd& connection);
constexpr int kUnsentLowWater = 16 * 1024;

// The peer's address of the connected socket `fd` as text (IPv4 for a v4-mapped address), or
// "" when it cannot be read.
std::string remote_text(int fd);

}  // namespace qxb::host

#endif
