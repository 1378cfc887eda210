// The socket of a link to a database server, found among the process's descriptors so that the
// link can be cut from another thread without touching the client library's own descriptor.
#ifndef QXB_PLATFORM_DB_LINK_SOCKET_H
#define QXB_PLATFORM_DB_LINK_SOCKET_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qxb::db::detail {

// One end of a TCP connection. IPv4 addresses are kept in their IPv4-mapped IPv6 form, so an end
// compares equal whichever family its socket or the server reports it in.
struct Endpoint {
  std::array<unsigned char, 16> address{};
  unsigned port = 0;
  bool operator==(const Endpoint&) const = default;
};

// The end the server reports for its client ("127.0.0.1/43452", "::1/43452"), nullopt when it is
// no address or carries no port (a server that reports the address alone).
std::optional<Endpoint> reported_endpoint(std::string_view client_address);

// The TCP port of a definition's Port line: a number, a service name of /etc/services, or the
// server's default (3050) when empty; nullopt for a name that is not known.
std::optional<unsigned> server_port(const std::string& port);

// The ends a definition's Server line may reach on `port`: its addresses ("127.0.0.1", "::1",
// "[::1]") or what its name resolves to; empty when it resolves to nothing.
std::vector<Endpoint> server_endpoints(const std::string& server, unsigned port);

// An end that stands for any address of the server on `port`: a link is then told apart by its
// local end and its peer's port, and its peer is whatever address its own socket went to.
Endpoint any_address(unsigned port);

// Why no socket was found.
enum class LinkMiss {
  kNone,       // no socket of the process goes from that end to the server: an address translated
               // on the way (NAT, a TCP proxy), or the link is gone
  kTaken,      // the one socket there is is held by another watched link already
  kAmbiguous,  // more than one socket goes between the ends and none is held: links that share
               // a local port, to more than one address of the server, are not told apart
};

// A descriptor of its own (a dup) of the connected TCP socket of this process that goes from
// `local` to one of `peers` (any_address: to any address on that port), -1 when there is none,
// it is held already or more than one would do (`miss` says which). The socket is told apart by
// its two ends, and a socket is one socket however many descriptors refer to it (its inode):
// copies of it, the client's own or ours, are never taken for a second one. The descriptors from
// `newest` on are tried first: the number that was the lowest free one when the link was being
// made, which its socket took unless another thread opened a file meanwhile; -1 when not known.
// The kernel's list of TCP sockets tells whether another socket goes between the same ends, so
// that the process's descriptors are read only when it is not available or names more than one.
// The socket stays held until the copy is closed with close_link_socket, and no other call
// takes it meanwhile. Shutting the copy down cuts the link, and waking a thread that waits on the
// client's descriptor is all it does to it: the socket's number stays the client's, and ours is
// closed only by its owner, so neither is ever reused while the other still waits on it.
// Thread-safe.
int dup_link_socket(const Endpoint& local, const std::vector<Endpoint>& peers,
                    LinkMiss* miss = nullptr, int newest = -1);

// The lowest descriptor number not open now (the one the next file the process opens takes), -1
// when none is free.
int lowest_free_descriptor();

// Closes a copy that dup_link_socket made, and gives its socket up.
void close_link_socket(int fd);

// How a TCP connection to a server went.
enum class Reach {
  kConnected,  // one of its addresses completed the handshake
  kFailed,     // every address refused it or could not be reached at once, or the name resolves
               // to none: the client's own attach then fails at once and says why
  kSilent,     // the bound passed with a handshake unanswered, as it does when a firewall drops
               // the SYNs: the kernel's connect() would wait about two minutes for it
};

// Makes a TCP connection to `server` (a Server line: an address or a name) on `port` within
// `within_ms` of its start (<= 0: at once), trying its addresses in the order they resolve to, as
// the client library does, and closes it without sending anything. The name's lookup itself is
// not bounded (the resolver's own timeouts).
Reach reach_server(const std::string& server, unsigned port, int64_t within_ms);

// The idle time after which the kernel starts probing a link's socket, the probes' interval and
// how many go unanswered before it ends the link (TCP keepalive): a link a firewall dropped
// silently is found gone within the sum, before a request finds it by waiting for its answer.
inline constexpr int kKeepIdleS = 30;
inline constexpr int kKeepIntervalS = 10;
inline constexpr int kKeepProbes = 3;

// Turns on TCP keepalive with the figures above on the socket of `fd`. False when the kernel
// refuses it.
bool keep_link_alive(int fd);

// Whether the TCP socket of `fd` is still connected: false once the server closed its side or
// reset it, or the keepalive found it gone. One system call; it reads nothing from the socket.
bool link_connected(int fd);

}  // namespace qxb::db::detail

#endif  // QXB_PLATFORM_DB_LINK_SOCKET_H
