// The socket of a link to a database server, found among the process's descriptors so that the
// link can be cut from another thread without touching the client library's own descriptor.
#ifndef QXB_PLATFORM_DB_LINK_SOCKET_H
#define QXB_PLATFORM_DB_LINK_SOCKET_H

#include <optional>
#include <string>
#include <string_view>

namespace qxb::db::detail {

// The port of an address as the server reports its client ("127.0.0.1/43452", "::1/43452"),
// nullopt when it carries none (a server that reports the address alone).
std::optional<unsigned> reported_port(std::string_view client_address);

// The TCP port of a definition's Port line: a number, a service name of /etc/services, or the
// server's default (3050) when empty; nullopt for a name that is not known.
std::optional<unsigned> server_port(const std::string& port);

// A descriptor of its own (a dup) of the one connected TCP socket of this process whose local
// port is `local_port` and whose peer's port is `peer_port`; -1 when there is none or more than
// one. The caller owns it. Shutting it down cuts the link, and waking a thread that waits on the
// client's descriptor is all it does to it: the socket's number stays the client's, and ours is
// closed only by its owner, so neither is ever reused while the other still waits on it.
int dup_link_socket(unsigned local_port, unsigned peer_port);

}  // namespace qxb::db::detail

#endif  // QXB_PLATFORM_DB_LINK_SOCKET_H
