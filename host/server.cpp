#include "host/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <tuple>

#include "host/admin_figures.h"
#include "host/exchange.h"

namespace qxb::host {
namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

// After an error answer the request may be partly unread; it is drained for this long so
// that the close does not reset the connection before the client has read the answer.
constexpr std::chrono::seconds kLingerTime{2};
// How often the timeouts are looked at; a timeout fires at most this late.
constexpr std::chrono::milliseconds kDeadlineTick{100};
// After a failed accept (out of descriptors and the like) the listener rests this long.
constexpr std::chrono::milliseconds kAcceptPause{100};
constexpr std::size_t kFirstReadBytes = 4096;
// What one read may add to the buffer; it also bounds what a trailer can make the buffer hold
// before its fields are counted.
constexpr std::size_t kReadBytes = 64 * 1024;
// What one turn of a file answer sends before the connection goes back to the epoll set, so that
// a fast reader of a large file does not keep a thread from the other connections.
constexpr std::size_t kFileTurnBytes = 1024 * 1024;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// What a connection waiting for a request is given, from its opening or from its last answer, to
// send its next head: the round trip of a client that sends at once, with room for a slow link.
// At the cap, a connection within it is not closed to make room (see Server::make_room).
constexpr std::chrono::seconds kRequestGrace{1};

std::int64_t ticks(Clock::time_point at) { return at.time_since_epoch().count(); }

std::string remote_text(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return "";
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&address)->sin_addr, text, sizeof text);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
      inet_ntop(AF_INET, &v6.s6_addr[12], text, sizeof text);
    } else {
      inet_ntop(AF_INET6, &v6, text, sizeof text);
    }
  }
  return text;
}

bool is_parse_error(const error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_target).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

Options with_defaults(Options options) {
  resolve_defaults(options);
  return options;
}

// Waits until `fd` can take more bytes, at most `pause`. False on a timeout or a failed socket.
bool wait_writable(int fd, std::chrono::milliseconds pause) {
  pollfd ready{fd, POLLOUT, 0};
  int polled;
  do {
    polled = ::poll(&ready, 1, static_cast<int>(pause.count()));
  } while (polled < 0 && errno == EINTR);
  return polled > 0 && (ready.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
}

// Writes all of `bytes` to the non-blocking socket, waiting at most `pause` each time it takes
// nothing. False when the peer has gone or stalled.
bool send_all(int fd, std::string_view bytes, std::chrono::milliseconds pause) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_writable(fd, pause)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// The tags of the two descriptors in the epoll set that are not connections.
char listen_tag;
char wake_tag;

}  // namespace

// One client connection. Whichever thread takes its event runs it until it is armed again (or
// closed), so its state needs no lock; only the deadline, whether and since when it waits for a
// request, whether it has been served before, when its body falls behind the minimum rate and
// when the server stopped are shared with other threads.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Server& server, int fd)
      : server_(server),
        fd_(fd),
        remote_(remote_text(fd)),
        buffer_(server.options_.max_header_bytes + kReadBytes),
        waiting_since_(ticks(Clock::now())) {}

  ~Session() { ::close(fd_); }

  // Enters the epoll set waiting for the first request. False when the system refused it.
  bool start() {
    state_ = State::kIdle;
    // A connection let in after waiting aside has its grace and its head's time from now on.
    waiting_since_.store(ticks(Clock::now()), std::memory_order_relaxed);
    set_deadline(options().header_timeout);
    epoll_event event{};
    event.events = EPOLLIN | EPOLLONESHOT;
    event.data.ptr = this;
    return epoll_ctl(server_.epoll_fd_, EPOLL_CTL_ADD, fd_, &event) == 0;
  }

  // The connection's next event, on the thread that took it. Requests a client sent in one go
  // are served one after the other in a loop, not by recursion; whether there is one more comes
  // back from the turn itself, since once the connection is armed again the session may already
  // be another thread's.
  void on_event() {
    Turn turn = guarded([this] {
      if (too_slow()) return reply_error(http::status::request_timeout);
      if (expired_.load(std::memory_order_acquire) && state_ != State::kWorking) return close();
      switch (state_) {
        case State::kIdle:
        case State::kReading:
          return read_request();
        case State::kWriting:
          return write_pending();
        case State::kLingering:
          return drain();
        case State::kWorking:
        case State::kClosed:
          break;
      }
      return Turn::kLetGo;
    });
    while (turn == Turn::kPipelined) turn = guarded([this] { return read_request(); });
  }

  // From the watching thread: a connection waiting past its deadline is shut down, so that its
  // pending event fires and the thread that takes it closes the connection.
  //
  // A body that has fallen behind the minimum rate is to be answered 408, so its connection only
  // loses its reading side: the owner sees the end of the input (at once, or when it takes the
  // connection's next event) and answers. A body stalled for a whole pause is closed as before.
  void check_deadline(std::int64_t now) {
    const auto deadline = deadline_.load(std::memory_order_acquire);
    if (deadline != 0 && now >= deadline) {
      if (!expired_.exchange(true)) ::shutdown(fd_, SHUT_RDWR);
      return;
    }
    const auto slow_after = slow_after_.load(std::memory_order_acquire);
    if (slow_after != 0 && now >= slow_after && !slow_.exchange(true)) ::shutdown(fd_, SHUT_RD);
  }

  // Whether the connection holds no request in progress: it waits for one, or its head is still
  // arriving. Such a connection may be closed to make room for a new one.
  bool waiting() const { return place_.load(std::memory_order_acquire) == Place::kWaiting; }
  std::int64_t waiting_since() const { return waiting_since_.load(std::memory_order_relaxed); }
  // Whether a request of this connection has been answered: a client that keeps its connection
  // alive between requests, unlike one that opened it and never completed a request.
  bool served() const { return served_.load(std::memory_order_relaxed); }
  bool evicted() const { return place_.load(std::memory_order_acquire) == Place::kEvicted; }
  // Whether the connection holds a request whose body is still arriving: it ends by the minimum
  // rate, if not sooner, so a new connection may wait for its place.
  bool body_arriving() const { return slow_after_.load(std::memory_order_acquire) != 0; }

  // From the thread admitting a new connection: closes this one if it still waits for a request,
  // as a passed deadline does. False when it has a request in progress by now.
  bool evict() {
    Place expected = Place::kWaiting;
    if (!place_.compare_exchange_strong(expected, Place::kEvicted)) return false;
    expired_.store(true, std::memory_order_release);
    ::shutdown(fd_, SHUT_RDWR);
    return true;
  }

  // From the thread stopping the server: a connection without a request started (idle, or its
  // head still arriving) is closed, as a passed deadline closes it. One whose request head is in
  // finishes that request, its body read and its answer written, and the requests whose heads
  // are whole in its buffer (may_continue), then closes: from now on its waits on the client add
  // up to the read timeout at most, the module's work on the request in progress aside.
  void on_stop() {
    stopped_at_.store(ticks(Clock::now()));
    Place expected = Place::kWaiting;
    if (!place_.compare_exchange_strong(expected, Place::kStopped)) return;
    expired_.store(true, std::memory_order_release);
    ::shutdown(fd_, SHUT_RDWR);
  }

 private:
  enum class State { kIdle, kReading, kWorking, kWriting, kLingering, kClosed };
  enum class After { kKeepAlive, kClose, kLinger };
  // A connection waiting for a request may be evicted (closed to make room), or closed by the
  // stop, until its request's head is in; from then on it holds its place until it waits again.
  enum class Place { kWaiting, kHeld, kEvicted, kStopped };
  // How a turn on the connection ended. kLetGo: it was armed again or closed, so another thread
  // may be running it already and this one must not touch it. kPipelined: the next request is
  // already in the buffer, and this thread, still the owner, reads it.
  enum class Turn { kLetGo, kPipelined };

  const Options& options() const { return server_.options_; }

  template <typename Work>
  Turn guarded(Work&& work) {
    try {
      return work();
    } catch (const std::exception& e) {
      return on_exception(e);
    }
  }

  // Before the module has the request, the client still gets an answer; afterwards the
  // connection can only be closed.
  Turn on_exception(const std::exception& e) {
    std::fprintf(stderr, "qxb-server: connection from %s ended: %s\n", remote_.c_str(), e.what());
    try {
      if (state_ == State::kReading) return reply_error(http::status::internal_server_error);
    } catch (const std::exception&) {
      // Closing below is all that is left.
    }
    return close();
  }

  void set_deadline(std::chrono::steady_clock::duration after) {
    deadline_.store(ticks(Clock::now() + after), std::memory_order_release);
  }
  void clear_deadline() { deadline_.store(0, std::memory_order_release); }

  // A pause of the client inside a body or an answer is bounded by the read timeout. Once the
  // server stops, the client's pauses together are bounded by it too: what is left of the read
  // timeout from the stop, not counting the time the module has worked since on the requests that
  // were in at the stop (the module's work on one taken from the buffer after it is counted).
  void set_pause_deadline(Clock::time_point now = Clock::now()) {
    auto deadline = ticks(now + options().read_timeout);
    const auto stopped = stopped_at_.load();
    if (stopped != 0) {
      const auto read_timeout = std::chrono::duration_cast<Clock::duration>(options().read_timeout);
      deadline = std::min(deadline, stopped + read_timeout.count() + worked_after_stop_);
    }
    deadline_.store(deadline, std::memory_order_release);
    if (body_began_ != 0) slow_after_.store(rate_deadline(), std::memory_order_release);
  }

  // A body must keep the minimum rate on average once past its grace (the header timeout): it is
  // due by the time its head came, plus the grace, plus a second for each --min-body-rate bytes
  // that have come since. A trickle of a byte now and then falls behind as soon as the grace is
  // over, however short its pauses; an upload at a usable rate never does.
  std::int64_t rate_deadline() const {
    const auto rate = options().min_body_rate;
    if (rate == 0) return std::numeric_limits<std::int64_t>::max();
    const std::chrono::duration<double> earned(static_cast<double>(body_bytes_) / rate);
    const auto allowed = std::chrono::duration_cast<Clock::duration>(
        options().header_timeout +
        std::min<std::chrono::duration<double>>(earned, std::chrono::hours(24 * 365)));
    return body_began_ + allowed.count();
  }

  // Whether the watching thread found the body behind the minimum rate (and shut its reading
  // side): it is answered 408.
  bool too_slow() const {
    return state_ == State::kReading && body_began_ != 0 && slow_.load(std::memory_order_acquire);
  }

  // From the head's end on, the body's bytes count for its rate, and a new connection at the cap
  // may wait for its place.
  void begin_body() {
    const auto now = Clock::now();
    body_began_ = ticks(now);
    body_bytes_ = 0;
    set_pause_deadline(now);
  }

  // The body is in, or no longer read.
  void end_body() {
    body_began_ = 0;
    slow_after_.store(0, std::memory_order_release);
  }

  // Counts what of the module's work since `began` came after the stop, when the request was in
  // already at the stop: the work on one begun after it is the stop budget's, and so are the waits
  // on the client inside a streamed answer.
  void count_work_after_stop(std::int64_t began) {
    const auto stopped = stopped_at_.load();
    if (stopped == 0 || request_began_ >= stopped) return;
    worked_after_stop_ += ticks(Clock::now()) - std::max(began, stopped) - streamed_after_stop_;
  }

  // How long a streamed answer may wait on its client now: the read timeout, and once the server
  // has stopped what is left of the connection's budget, counted as set_pause_deadline counts it.
  Clock::duration stream_pause_limit() const {
    const auto read_timeout = std::chrono::duration_cast<Clock::duration>(options().read_timeout);
    const auto stopped = stopped_at_.load();
    if (stopped == 0) return read_timeout;
    const auto now = ticks(Clock::now());
    auto worked = worked_after_stop_;
    if (request_began_ < stopped) {
      worked += now - std::max(dispatched_at_, stopped) - streamed_after_stop_;
    }
    const auto left = stopped + read_timeout.count() + worked - now;
    return Clock::duration(std::clamp<std::int64_t>(left, 0, read_timeout.count()));
  }

  // Writes all of `bytes` of a streamed answer, each wait for the client within
  // stream_pause_limit. False when the client has gone, stalled or spent the stop's budget.
  bool stream_out(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(sent));
        continue;
      }
      if (sent < 0 && errno == EINTR) continue;
      if (sent == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
      const auto limit = stream_pause_limit();
      if (limit <= Clock::duration::zero()) return false;
      const auto from = ticks(Clock::now());
      const bool ready =
          wait_writable(fd_, std::chrono::ceil<std::chrono::milliseconds>(limit));
      const auto stopped = stopped_at_.load();
      if (stopped != 0) {
        streamed_after_stop_ += std::max<std::int64_t>(0, ticks(Clock::now()) -
                                                              std::max(from, stopped));
      }
      if (!ready) return false;
    }
    return true;
  }

  // Once a request's head is in (or an error answer to it is due), the connection is no longer
  // one that may make room for others, and the body's pauses are bounded by the read timeout.
  // False when it was evicted first.
  bool hold_place() {
    Place expected = Place::kWaiting;
    if (place_.compare_exchange_strong(expected, Place::kHeld)) {
      set_pause_deadline();
      // A new connection may be waiting for this one to send its head.
      if (server_.pending_waits_.load(std::memory_order_acquire)) server_.admit_pending();
      return true;
    }
    return expected == Place::kHeld;
  }

  // Hands the connection back to the epoll set; another thread may run it at once, so nothing
  // may touch the session after this.
  Turn arm(std::uint32_t events) {
    epoll_event event{};
    event.events = events | EPOLLONESHOT;
    event.data.ptr = this;
    if (epoll_ctl(server_.epoll_fd_, EPOLL_CTL_MOD, fd_, &event) != 0) return close();
    return Turn::kLetGo;
  }

  // Whether the head of the next request is whole in the buffer already (the client pipelined).
  bool head_buffered() const {
    const std::string_view data(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    return data.find("\r\n\r\n") != std::string_view::npos;
  }

  // Whether the connection may take another request after this one. Once the server stops it
  // reads no new request, but still serves those whose heads are whole in its buffer, while less
  // than the read timeout has passed since the stop: the module's work on them and the client's
  // pauses in them are the stop budget's, so the last one ends within the stop's bound.
  bool may_continue() const {
    if (!server_.stopping()) return true;
    if (!head_buffered()) return false;
    const auto stopped = stopped_at_.load();
    const auto read_timeout = std::chrono::duration_cast<Clock::duration>(options().read_timeout);
    return stopped == 0 || ticks(Clock::now()) - stopped < read_timeout.count();
  }

  // Waits for the next request of a kept-alive connection; an idle one is closed after the idle
  // timeout. One whose head is in already keeps the place this one held.
  Turn wait_request() {
    state_ = State::kIdle;
    continue_answered_ = false;
    served_.store(true, std::memory_order_relaxed);
    if (head_buffered()) return may_continue() ? Turn::kPipelined : close();
    set_deadline(options().idle_timeout);
    waiting_since_.store(ticks(Clock::now()), std::memory_order_relaxed);
    // Waiting first, then the check: a stop that this check misses finds the connection waiting
    // and closes it.
    place_.store(Place::kWaiting);
    if (server_.stopping()) return close();
    // The next request is already here: on_event reads it once this one has unwound.
    if (buffer_.size() > 0) return Turn::kPipelined;
    return arm(EPOLLIN);
  }

  // Reads and parses what has arrived. The request line and headers must arrive within the header
  // timeout, however slowly they trickle; a body may take longer as long as it keeps arriving,
  // each pause being bounded by the read timeout, so a slow upload is served and a stalled one is
  // dropped.
  Turn read_request() {
    for (;;) {
      if (buffer_.size() > 0) {
        if (!parser_) begin_request();
        error_code ec;
        const std::size_t used = parser_->put(buffer_.data(), ec);
        buffer_.consume(used);
        if (ec && ec != http::error::need_more) return on_read_error(ec);
        if (parser_->is_header_done() && !hold_place()) return close();
        if (parser_->is_done()) return dispatch();
        if (parser_->is_header_done() && body_began_ == 0) begin_body();
        if (parser_->is_header_done() && !continue_answered_ && !answer_continue()) {
          return Turn::kLetGo;
        }
        if (!ec && used > 0) continue;
      }
      const std::size_t room = buffer_.max_size() - buffer_.size();
      const std::size_t size = std::min(parser_ ? kReadBytes : kFirstReadBytes, room);
      if (size == 0) return on_read_error(http::error::buffer_overflow);
      auto space = buffer_.prepare(size);
      const ssize_t got = ::recv(fd_, space.data(), space.size(), 0);
      if (got > 0) {
        buffer_.commit(static_cast<std::size_t>(got));
        if (parser_ && parser_->is_header_done()) {
          body_bytes_ += static_cast<std::uint64_t>(got);
          set_pause_deadline();
        }
        continue;
      }
      if (got == 0) return on_end_of_input();
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return arm(EPOLLIN);
      return close();
    }
  }

  void begin_request() {
    state_ = State::kReading;
    request_began_ = ticks(Clock::now());
    parser_.emplace(server_.body_budget_, static_cast<std::uint32_t>(options().max_header_bytes),
                    options().max_body_bytes);
    // A first request's head is bounded from the connection's opening: a client has no reason
    // to connect long before it sends. A pipelined one, whose head is in, holds its place.
    if (place_.load() == Place::kHeld) {
      set_pause_deadline();
    } else if (served()) {
      set_deadline(options().header_timeout);
    }
  }

  // "Expect: 100-continue" is answered once the header is in, unless the body is already here.
  // False when the connection was closed.
  bool answer_continue() {
    continue_answered_ = true;
    if (!beast::iequals(parser_->get()[http::field::expect], "100-continue")) return true;
    if (send_all(fd_, kContinue, pause())) return true;
    close();
    return false;
  }

  Turn on_end_of_input() {
    if (too_slow()) return reply_error(http::status::request_timeout);
    if (parser_ && parser_->got_some()) {
      error_code ec;
      parser_->put_eof(ec);
      if (ec) return on_read_error(ec);
      if (parser_->is_done()) return dispatch();
    }
    return close();
  }

  Turn on_read_error(const error_code& ec) {
    if (ec == budget_exhausted()) return reply_error(http::status::service_unavailable);
    if (ec == undecoded_coding()) return reply_error(http::status::not_implemented);
    if (ec == http::error::body_limit) return reply_error(http::status::payload_too_large);
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
      return reply_error(http::status::request_header_fields_too_large);
    }
    if (is_parse_error(ec)) return reply_error(http::status::bad_request);
    return close();
  }

  Turn dispatch() {
    end_body();
    state_ = State::kWorking;
    clear_deadline();
    Request request = parser_->release();
    BudgetHold hold = parser_->take_hold();
    parser_.reset();
    const bool keep_alive = request.keep_alive();
    std::optional<Response> response;
    const auto began = ticks(Clock::now());
    dispatched_at_ = began;
    streamed_after_stop_ = 0;
    try {
      response = run_exchange(server_.module_, request, remote_, stream_answer_, file_);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "qxb-server: request from %s failed: %s\n", remote_.c_str(), e.what());
      if (stream_answer_.begun()) {
        stream_answer_.finish(false);
      } else {
        response = host_error_response(http::status::internal_server_error, request.version());
      }
    }
    count_work_after_stop(began);
    // The body's memory goes back to the budget before the answer is written.
    request = Request();
    hold.release();
    if (!response) {
      return after_written(stream_answer_.keep_alive() && may_continue() ? After::kKeepAlive
                                                                         : After::kClose);
    }
    const bool keep = keep_alive && may_continue();
    response->keep_alive(keep);
    return write(std::move(*response), keep ? After::kKeepAlive : After::kClose);
  }

  // The request may be partly unread here, so the close lingers.
  Turn reply_error(http::status status) {
    if (!hold_place()) return close();
    end_body();
    parser_.reset();
    return write(host_error_response(status, 11), After::kLinger);
  }

  Turn write(Response response, After after) {
    state_ = State::kWriting;
    after_ = after;
    head_ = header_text(response);
    body_ = std::move(response.body());
    written_ = 0;
    return write_pending();
  }

  // Writes what the socket takes; the rest waits for the socket to drain without holding the
  // thread, each pause of a slow reader bounded by the read timeout.
  Turn write_pending() {
    if (write_buffered() && write_file()) return after_written(after_);
    return Turn::kLetGo;
  }

  // The head and a body held in memory. False while they are not all sent (the connection waits
  // for the socket or was closed).
  bool write_buffered() {
    for (;;) {
      const std::size_t total = head_.size() + body_.size();
      if (written_ == total) break;
      iovec pieces[2];
      int count = 0;
      if (written_ < head_.size()) {
        pieces[count++] = {head_.data() + written_, head_.size() - written_};
        pieces[count++] = {body_.data(), body_.size()};
      } else {
        pieces[count++] = {body_.data() + (written_ - head_.size()), total - written_};
      }
      msghdr message{};
      message.msg_iov = pieces;
      message.msg_iovlen = static_cast<std::size_t>(count);
      const ssize_t sent = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
      if (sent > 0) {
        written_ += static_cast<std::size_t>(sent);
        continue;
      }
      if (send_again(sent)) continue;
      return false;
    }
    head_.clear();
    std::string().swap(body_);
    written_ = 0;
    return true;
  }

  // After a send that moved nothing: true when it was interrupted and may be tried again;
  // otherwise the connection waits for the socket to drain, or is closed on an error.
  bool send_again(ssize_t sent) {
    if (sent < 0 && errno == EINTR) return true;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      wait_for_socket();
    } else {
      close();
    }
    return false;
  }

  // A file body goes from the page cache to the socket, never through a buffer of ours. A file
  // that ends before the announced length (it shrank) ends the answer short, and the connection
  // closes so that the client cannot take it for complete. False while it is not all sent.
  bool write_file() {
    for (std::size_t turn = 0; file_.remaining() > 0;) {
      if (turn >= kFileTurnBytes) {
        wait_for_socket();
        return false;
      }
      const ssize_t sent = file_.send_to(fd_, kFileTurnBytes - turn);
      if (sent > 0) {
        turn += static_cast<std::size_t>(sent);
        continue;
      }
      if (send_again(sent)) continue;
      return false;
    }
    file_ = FileSlice();
    return true;
  }

  // Each pause of a slow reader is bounded by the read timeout, counted from the last progress.
  Turn wait_for_socket() {
    set_pause_deadline();
    return arm(EPOLLOUT);
  }

  Turn after_written(After after) {
    if (after == After::kLinger) return linger();
    if (after == After::kClose) return close();
    return wait_request();
  }

  Turn linger() {
    state_ = State::kLingering;
    ::shutdown(fd_, SHUT_WR);
    set_deadline(kLingerTime);
    return drain();
  }

  Turn drain() {
    char scratch[kFirstReadBytes];
    for (;;) {
      const ssize_t got = ::recv(fd_, scratch, sizeof scratch, 0);
      if (got > 0) continue;
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return arm(EPOLLIN);
      return close();
    }
  }

  // The descriptor itself is closed with the session, once no thread holds it.
  Turn close() {
    if (state_ == State::kClosed) return Turn::kLetGo;
    end_body();
    state_ = State::kClosed;
    clear_deadline();
    ::shutdown(fd_, SHUT_RDWR);
    server_.remove(this);
    return Turn::kLetGo;
  }

  std::chrono::milliseconds pause() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(options().read_timeout);
  }

  // An answer the module sends in pieces goes out as it comes, on the thread that runs the
  // module: each piece waits until the socket has taken it, so a slow reader holds no more of the
  // answer in memory than the socket's own buffer, and each pause is bounded by the read timeout,
  // and after the stop all of them by the stop's budget, as a body's are.
  class StreamedAnswer : public AnswerStream {
   public:
    explicit StreamedAnswer(Session& session) : session_(session) {}

    bool begin(const Response& head) override {
      begun_ = true;
      failed_ = false;
      keep_alive_ = head.keep_alive() && session_.may_continue();
      if (keep_alive_ == head.keep_alive()) return send(header_text(head));
      Response closing = head;
      closing.keep_alive(false);
      return send(header_text(closing));
    }
    bool write(std::string_view bytes) override { return send(bytes); }
    void finish(bool complete) override {
      begun_ = false;
      keep_alive_ = complete && keep_alive_ && !failed_;
    }
    bool begun() const { return begun_; }
    // Whether the connection can take the next request once the module has returned.
    bool keep_alive() const { return keep_alive_; }

   private:
    bool send(std::string_view bytes) {
      if (!failed_ && !session_.stream_out(bytes)) failed_ = true;
      return !failed_;
    }

    Session& session_;
    bool begun_ = false;
    bool failed_ = false;
    bool keep_alive_ = false;
  };

  Server& server_;
  const int fd_;
  const std::string remote_;
  beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  bool continue_answered_ = false;
  std::string head_;
  std::string body_;
  std::size_t written_ = 0;
  FileSlice file_;
  After after_ = After::kKeepAlive;
  StreamedAnswer stream_answer_{*this};
  State state_ = State::kIdle;
  std::atomic<bool> served_{false};
  std::atomic<Place> place_{Place::kWaiting};
  std::atomic<std::int64_t> waiting_since_;
  // When the server stopped (0 before), and how long the module has worked since on requests that
  // were in at the stop.
  std::atomic<std::int64_t> stopped_at_{0};
  std::int64_t worked_after_stop_ = 0;
  // When the request in progress began to arrive, and when the module got it; how long its
  // streamed answer has waited on the client since the stop.
  std::int64_t request_began_ = 0;
  std::int64_t dispatched_at_ = 0;
  std::int64_t streamed_after_stop_ = 0;
  std::atomic<std::int64_t> deadline_{0};
  std::atomic<bool> expired_{false};
  // While a body arrives: when its head came and how many bytes have come since (the owner's), and
  // when it falls behind the minimum rate (0 when no body arrives), for the watching thread.
  std::int64_t body_began_ = 0;
  std::uint64_t body_bytes_ = 0;
  std::atomic<std::int64_t> slow_after_{0};
  std::atomic<bool> slow_{false};
};

Server::Server(const Module& module, const Options& options)
    : module_(module),
      options_(with_defaults(options)),
      body_budget_(options_.max_body_memory),
      epoll_fd_(epoll_create1(EPOLL_CLOEXEC)),
      wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (epoll_fd_ < 0 || wake_fd_ < 0) {
    throw std::runtime_error(std::string("cannot set up the event loop: ") + std::strerror(errno));
  }
  // Level-triggered and never disarmed: once written, every waiting thread sees it.
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.ptr = &wake_tag;
  epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &event);
}

Server::~Server() {
  stop();
  wait();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  ::close(wake_fd_);
  ::close(epoll_fd_);
}

bool Server::listen(std::string& error) {
  const std::string where = options_.bind + ":" + std::to_string(options_.port);
  error_code ec;
  const auto address = boost::asio::ip::make_address(options_.bind, ec);
  if (ec) {
    error = "invalid bind address " + options_.bind;
    return false;
  }
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (address.is_v4()) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(options_.port);
    const auto bytes = address.to_v4().to_bytes();
    std::memcpy(&v4.sin_addr, bytes.data(), bytes.size());
    length = sizeof v4;
  } else {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(options_.port);
    const auto bytes = address.to_v6().to_bytes();
    std::memcpy(&v6.sin6_addr, bytes.data(), bytes.size());
    v6.sin6_scope_id = address.to_v6().scope_id();
    length = sizeof v6;
  }
  const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int yes = 1;
  // SO_REUSEADDR only skips TIME_WAIT leftovers; a port another process listens on still fails.
  if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
      ::listen(fd, SOMAXCONN) != 0) {
    error = "cannot listen on " + where + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  sockaddr_storage bound{};
  socklen_t bound_length = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bound_length);
  port_ = ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in&>(bound).sin_port
                                           : reinterpret_cast<sockaddr_in6&>(bound).sin6_port);
  epoll_event event{};
  event.events = EPOLLIN | EPOLLONESHOT;
  event.data.ptr = &listen_tag;
  if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event) != 0) {
    error = "cannot listen on " + where + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  listen_fd_ = fd;
  return true;
}

void Server::start() {
  for (std::size_t i = 0; i < options_.threads; ++i) {
    threads_.emplace_back([this] { serve_events(); });
  }
  threads_.emplace_back([this] { watch_deadlines(); });
}

void Server::serve_events() {
  // sendfile cannot be told MSG_NOSIGNAL: a reader gone mid-answer must end its connection only,
  // also in a process that does not ignore SIGPIPE.
  sigset_t broken_pipe;
  sigemptyset(&broken_pipe);
  sigaddset(&broken_pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &broken_pipe, nullptr);
  for (;;) {
    epoll_event event{};
    const int count = epoll_wait(epoll_fd_, &event, 1, -1);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      std::fprintf(stderr, "qxb-server: waiting for connections failed: %s\n",
                   std::strerror(errno));
      return;
    }
    if (count == 0) continue;
    if (event.data.ptr == &wake_tag) {
      if (finished()) return;
      continue;
    }
    if (event.data.ptr == &listen_tag) {
      accept_all();
      continue;
    }
    // Armed only while the session list holds it, and one-shot: this thread is its only user.
    auto session = static_cast<Session*>(event.data.ptr)->shared_from_this();
    session->on_event();
  }
}

void Server::accept_all() {
  std::lock_guard lock(listen_mutex_);
  if (listen_fd_ < 0) return;
  for (;;) {
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // Nobody waits at the door any more.
        std::lock_guard state(mutex_);
        blocked_since_ = 0;
      }
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        // Out of descriptors or a similar passing fault: pause instead of spinning on it.
        std::this_thread::sleep_for(kAcceptPause);
      }
      break;
    }
    const int yes = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    try {
      auto session = std::make_shared<Session>(*this, fd);
      // A connection past the cap is closed at once (the session goes with its last reference).
      const Room room = add(session);
      if (room == Room::kFree && !session->start()) remove(session.get());
      // The next ones wait in the listening socket's queue until this one is let in.
      if (room == Room::kSoon) return;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "qxb-server: connection refused: %s\n", e.what());
    }
  }
  arm_listener();
}

void Server::arm_listener() {
  if (listen_fd_ < 0) return;
  epoll_event event{};
  event.events = EPOLLIN | EPOLLONESHOT;
  event.data.ptr = &listen_tag;
  epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, listen_fd_, &event);
}

void Server::watch_deadlines() {
  std::unique_lock lock(mutex_);
  while (!finished_) {
    changed_.wait_for(lock, kDeadlineTick);
    std::vector<std::shared_ptr<Session>> open;
    open.reserve(sessions_.size());
    for (auto& [key, session] : sessions_) open.push_back(session);
    lock.unlock();
    const auto now = ticks(Clock::now());
    for (auto& session : open) session->check_deadline(now);
    open.clear();
    // The graces of the connections waiting for a request run out with time, not on an event.
    admit_pending();
    lock.lock();
  }
}

void Server::stop() {
  if (stopping_.exchange(true)) return;
  {
    std::lock_guard lock(listen_mutex_);
    if (listen_fd_ >= 0) {
      epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, listen_fd_, nullptr);
      ::close(listen_fd_);
      listen_fd_ = -1;
    }
  }
  std::vector<std::shared_ptr<Session>> open;
  std::shared_ptr<Session> pending;
  {
    std::lock_guard lock(mutex_);
    pending = std::move(pending_);
    pending_waits_.store(false);
    for (auto& [key, session] : sessions_) open.push_back(session);
    if (sessions_.empty()) finished_ = true;
  }
  for (auto& session : open) session->on_stop();
  if (open.empty()) wake_all();
}

bool Server::finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

void Server::wait() {
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

void Server::wake_all() {
  changed_.notify_all();
  const std::uint64_t one = 1;
  if (::write(wake_fd_, &one, sizeof one) < 0) {
    // Already readable: the threads see it either way.
  }
}

// A connection evicted to make room holds its descriptor until its own thread has closed it. While
// a batch of them is on its way out, a new connection is kept aside, and no more are accepted,
// until one of them has closed (remove lets it in then): the clients that were evicted come back as
// fast as they are closed, and turning the new one away would let them take the room as often as
// a client that sends a request. Nothing waits meanwhile: the connections behind it stay in the
// listening socket's queue.
Server::Room Server::add(const std::shared_ptr<Session>& session) {
  std::lock_guard lock(mutex_);
  if (stopping()) return Room::kNone;
  const Room room = find_room();
  if (room == Room::kFree) sessions_.emplace(session.get(), session);
  if (room == Room::kSoon) {
    pending_ = session;
    pending_waits_.store(true, std::memory_order_release);
    pending_since_ = ticks(Clock::now());
    if (blocked_since_ == 0) blocked_since_ = pending_since_;
  }
  return room;
}

Server::Room Server::find_room() {
  if (sessions_.size() - evicting_ < options_.max_connections) return Room::kFree;
  bool soon = false;
  if (make_room(soon) > 0) return Room::kFree;
  return evicting_ > 0 || soon ? Room::kSoon : Room::kNone;
}

// At the cap, connections without a request in progress (idle ones, and heads still arriving)
// are closed, a few at a time, so that no client can keep a new one out by holding places it does
// not use. Each has a grace of its own first (kRequestGrace, from its opening or its last answer),
// the round trip it needs to send its next head. Past it, those that have never completed a
// request go first, oldest first (a flood of connections that send nothing, or trickle a head,
// then only ever replaces itself), then, once there is no connection that has never completed a
// request at all, those of clients served before, idle longest first: a kept-alive client keeps
// its connection while connections that send nothing come and go. While every candidate is within
// its grace, the new one waits aside for the first grace to end (or for a head to come in), and
// the connections behind it wait in the listening socket's queue, in the order they came: clients
// that reconnect at once whenever they are closed come back behind the ones already waiting, and
// take no place from them. Once the door has been blocked for a whole grace, clients
// served before make room within their grace too, idle longest first, so that clients asking
// again and again cannot hold every place either; never one within its first grace.
//
// `soon` tells whether a place will come without a request ending: a connection within its grace
// or a body arriving (which ends by the minimum rate, if not sooner). An evicted connection still
// holds its descriptor until its own thread has closed it, so at most a batch of them are in
// flight: the descriptors held back beyond the cap cover that.
std::size_t Server::make_room(bool& soon) {
  const std::size_t batch = std::max<std::size_t>(1, options_.max_connections / 64);
  if (evicting_ >= batch) return 0;
  const auto now = ticks(Clock::now());
  const auto grace = std::chrono::duration_cast<Clock::duration>(kRequestGrace).count();
  const bool blocked = blocked_since_ != 0 && now - blocked_since_ >= grace;
  // The rank of each candidate (never served past its grace, served past its grace, served within
  // its grace while the door is blocked), then how long it has waited.
  std::vector<std::tuple<int, std::int64_t, Session*>> waiting;
  waiting.reserve(sessions_.size());
  bool newcomer_in_grace = false;
  for (const auto& [key, session] : sessions_) {
    if (!session->waiting()) {
      soon = soon || session->body_arriving();
      continue;
    }
    const auto since = session->waiting_since();
    const bool past_grace = now - since >= grace;
    const bool served = session->served();
    if (past_grace) {
      waiting.emplace_back(served ? 1 : 0, since, key);
    } else if (served && blocked) {
      waiting.emplace_back(2, since, key);
    } else {
      soon = true;
      newcomer_in_grace = newcomer_in_grace || !served;
    }
  }
  // Clients served before wait while there is a connection that has never completed a request:
  // one within its grace sends its head or makes room itself before long.
  if (newcomer_in_grace) {
    waiting.erase(
        std::remove_if(waiting.begin(), waiting.end(),
                       [](const auto& candidate) { return std::get<int>(candidate) > 0; }),
        waiting.end());
  }
  const auto count = static_cast<std::ptrdiff_t>(std::min(batch - evicting_, waiting.size()));
  std::nth_element(waiting.begin(), waiting.begin() + count, waiting.end());
  std::size_t evicted = 0;
  for (auto it = waiting.begin(); it != waiting.begin() + count; ++it) {
    if (std::get<Session*>(*it)->evict()) ++evicted;
  }
  evicting_ += evicted;
  host_figures().connections_evicted.fetch_add(evicted, std::memory_order_relaxed);
  return evicted;
}

// Under mutex_: lets the connection kept aside in when there is room now, or turns it away when
// there is none, or when it has waited as long as every body that arrived before it needs to be
// in or cut by the minimum rate. Answers it when it leaves the waiting place, and whether it was
// let in.
std::shared_ptr<Session> Server::take_pending(bool& added) {
  added = false;
  if (!pending_ || stopping()) return nullptr;
  const Room room = find_room();
  if (room == Room::kSoon) {
    const auto waited = Clock::duration(ticks(Clock::now()) - pending_since_);
    if (waited < options_.header_timeout + kRequestGrace) return nullptr;
  }
  added = room == Room::kFree;
  if (added) sessions_.emplace(pending_.get(), pending_);
  pending_waits_.store(false, std::memory_order_release);
  return std::move(pending_);
}

void Server::admit_pending() {
  bool added = false;
  std::shared_ptr<Session> next;
  {
    std::lock_guard lock(mutex_);
    next = take_pending(added);
  }
  if (!next) return;
  if (added && !next->start()) remove(next.get());
  // accept_all returns as soon as it has kept a connection aside: listen_mutex_ is free by then.
  std::lock_guard lock(listen_mutex_);
  arm_listener();
}

std::size_t Server::open_connections() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

void Server::remove(Session* session) {
  bool last = false;
  bool listen_again = false;
  std::shared_ptr<Session> gone;
  std::shared_ptr<Session> next;
  bool next_added = false;
  {
    std::lock_guard lock(mutex_);
    auto found = sessions_.find(session);
    if (found == sessions_.end()) return;
    gone = std::move(found->second);
    sessions_.erase(found);
    if (gone->evicted()) --evicting_;
    // The connection kept aside is let in (or turned away when every place holds a request); once
    // the server stops, stop() closes it.
    next = take_pending(next_added);
    listen_again = next != nullptr;
    if (stopping() && sessions_.empty()) last = finished_ = true;
  }
  if (next_added && !next->start()) remove(next.get());
  // accept_all returns as soon as it has kept a connection aside: listen_mutex_ is free by then.
  if (listen_again) {
    std::lock_guard lock(listen_mutex_);
    arm_listener();
  }
  if (last) wake_all();
}

}  // namespace qxb::host
