// The HTTP/1.1 listener of qxb-server: accepts connections, reads requests on the I/O threads,
// runs each parsed request through the module on the worker pool and writes the answer back.
#ifndef QXB_HOST_SERVER_H
#define QXB_HOST_SERVER_H

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/module.h"
#include "host/options.h"
#include "host/request_parser.h"

namespace qxb::host {

class Session;

// Borrows the io_context, the worker pool and the module, which must outlive every connection
// (run the io_context to completion before destroying them). A connection waiting for a request
// holds no worker thread. Past `max_connections` open connections a new one is closed at once;
// request bodies held in memory share `max_body_memory` (a body that does not fit is answered
// 503). An exception in a connection's work ends that connection only. Limits left at 0 in the
// options get the machine's defaults (resolve_defaults). stop() may be called from any thread;
// the rest from the owner's thread.
class Server {
 public:
  Server(boost::asio::io_context& io, boost::asio::thread_pool& workers, const Module& module,
         const Options& options);

  // Opens the listening socket on the configured address. Answers false, with a message naming
  // the address in `error`, when the address is invalid or the port cannot be bound.
  bool listen(std::string& error);

  // The bound endpoint (the actual port when the options asked for port 0).
  boost::asio::ip::tcp::endpoint local_endpoint() const { return acceptor_.local_endpoint(); }

  // Starts accepting connections; the io_context's threads do the rest.
  void start();

  // Stops accepting, closes the connections that are idle or still sending their request and lets
  // requests already handed to the module answer (with Connection: close). The io_context runs
  // out of work once the last of them is written.
  void stop();

 private:
  friend class Session;

  void accept();
  void on_accept(boost::system::error_code ec, boost::asio::ip::tcp::socket socket);
  bool add(const std::shared_ptr<Session>& session);
  void remove(Session* session);

  boost::asio::io_context& io_;
  boost::asio::thread_pool& workers_;
  const Module& module_;
  const Options options_;
  BodyBudget body_budget_;
  boost::asio::strand<boost::asio::io_context::executor_type> accept_strand_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer accept_retry_;

  std::mutex mutex_;
  bool stopping_ = false;
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions_;
};

}  // namespace qxb::host

#endif
