#include "platform/db/link_socket.h"

#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <vector>

namespace qxb::db::detail {

namespace {

constexpr unsigned kDefaultServerPort = 3050;

std::optional<unsigned> parse_port(std::string_view text) {
  unsigned port = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size() || port == 0 || port > 65535)
    return std::nullopt;
  return port;
}

std::optional<unsigned> port_of(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET)
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6)
    return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return std::nullopt;
}

// True when `fd` is a connected TCP socket from `local_port` to a peer on `peer_port`.
bool is_link(int fd, unsigned local_port, unsigned peer_port) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
  if (port_of(address) != local_port) return false;
  int type = 0;
  length = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) return false;
  length = sizeof address;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
  return port_of(address) == peer_port;
}

// Closes the descriptor when the scope ends, unless released.
struct OwnedFd {
  int fd;
  explicit OwnedFd(int f) : fd(f) {}
  OwnedFd(OwnedFd&& other) noexcept : fd(other.fd) { other.fd = -1; }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  OwnedFd& operator=(OwnedFd&&) = delete;
  ~OwnedFd() {
    if (fd >= 0) close(fd);
  }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

}  // namespace

std::optional<unsigned> reported_port(std::string_view client_address) {
  size_t slash = client_address.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return parse_port(client_address.substr(slash + 1));
}

std::optional<unsigned> server_port(const std::string& port) {
  if (port.empty()) return kDefaultServerPort;
  if (auto number = parse_port(port)) return number;
  servent entry{};
  servent* found = nullptr;
  std::vector<char> buffer(1024);
  if (getservbyname_r(port.c_str(), "tcp", &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr)
    return std::nullopt;
  return ntohs(static_cast<uint16_t>(found->s_port));
}

int dup_link_socket(unsigned local_port, unsigned peer_port) {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  std::vector<OwnedFd> found;
  const int own = dirfd(dir);
  while (dirent* entry = readdir(dir)) {
    int fd = std::atoi(entry->d_name);
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9' || fd == own) continue;
    if (!is_link(fd, local_port, peer_port)) continue;
    // The number may have been closed and given to another file since it was looked at: what
    // the copy refers to is checked again, where no other thread can change it.
    OwnedFd copy(fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (copy.fd >= 0 && is_link(copy.fd, local_port, peer_port)) found.push_back(std::move(copy));
  }
  closedir(dir);
  return found.size() == 1 ? found.front().release() : -1;
}

}  // namespace qxb::db::detail
