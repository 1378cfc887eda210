// One client connection: its HTTP/1.1 state machine (a request read and parsed, run through the
// module, its answer written, then the next request of a kept-alive connection), as nginx's
// ngx_http_request.c and Envoy's connection manager run theirs.
//
// The server's serving threads wait on one epoll set where each connection is armed one-shot:
// whichever thread takes its event runs it until it is armed again (or closed), so its state needs
// no lock. Only its deadlines, whether and since when it waits for a request, whether it has been
// served before and when the server stopped are shared with other threads.
#ifndef QXB_HOST_CONNECTION_H
#define QXB_HOST_CONNECTION_H

#include <atomic>
#include <boost/beast/core/flat_buffer.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/budgets.h"
#include "host/deadlines.h"
#include "host/exchange.h"
#include "host/listener.h"
#include "host/module.h"
#include "host/options.h"
#include "host/request_parser.h"
#include "host/socket_writer.h"

namespace qxb::host {

class Session;

// What a connection needs of the server that owns it. Called from the connection's owning thread.
class ConnectionOwner {
 public:
  // What every connection shares, which outlives them.
  struct Shared {
    const Module& module;
    const Options& options;
    BodyBudget& body_budget;
    int epoll_fd;
  };

  // Whether the server stops. Sequentially consistent, as the connection's own place: one that
  // starts waiting for a request either sees the stop or is seen waiting by it.
  virtual bool stopping() const = 0;
  // The connection's request head is in: it no longer makes room, and a newcomer kept aside may
  // be waiting for just that.
  virtual void place_held() = 0;
  // The connection has closed; the server drops it (its descriptor closes with the last
  // reference).
  virtual void closed(Session* session) = 0;

 protected:
  ~ConnectionOwner() = default;
};

// Owns its descriptor (closed when the session is destroyed). Created by the accepting thread,
// then run by whichever thread takes its events; the calls other threads make are said below.
class Session : public std::enable_shared_from_this<Session> {
 public:
  // `shared` must outlive the session.
  Session(ConnectionOwner& owner, const ConnectionOwner::Shared& shared, UniqueFd fd);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Enters the epoll set waiting for the first request. False when the system refused it.
  bool start();

  // The connection's next event, on the thread that took it.
  void on_event();

  // From the watching thread: a connection waiting past its deadline is shut down, so that its
  // pending event fires and the thread that takes it closes the connection. A body that has
  // fallen behind the minimum rate only loses its reading side: its owner sees the end of the
  // input (at once, or when it takes the connection's next event) and answers 408.
  void check_deadline(std::int64_t now);

  // Whether the connection holds no request in progress: it waits for one, or its head is still
  // arriving. Such a connection may be closed to make room for a new one. Any thread.
  bool waiting() const { return place_.load(std::memory_order_acquire) == Place::kWaiting; }
  std::int64_t waiting_since() const { return waiting_since_.load(std::memory_order_relaxed); }
  // Whether a request of this connection has been answered: a client that keeps its connection
  // alive between requests, unlike one that opened it and never completed a request. Any thread.
  bool served() const { return served_.load(std::memory_order_relaxed); }
  bool evicted() const { return place_.load(std::memory_order_acquire) == Place::kEvicted; }
  // Whether the connection holds a request whose body is still arriving, or an answer waiting
  // for its client to take it. Any thread.
  bool transferring() const {
    return place_.load(std::memory_order_acquire) == Place::kTransferring;
  }
  // Whether it is transferring below the minimum rate at `now`. Any thread.
  bool behind_rate(std::int64_t now) const {
    const auto behind_at = behind_at_.load(std::memory_order_acquire);
    return transferring() && behind_at != 0 && now >= behind_at;
  }

  // From the thread admitting a new connection: closes this one if it still waits for a request,
  // or transfers behind the minimum rate at `now`, as a passed deadline does. False when it has
  // a request in progress by now, or keeps the rate.
  bool evict(std::int64_t now);

  // From the thread stopping the server: a connection without a request started (idle, or its
  // head still arriving) is closed, as a passed deadline closes it. One whose request head is in
  // finishes that request, its body read and its answer written, and the requests whose heads
  // are whole in its buffer (may_continue), then closes: from now on its waits on the client add
  // up to the read timeout at most, the module's work on the request in progress aside.
  void on_stop();

 private:
  enum class State { kIdle, kReading, kWorking, kWriting, kLingering, kClosed };
  enum class After { kKeepAlive, kClose, kLinger };
  // A connection waiting for a request may be evicted (closed to make room), or closed by the
  // stop, until its request's head is in; from then on it holds its place until it waits again,
  // but while its body arrives or its answer waits for the client (kTransferring) only as long as
  // that keeps the minimum rate.
  enum class Place { kWaiting, kHeld, kTransferring, kEvicted, kStopped };
  // How every turn on the connection ends: it was armed again or closed, so another thread may be
  // running it already and this one must not touch it.
  enum class Turn { kLetGo };

  // An answer the module sends in pieces goes out as it comes, on the thread that runs the
  // module (stream_send): each pause is bounded by the read timeout, and after the stop all of
  // them by the stop's budget, as a body's are.
  class StreamedAnswer : public AnswerStream {
   public:
    explicit StreamedAnswer(Session& session) : session_(session) {}
    bool begin(const Response& head) override;
    bool write(std::string_view bytes) override { return send(bytes); }
    void finish(bool complete) override;
    bool begun() const { return begun_; }
    // Whether the connection can take the next request once the module has returned.
    bool keep_alive() const { return keep_alive_; }

   private:
    bool send(std::string_view bytes);

    Session& session_;
    bool begun_ = false;
    bool failed_ = false;
    bool keep_alive_ = false;
  };

  const Options& options() const { return shared_.options; }

  template <typename Work>
  Turn guarded(Work&& work);
  Turn on_exception(const std::exception& e);

  void set_deadline(Clock::duration after);
  void set_pause_deadline(std::int64_t now = now_ticks());
  bool too_slow() const;
  void begin_body();
  void end_body();
  bool hold_place();
  void transfer(std::int64_t began, std::uint64_t bytes);
  bool settle();
  Turn arm(std::uint32_t events);
  Turn post();
  bool head_buffered() const;
  bool may_continue() const;
  Turn wait_request();
  Turn read_request();
  void begin_request();
  bool answer_continue();
  Turn on_end_of_input();
  Turn on_read_error(const boost::system::error_code& ec);
  Turn dispatch();
  Turn reply_error(boost::beast::http::status status);
  Turn write(Response response, After after);
  Turn write_pending();
  Turn wait_for_socket();
  void answer_waits();
  Turn after_written(After after);
  Turn linger();
  Turn drain();
  Turn close();

  ConnectionOwner& owner_;
  const ConnectionOwner::Shared& shared_;
  // First, so that it is closed however the construction fails after it.
  const UniqueFd fd_;
  const std::string remote_;
  boost::beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  bool continue_answered_ = false;
  AnswerWriter writer_;
  After after_ = After::kKeepAlive;
  StreamedAnswer stream_answer_{*this};
  State state_ = State::kIdle;
  std::atomic<bool> served_{false};
  std::atomic<Place> place_{Place::kWaiting};
  std::atomic<std::int64_t> waiting_since_;
  ConnectionDeadlines deadlines_;
  StopBudget stop_budget_;
  // While a body arrives: when its head came and how many bytes have come since.
  std::int64_t body_began_ = 0;
  std::uint64_t body_bytes_ = 0;
  // When the connection's transfer (body or answer) falls behind the minimum rate (0: none).
  std::atomic<std::int64_t> behind_at_{0};
  // The requests handed to the module on this connection.
  std::uint64_t requests_ = 0;
};

}  // namespace qxb::host

#endif
