// The admin listener of qxb-server, off unless --admin-port is given, on loopback unless
// --admin-bind says otherwise, as PostgREST's admin server:
//   GET /live     200 while the host runs
//   GET /ready    200 when the module is loaded and every database of its settings attaches and
//                 answers within the bound of its calls; 503 otherwise, the body naming what
//                 failed (the module's lines, see platform/isapi/extension.h)
//   GET /metrics  the host's and the module's figures in the Prometheus text format
// Anything else is answered 404, a method other than GET 405. Each connection carries one request
// (Connection: close) and gets a few seconds to send it. Two threads serve it, so /live answers
// while a /ready waits on a database. Nothing of it is reachable from the service's own port.
//
// stop() and the destructor may be called from the owner's thread; the rest before start().
#ifndef QXB_HOST_ADMIN_LISTENER_H
#define QXB_HOST_ADMIN_LISTENER_H

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/module.h"
#include "host/options.h"

namespace qxb::host {

// The figures only the server knows, read at each scrape.
struct ServerFigures {
  std::uint64_t connections_open = 0;
  std::uint64_t body_memory_in_use = 0;
};

class AdminListener {
 public:
  AdminListener(const Module& module, std::function<ServerFigures()> server_figures);
  ~AdminListener();
  AdminListener(const AdminListener&) = delete;
  AdminListener& operator=(const AdminListener&) = delete;

  // Binds `bind`:`port`. Answers false, with a message naming the address in `error`, when the
  // address is invalid or the port cannot be bound.
  bool listen(const std::string& bind, std::uint16_t port, std::string& error);
  std::uint16_t port() const { return port_; }
  void start();
  // Stops accepting, lets the requests in progress end, and joins the threads.
  void stop();

  // The answer to `method` `target` (status, content type, body), without the socket: the tests'
  // way in, and the threads'.
  struct Answer {
    int status;
    std::string content_type;
    std::string body;
  };
  Answer answer(const std::string& method, const std::string& target) const;

 private:
  void serve();
  void serve_connection(int fd) const;
  std::string metrics() const;

  const Module& module_;
  std::function<ServerFigures()> server_figures_;
  int listen_fd_ = -1;
  int stop_fd_ = -1;
  std::uint16_t port_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace qxb::host

#endif
