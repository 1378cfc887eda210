// Command-line options of qxb-server.
#ifndef QXB_HOST_OPTIONS_H
#define QXB_HOST_OPTIONS_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qxb::host {

struct Options {
  std::string module;
  std::string bind = "127.0.0.1";
  std::uint16_t port = 8080;  // 0 lets the system pick a free port; the start line names it
  // Threads serving the connections; each request the module works on holds one.
  std::size_t threads = 64;
  // Beast keeps each header field within 64 KiB, so the header block may not be larger.
  std::size_t max_header_bytes = 16 * 1024;
  std::uint64_t max_body_bytes = 32ull * 1024 * 1024;
  // 0 in both: resolve_defaults picks what fits the machine.
  std::size_t max_connections = 0;
  std::uint64_t max_body_memory = 0;
  std::chrono::seconds idle_timeout{30};
  // The request line and headers must be in within this of their first byte (of the connection's
  // opening, for its first request), however they trickle.
  std::chrono::seconds header_timeout{20};
  std::chrono::seconds read_timeout{30};
  // The average rate, in bytes a second, a request body must keep once past a grace of the header
  // timeout from its head: it must be in within the header timeout plus a second for each this
  // many bytes received (0: no minimum). A body behind it is answered 408.
  std::uint64_t min_body_rate = 500;
  // The requests one connection is served before it is closed (the last answer says so), so that
  // no client keeps one connection, and the memory it has grown, for ever.
  std::uint64_t keepalive_requests = 1000;
  // The send buffer of each connection's socket (SO_SNDBUF; the system doubles it for its own
  // bookkeeping), which bounds what an answer the client does not take holds in the kernel.
  // 0: the system's own, which grows with the link up to the tcp_wmem maximum (4 MiB).
  std::size_t send_buffer = 0;
  // --check: start the module, check what it needs, print one line for each, and serve nothing.
  bool check = false;
  // The admin listener (/live, /ready, /metrics): off unless --admin-port is given (0: a free
  // port, which its start line names); on loopback unless --admin-bind says otherwise.
  std::optional<std::uint16_t> admin_port;
  std::string admin_bind = "127.0.0.1";
};

// Parses argv (without the program name). Answers std::nullopt and writes the reason to `error`
// when an option is unknown, lacks its value or is out of range, when --module is missing, or
// when --admin-bind comes without --admin-port.
std::optional<Options> parse_options(const std::vector<std::string>& args, std::string& error);

// Fills the options left at 0 with what fits this machine: open connections within the process's
// descriptor limit (at most 4096), body memory an eighth of the physical memory (64 MiB to
// 1 GiB, never below --max-body-bytes).
void resolve_defaults(Options& options);

// The largest --max-header-bytes.
constexpr std::size_t kMaxHeaderBytesLimit = 65535;

// The usage text printed for --help and after a bad option.
std::string usage();

}  // namespace qxb::host

#endif
