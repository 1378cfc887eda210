#include "platform/db/link_socket.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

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

Endpoint mapped_v4(const in_addr& address, unsigned port) {
  Endpoint end;
  end.address[10] = end.address[11] = 0xff;
  std::memcpy(&end.address[12], &address, 4);
  end.port = port;
  return end;
}

Endpoint v6(const in6_addr& address, unsigned port) {
  Endpoint end;
  std::memcpy(end.address.data(), &address, 16);
  end.port = port;
  return end;
}

std::optional<Endpoint> endpoint_of(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    return mapped_v4(in.sin_addr, ntohs(in.sin_port));
  }
  if (address.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    return v6(in6.sin6_addr, ntohs(in6.sin6_port));
  }
  return std::nullopt;
}

// A numeric address, bare or in brackets ("[::1]"), with `port`.
std::optional<Endpoint> numeric_endpoint(std::string_view text, unsigned port) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
    text = text.substr(1, text.size() - 2);
  const std::string bare(text);
  in_addr address4{};
  if (inet_pton(AF_INET, bare.c_str(), &address4) == 1) return mapped_v4(address4, port);
  in6_addr address6{};
  if (inet_pton(AF_INET6, bare.c_str(), &address6) == 1) return v6(address6, port);
  return std::nullopt;
}

// What a descriptor refers to: one socket has one inode, however many descriptors refer to it.
struct SocketId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const SocketId&) const = default;
};

std::optional<SocketId> socket_id(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode)) return std::nullopt;
  return SocketId{status.st_dev, status.st_ino};
}

// True when `fd` is a connected TCP socket from `local` to one of `peers`.
bool goes_between(int fd, const Endpoint& local, const std::vector<Endpoint>& peers) {
  int type = 0;
  socklen_t length = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) return false;
  sockaddr_storage address{};
  length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      endpoint_of(address) != local)
    return false;
  length = sizeof address;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
  std::optional<Endpoint> peer = endpoint_of(address);
  return peer && std::find(peers.begin(), peers.end(), *peer) != peers.end();
}

// The sockets that watched links hold. Never destroyed, since attachments outlive static
// objects; in static storage rather than on the heap, and its list freed whenever it is empty,
// so that unloading the module leaves no block behind that nothing points to.
class HeldSockets {
 public:
  static HeldSockets& instance() {
    alignas(HeldSockets) static unsigned char storage[sizeof(HeldSockets)];
    static HeldSockets& held = *new (storage) HeldSockets;
    return held;
  }
  bool holds(const SocketId& id) {
    std::lock_guard lock(mutex_);
    return std::find(ids_.begin(), ids_.end(), id) != ids_.end();
  }
  // False when it is held already.
  bool take(const SocketId& id) {
    std::lock_guard lock(mutex_);
    if (std::find(ids_.begin(), ids_.end(), id) != ids_.end()) return false;
    ids_.push_back(id);
    return true;
  }
  void give_up(const SocketId& id) {
    std::lock_guard lock(mutex_);
    auto it = std::find(ids_.begin(), ids_.end(), id);
    if (it == ids_.end()) return;
    *it = ids_.back();
    ids_.pop_back();
    if (ids_.empty()) ids_.shrink_to_fit();
  }

 private:
  std::mutex mutex_;
  std::vector<SocketId> ids_;  // one per watched link: as many as the attachments over TCP
};

struct Candidate {
  int fd;
  SocketId id;
};

// The first descriptor of the process whose socket goes between the two ends and is not held;
// nullopt when there is none (`miss` then says whether a held one was seen). Making no
// descriptor of its own while it reads the list, it never meets one.
std::optional<Candidate> find_candidate(const Endpoint& local, const std::vector<Endpoint>& peers,
                                        LinkMiss& miss) {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return std::nullopt;
  const int own = dirfd(dir);
  std::optional<Candidate> found;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd == own) continue;
    std::optional<SocketId> id = socket_id(fd);
    if (!id || !goes_between(fd, local, peers)) continue;
    if (HeldSockets::instance().holds(*id)) {
      miss = LinkMiss::kTaken;
      continue;
    }
    found = Candidate{fd, *id};
    break;
  }
  closedir(dir);
  return found;
}

}  // namespace

std::optional<Endpoint> reported_endpoint(std::string_view client_address) {
  size_t slash = client_address.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::optional<unsigned> port = parse_port(client_address.substr(slash + 1));
  if (!port) return std::nullopt;
  return numeric_endpoint(client_address.substr(0, slash), *port);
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

std::vector<Endpoint> server_endpoints(const std::string& server, unsigned port) {
  if (std::optional<Endpoint> numeric = numeric_endpoint(server, port)) return {*numeric};
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  std::vector<Endpoint> ends;
  if (getaddrinfo(server.c_str(), nullptr, &hints, &list) != 0) return ends;
  for (const addrinfo* item = list; item != nullptr; item = item->ai_next) {
    sockaddr_storage address{};
    std::memcpy(&address, item->ai_addr, std::min<size_t>(item->ai_addrlen, sizeof address));
    std::optional<Endpoint> end = endpoint_of(address);
    if (!end) continue;
    end->port = port;
    if (std::find(ends.begin(), ends.end(), *end) == ends.end()) ends.push_back(*end);
  }
  freeaddrinfo(list);
  return ends;
}

int dup_link_socket(const Endpoint& local, const std::vector<Endpoint>& peers, LinkMiss* miss) {
  LinkMiss why = LinkMiss::kNone;
  // A number found may be closed and given to another file before it is copied: the copy is
  // checked again, where no other thread can change what it refers to, and the list read again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::optional<Candidate> found = find_candidate(local, peers, why);
    if (!found) break;
    const int copy = fcntl(found->fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) break;
    if (socket_id(copy) == found->id && goes_between(copy, local, peers)) {
      if (HeldSockets::instance().take(found->id)) return copy;
      why = LinkMiss::kTaken;  // taken by another link since the list was read
    }
    close(copy);
  }
  if (miss != nullptr) *miss = why;
  return -1;
}

void close_link_socket(int fd) {
  if (std::optional<SocketId> id = socket_id(fd)) HeldSockets::instance().give_up(*id);
  close(fd);
}

}  // namespace qxb::db::detail
