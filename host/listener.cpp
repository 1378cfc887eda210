/*
 * Turns a bind address and port into a non-blocking listening socket, accepts connections from it
 * one call at a time with per-connection TCP options set, and reads a connected peer's address
 * back as text. UniqueFd carries each descriptor out of these functions by move, so an empty one
 * reports failure and exactly one owner closes what was opened.
 */
#include "host/listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/address.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace qxb::host {
namespace {

// After a failed accept (out of descriptors and the like) the listener rests this long.
constexpr std::chrono::milliseconds kAcceptPause{100};

}  // namespace

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

// The self-move check keeps the descriptor from being closed and then kept; release() leaves
// `other` at -1 so it closes nothing later.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd open_listener(const std::string& bind, std::uint16_t port, std::uint16_t& bound_port,
                       std::string& error) {
  // Built before any step can fail, so every message names the address as it was given.
  const std::string where = bind + ":" + std::to_string(port);
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(bind, ec);
  if (ec) {
    error = "invalid bind address " + bind;
    return UniqueFd();
  }
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (address.is_v4()) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    const auto bytes = address.to_v4().to_bytes();
    std::memcpy(&v4.sin_addr, bytes.data(), bytes.size());
    length = sizeof v4;
  } else {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    const auto bytes = address.to_v6().to_bytes();
    std::memcpy(&v6.sin6_addr, bytes.data(), bytes.size());
    // The scope id carries the interface of a scoped (link-local) IPv6 address; without it such an
    // address cannot be bound.
    v6.sin6_scope_id = address.to_v6().scope_id();
    length = sizeof v6;
  }
  // A failed socket() gives -1, which the `!fd` test below reports with errno.
  UniqueFd fd(::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  const int yes = 1;
  // SO_REUSEADDR only skips TIME_WAIT leftovers; a port another process listens on still fails.
  if (!fd || setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
      ::bind(fd.get(), reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
      ::listen(fd.get(), SOMAXCONN) != 0) {
    error = "cannot listen on " + where + ": " + std::strerror(errno);
    return UniqueFd();
  }
  sockaddr_storage bound{};
  socklen_t bound_length = sizeof bound;
  // Reads back the port actually bound, so a request for port 0 answers the one the system picked.
  getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &bound_length);
  bound_port = ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in&>(bound).sin_port
                                                : reinterpret_cast<sockaddr_in6&>(bound).sin6_port);
  return fd;
}

Accept accept_connection(int listen_fd, std::size_t send_buffer, UniqueFd& connection) {
  for (;;) {
    // Only EINTR and ECONNABORTED (a client that left before being taken) are retried; every other
    // outcome leaves the loop.
    const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      connection = UniqueFd(fd);
      const int yes = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
      setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &kUnsentLowWater, sizeof kUnsentLowWater);
      // With 0 the system's own send buffer size stays.
      if (send_buffer > 0) {
        const int size = static_cast<int>(send_buffer);
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
      }
      return Accept::kConnection;
    }
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Accept::kDrained;
    // The rest happens here, before kFailed is returned, so the caller's next accept is already
    // delayed.
    std::this_thread::sleep_for(kAcceptPause);
    return Accept::kFailed;
  }
}

std::string remote_text(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return "";
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&address)->sin_addr, text, sizeof text);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
      inet_ntop(AF_INET, &v6.s6_addr[12], text, sizeof text);
    } else {
      inet_ntop(AF_INET6, &v6, text, sizeof text);
    }
  }
  // A family other than IPv4 or IPv6 leaves the buffer zeroed, so "" is answered.
  return text;
}

}  // namespace qxb::host
