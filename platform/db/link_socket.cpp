#include "platform/db/link_socket.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/db/no_destructor.h"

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

bool is_any_address(const Endpoint& end) {
  return std::all_of(end.address.begin(), end.address.end(),
                     [](unsigned char b) { return b == 0; });
}

// True when `peer` is one of `peers`, or on the port of one of them that stands for any address.
bool goes_to(const Endpoint& peer, const std::vector<Endpoint>& peers) {
  return std::any_of(peers.begin(), peers.end(), [&](const Endpoint& end) {
    return end == peer || (is_any_address(end) && end.port == peer.port);
  });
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
  return peer && goes_to(*peer, peers);
}

// The sockets that watched links hold. Never destroyed, since attachments outlive static
// objects (no_destructor.h); its list is freed whenever it is empty.
class HeldSockets {
 public:
  static HeldSockets& instance() {
    static NoDestructor<HeldSockets> held;
    return *held.get();
  }
  bool holds(const SocketId& id) {
    std::lock_guard lock(mutex_);
    return std::find(ids_.begin(), ids_.end(), id) != ids_.end();
  }
  // Sockets are told apart by their inode alone in the kernel's list of them.
  bool holds_inode(ino_t inode) {
    std::lock_guard lock(mutex_);
    return std::any_of(ids_.begin(), ids_.end(),
                       [inode](const SocketId& id) { return id.inode == inode; });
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

// A socket of the process that goes between the ends and is not held, at `fd`.
std::optional<Candidate> candidate_at(int fd, const Endpoint& local,
                                      const std::vector<Endpoint>& peers, LinkMiss& miss) {
  std::optional<SocketId> id = socket_id(fd);
  if (!id || !goes_between(fd, local, peers)) return std::nullopt;
  if (HeldSockets::instance().holds(*id)) {
    miss = LinkMiss::kTaken;
    return std::nullopt;
  }
  return Candidate{fd, *id};
}

// The numbers of the process's descriptors, the highest first. Making no descriptor of its own
// while it reads the list, it never meets one.
std::vector<int> descriptors_newest_first() {
  std::vector<int> fds;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  const int own = dirfd(dir);
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd != own) fds.push_back(fd);
  }
  closedir(dir);
  std::sort(fds.rbegin(), fds.rend());
  return fds;
}

// How far past `newest` the link's socket is looked for first: files other threads opened
// meanwhile, and those the client opens before its socket.
constexpr int kNearNewest = 16;

bool is_v4(const Endpoint& end) {
  const Endpoint prefix = mapped_v4(in_addr{}, 0);
  return std::equal(end.address.begin(), end.address.begin() + 12, prefix.address.begin());
}

// The inode of the host's TCP socket of `family` from `local` to `peer`, 0 when there is none;
// nullopt when the kernel does not tell. The kernel finds it by its ends, as it finds the socket
// of a packet: however many sockets the host has.
std::optional<ino_t> socket_of_family(int family, const Endpoint& local, const Endpoint& peer) {
  const int link = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (link < 0) return std::nullopt;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request.sdiag_family = static_cast<uint8_t>(family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  inet_diag_sockid& id = message.request.id;
  id.idiag_sport = htons(static_cast<uint16_t>(local.port));
  id.idiag_dport = htons(static_cast<uint16_t>(peer.port));
  const size_t offset = family == AF_INET ? 12 : 0;
  std::memcpy(id.idiag_src, local.address.data() + offset, 16 - offset);
  std::memcpy(id.idiag_dst, peer.address.data() + offset, 16 - offset);
  id.idiag_cookie[0] = id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  std::optional<ino_t> inode;
  alignas(nlmsghdr) char buffer[1024];
  if (sendto(link, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
             sizeof kernel) == static_cast<ssize_t>(sizeof message)) {
    ssize_t got;
    do got = recv(link, buffer, sizeof buffer, 0);
    while (got < 0 && errno == EINTR);
    const auto* h = reinterpret_cast<const nlmsghdr*>(buffer);
    if (got > 0 && NLMSG_OK(h, static_cast<unsigned>(got))) {
      if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY)
        inode = static_cast<const inet_diag_msg*>(NLMSG_DATA(h))->idiag_inode;
      else if (h->nlmsg_type == NLMSG_ERROR &&
               static_cast<const nlmsgerr*>(NLMSG_DATA(h))->error == -ENOENT)
        inode = 0;
    }
  }
  close(link);
  return inode;
}

// The same of either family an IPv4 end's socket may have.
std::optional<ino_t> socket_between(const Endpoint& local, const Endpoint& peer) {
  std::optional<ino_t> inode = socket_of_family(AF_INET6, local, peer);
  if (inode && *inode == 0 && is_v4(local) && is_v4(peer))
    inode = socket_of_family(AF_INET, local, peer);
  return inode;
}

// The addresses the process's links went to, learned from their own sockets: what else a local
// end may be shared with. A handful (the addresses of the servers), never forgotten.
class KnownPeers {
 public:
  static KnownPeers& instance() {
    static NoDestructor<KnownPeers> known;
    return *known.get();
  }
  void learn(const Endpoint& peer) {
    std::lock_guard lock(mutex_);
    if (std::find(peers_.begin(), peers_.end(), peer) == peers_.end()) peers_.push_back(peer);
  }
  // Those of them that are among `peers`, and `peers` themselves but those for any address.
  std::vector<Endpoint> among(const std::vector<Endpoint>& peers) {
    std::vector<Endpoint> found;
    for (const Endpoint& peer : peers)
      if (!is_any_address(peer)) found.push_back(peer);
    std::lock_guard lock(mutex_);
    for (const Endpoint& peer : peers_)
      if (goes_to(peer, peers) && std::find(found.begin(), found.end(), peer) == found.end())
        found.push_back(peer);
    return found;
  }

 private:
  std::mutex mutex_;
  std::vector<Endpoint> peers_;
};

std::optional<Endpoint> peer_of(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
  return endpoint_of(address);
}

// Whether a socket that no link holds goes from `local` to another known peer than `peer`;
// nullopt when the kernel does not tell.
std::optional<bool> shared_with_another(const Endpoint& local, const Endpoint& peer,
                                        const std::vector<Endpoint>& peers) {
  for (const Endpoint& other : KnownPeers::instance().among(peers)) {
    if (other == peer) continue;
    std::optional<ino_t> inode = socket_between(local, other);
    if (!inode) return std::nullopt;
    if (*inode != 0 && !HeldSockets::instance().holds_inode(*inode)) return true;
  }
  return false;
}

// The one socket between the ends that no link holds among all the process's descriptors,
// highest first; nullopt when there is none or more than one (`miss` says which). The peers of
// those it meets are learned.
std::optional<Candidate> find_candidate(const Endpoint& local, const std::vector<Endpoint>& peers,
                                        LinkMiss& miss) {
  std::optional<Candidate> found;
  bool ambiguous = false;
  for (const int fd : descriptors_newest_first()) {
    std::optional<Candidate> c = candidate_at(fd, local, peers, miss);
    if (!c || (found && found->id == c->id)) continue;
    if (std::optional<Endpoint> peer = peer_of(fd)) KnownPeers::instance().learn(*peer);
    ambiguous = ambiguous || found.has_value();
    found = c;
  }
  if (!ambiguous) return found;
  miss = LinkMiss::kAmbiguous;
  return std::nullopt;
}

// The socket to copy: the newest one between the ends, when no other one goes from the same
// local end to another address the server is known by; else the one socket between them among
// all the process's descriptors.
std::optional<Candidate> choose(const Endpoint& local, const std::vector<Endpoint>& peers,
                                int newest, LinkMiss& miss) {
  for (int fd = newest; newest >= 0 && fd < newest + kNearNewest; ++fd) {
    std::optional<Candidate> c = candidate_at(fd, local, peers, miss);
    if (!c) continue;
    std::optional<Endpoint> peer = peer_of(fd);
    if (peer && shared_with_another(local, *peer, peers) == false) {
      KnownPeers::instance().learn(*peer);
      return c;
    }
    break;
  }
  return find_candidate(local, peers, miss);
}

using ProbeClock = std::chrono::steady_clock;

// `end` as the address a socket connects to: an IPv4-mapped one in its IPv4 form.
socklen_t socket_address(const Endpoint& end, sockaddr_storage& address) {
  address = {};
  if (is_v4(end)) {
    auto& in = reinterpret_cast<sockaddr_in&>(address);
    in.sin_family = AF_INET;
    std::memcpy(&in.sin_addr, &end.address[12], 4);
    in.sin_port = htons(static_cast<uint16_t>(end.port));
    return sizeof in;
  }
  auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
  in6.sin6_family = AF_INET6;
  std::memcpy(&in6.sin6_addr, end.address.data(), 16);
  in6.sin6_port = htons(static_cast<uint16_t>(end.port));
  return sizeof in6;
}

// A non-blocking connect to `end`, waited for until `due`.
Reach connect_by(const Endpoint& end, ProbeClock::time_point due) {
  sockaddr_storage address;
  const socklen_t length = socket_address(end, address);
  const int fd = socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Reach::kFailed;
  Reach reach = Reach::kFailed;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
    reach = Reach::kConnected;
  } else if (errno == EINPROGRESS) {
    pollfd wait{fd, POLLOUT, 0};
    int ready;
    do {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - ProbeClock::now());
      ready = poll(&wait, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    } while (ready < 0 && errno == EINTR);
    int error = 0;
    socklen_t size = sizeof error;
    if (ready == 0)
      reach = Reach::kSilent;
    else if (ready > 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0)
      reach = Reach::kConnected;
  }
  close(fd);
  return reach;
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

Endpoint any_address(unsigned port) {
  Endpoint end;
  end.port = port;
  return end;
}

int dup_link_socket(const Endpoint& local, const std::vector<Endpoint>& peers, LinkMiss* miss,
                    int newest) {
  LinkMiss why = LinkMiss::kNone;
  // A number found may be closed and given to another file before it is copied: the copy is
  // checked again, where no other thread can change what it refers to, and the list read again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::optional<Candidate> found = choose(local, peers, newest, why);
    if (!found) break;
    const int copy = fcntl(found->fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) break;
    if (socket_id(copy) == found->id && goes_between(copy, local, peers)) {
      if (HeldSockets::instance().take(found->id)) {
        if (miss != nullptr) *miss = LinkMiss::kNone;
        return copy;
      }
      why = LinkMiss::kTaken;  // taken by another link since the list was read
    }
    close(copy);
  }
  if (miss != nullptr) *miss = why;
  return -1;
}

int lowest_free_descriptor() {
  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) close(fd);
  return fd;
}

void close_link_socket(int fd) {
  if (std::optional<SocketId> id = socket_id(fd)) HeldSockets::instance().give_up(*id);
  close(fd);
}

Reach reach_server(const std::string& server, unsigned port, int64_t within_ms) {
  const ProbeClock::time_point due =
      ProbeClock::now() + std::chrono::milliseconds(std::max<int64_t>(within_ms, 0));
  for (const Endpoint& end : server_endpoints(server, port)) {
    // An address that does not answer holds the client's connect as long: none after it is tried.
    if (Reach reach = connect_by(end, due); reach != Reach::kFailed) return reach;
  }
  return Reach::kFailed;
}

bool keep_link_alive(int fd) {
  const int on = 1, idle = kKeepIdleS, interval = kKeepIntervalS, probes = kKeepProbes;
  return setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 &&
         setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == 0 &&
         setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == 0 &&
         setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) == 0;
}

bool link_connected(int fd) {
  tcp_info info{};
  socklen_t length = sizeof info;
  // A socket the kernel says nothing of is taken as connected: its next call finds out.
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return true;
  return info.tcpi_state == TCP_ESTABLISHED;
}

}  // namespace qxb::db::detail
