// The HTTP/1.1 server of qxb-server: the listener, the serving threads, the connections
// (connection.h), the cap (admission.h) and the deadlines (deadlines.h) wired together.
//
// The module's work is synchronous (it waits for the database and the sibling services), so the
// server runs it on the thread that read the request and writes the answer from there, with no
// hand-off between threads on the way: every serving thread waits on one epoll set, each
// connection is armed one-shot (the kernel hands its next event to exactly one waiting thread),
// and the thread that takes an event owns the connection until it arms it again. A connection
// waiting for a request, or for a slow client to take the rest of an answer, holds no thread: no
// write to a client waits on a serving thread but a streamed answer's (socket_writer.h).
#ifndef QXB_HOST_SERVER_H
#define QXB_HOST_SERVER_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "host/admission.h"
#include "host/connection.h"
#include "host/listener.h"
#include "host/module.h"
#include "host/options.h"
#include "host/request_parser.h"

namespace qxb::host {

// Borrows the module, which must outlive the server. At `max_connections` open connections the
// ones without a request in progress make room for a new one once past a short grace, in the
// order admission.h gives; the new one waits aside while a place is to come (a grace running
// out, a body arriving), and is closed at once when every place holds a request the module runs
// or an answer being sent. Request bodies held in memory share `max_body_memory`, charged as
// their bytes arrive (a body that cannot get its next step is answered 503); a body must keep
// `min_body_rate` on average once past the header timeout (else 408). An exception in a
// connection's work ends that connection only, and so does a client gone mid-answer (the serving
// threads block SIGPIPE). Limits left at 0 in the options get the machine's defaults
// (resolve_defaults). stop() may be called from any thread; the rest from the owner's thread.
class Server final : private ConnectionOwner {
 public:
  Server(const Module& module, const Options& options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens the listening socket on the configured address. Answers false, with a message naming
  // the address in `error`, when the address is invalid or the port cannot be bound.
  bool listen(std::string& error);

  // The bound port (the actual one when the options asked for port 0).
  std::uint16_t port() const { return port_; }

  // Starts `threads` serving threads and the one that enforces the timeouts.
  void start();

  // Stops accepting and closes the connections that have no request started (idle, or a head
  // still arriving). A request whose head is in is finished: its body read, the module run and
  // the answer sent (with Connection: close), each connection's waits on its client after the stop
  // adding up to `read_timeout` at most, a streamed answer's too. The requests whose heads are
  // whole in a connection's buffer behind it (pipelined) are served too, each begun while less
  // than `read_timeout` has passed since the stop, the module's work on them counted in that
  // connection's waits; the last answer sent says Connection: close.
  void stop();

  // Whether stop() was called and the last connection has ended.
  bool finished() const;

  // Waits until finished() and joins the threads.
  void wait();

  // Open client connections, and bytes of request bodies held in memory (the admin listener's).
  std::size_t open_connections() const;
  std::uint64_t body_memory_in_use() const { return body_budget_.used(); }

 private:
  // ConnectionOwner.
  bool stopping() const override { return stopping_.load(); }
  void place_held() override;
  void closed(Session* session) override { remove(session); }

  void serve_events();
  void accept_all();
  // Hands the listening socket back to the epoll set; under listen_mutex_.
  void arm_listener();
  void watch_deadlines();
  // Lets the new connection in when there is room, keeps it aside (pending_) when there is soon.
  Room add(const std::shared_ptr<Session>& session);
  // Under mutex_.
  Room find_room();
  // Under mutex_: evicts the connections plan_room chooses; answers how many, and in `soon`
  // whether a place is to come without a request ending.
  std::size_t make_room(bool& soon);
  // Under mutex_: the connection kept aside when it leaves its waiting place (`added`: let in).
  std::shared_ptr<Session> take_pending(bool& added);
  // Lets the connection kept aside in once there is room (the watching thread, each tick).
  void admit_pending();
  void remove(Session* session);
  void wake_all();

  const Module& module_;
  const Options options_;
  BodyBudget body_budget_;
  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  const ConnectionOwner::Shared shared_;
  std::uint16_t port_ = 0;

  std::mutex listen_mutex_;
  UniqueFd listen_fd_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<bool> stopping_{false};
  bool finished_ = false;
  std::unordered_map<Session*, std::shared_ptr<Session>> sessions_;
  // Sessions closed to make room whose threads have not removed them yet.
  std::size_t evicting_ = 0;
  // The new connection waiting for a place (one of those to close, a grace to run out, a body to
  // end), and since when; while there is one, none is accepted.
  std::shared_ptr<Session> pending_;
  std::atomic<bool> pending_waits_{false};
  std::int64_t pending_since_ = 0;
  // Since when new connections have been waiting at the door without a break (0: none waits).
  std::int64_t blocked_since_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace qxb::host

#endif
