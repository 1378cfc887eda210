#include "host/connection.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <cstdio>

#include "host/admission.h"

namespace qxb::host {
namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;

namespace {

// After an error answer the request may be partly unread; it is drained for this long so
// that the close does not reset the connection before the client has read the answer.
constexpr std::chrono::seconds kLingerTime{2};
constexpr std::size_t kFirstReadBytes = 4096;
// What one read may add to the buffer; it also bounds what a trailer can make the buffer hold
// before its fields are counted.
constexpr std::size_t kReadBytes = 64 * 1024;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

bool is_parse_error(const error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_target).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

}  // namespace

Session::Session(ConnectionOwner& owner, const ConnectionOwner::Shared& shared, UniqueFd fd)
    : owner_(owner),
      shared_(shared),
      fd_(std::move(fd)),
      remote_(remote_text(fd_.get())),
      buffer_(shared.options.max_header_bytes + kReadBytes),
      waiting_since_(now_ticks()),
      stop_budget_(std::chrono::duration_cast<Clock::duration>(shared.options.read_timeout)) {}

bool Session::start() {
  state_ = State::kIdle;
  // A connection let in after waiting aside has its grace and its head's time from now on.
  waiting_since_.store(now_ticks(), std::memory_order_relaxed);
  set_deadline(options().header_timeout);
  epoll_event event{};
  event.events = EPOLLIN | EPOLLONESHOT;
  event.data.ptr = this;
  return epoll_ctl(shared_.epoll_fd, EPOLL_CTL_ADD, fd_.get(), &event) == 0;
}

void Session::on_event() {
  guarded([this] {
    if (too_slow()) return reply_error(http::status::request_timeout);
    if (deadlines_.expired() && state_ != State::kWorking) return close();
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
}

void Session::check_deadline(std::int64_t now) {
  switch (deadlines_.check(now)) {
    case ConnectionDeadlines::Due::kExpired:
      ::shutdown(fd_.get(), SHUT_RDWR);
      break;
    case ConnectionDeadlines::Due::kTooSlow:
      ::shutdown(fd_.get(), SHUT_RD);
      break;
    case ConnectionDeadlines::Due::kNothing:
      break;
  }
}

bool Session::evict(std::int64_t now) {
  Place expected = Place::kWaiting;
  if (!place_.compare_exchange_strong(expected, Place::kEvicted) &&
      (expected != Place::kTransferring || !behind_rate(now) ||
       !place_.compare_exchange_strong(expected, Place::kEvicted))) {
    return false;
  }
  deadlines_.expire();
  ::shutdown(fd_.get(), SHUT_RDWR);
  return true;
}

void Session::on_stop() {
  stop_budget_.stop(now_ticks());
  Place expected = Place::kWaiting;
  if (!place_.compare_exchange_strong(expected, Place::kStopped)) return;
  deadlines_.expire();
  ::shutdown(fd_.get(), SHUT_RDWR);
}

template <typename Work>
Session::Turn Session::guarded(Work&& work) {
  try {
    return work();
  } catch (const std::exception& e) {
    return on_exception(e);
  }
}

// Before the module has the request, the client still gets an answer; afterwards the
// connection can only be closed.
Session::Turn Session::on_exception(const std::exception& e) {
  std::fprintf(stderr, "qxb-server: connection from %s ended: %s\n", remote_.c_str(), e.what());
  try {
    if (state_ == State::kReading) return reply_error(http::status::internal_server_error);
  } catch (const std::exception&) {
    // Closing below is all that is left.
  }
  return close();
}

void Session::set_deadline(Clock::duration after) {
  deadlines_.close_at(now_ticks() + ticks(after));
}

// A pause of the client inside a body or an answer is bounded by the read timeout, and once the
// server stops by the stop's budget (budgets.h); a body's by its minimum rate too.
void Session::set_pause_deadline(std::int64_t now) {
  deadlines_.close_at(stop_budget_.pause_deadline(now));
  if (body_began_ != 0) {
    deadlines_.slow_at(
        body_due(body_began_, body_bytes_, options().min_body_rate,
                 std::chrono::duration_cast<Clock::duration>(options().header_timeout)));
  }
}

// Whether the watching thread found the body behind the minimum rate (and shut its reading
// side): it is answered 408.
bool Session::too_slow() const {
  return state_ == State::kReading && body_began_ != 0 && deadlines_.too_slow();
}

// From the head's end on, the body's bytes count for its rate, and a new connection at the cap
// may wait for its place.
void Session::begin_body() {
  body_began_ = now_ticks();
  body_bytes_ = 0;
  set_pause_deadline(body_began_);
  transfer(body_began_, 0);
}

// The body is in, or no longer read.
void Session::end_body() {
  body_began_ = 0;
  deadlines_.slow_at(0);
}

// Once a request's head is in (or an error answer to it is due), the connection is no longer
// one that may make room for others, and the body's pauses are bounded by the read timeout.
// False when it was evicted first.
bool Session::hold_place() {
  Place expected = Place::kWaiting;
  if (place_.compare_exchange_strong(expected, Place::kHeld)) {
    set_pause_deadline();
    owner_.place_held();
    return true;
  }
  return expected == Place::kHeld || expected == Place::kTransferring;
}

// A body arriving or an answer waiting for its client, `bytes` of it moved since `began`, holds
// its place while it keeps the minimum rate, past a grace as a waiting connection has; behind it,
// the connection may make room at the cap. An answer counts from its last progress with nothing
// moved (answer_waits): the bytes the socket took are not the client's, since the buffers of both
// ends take megabytes of an answer at once whoever reads it.
void Session::transfer(std::int64_t began, std::uint64_t bytes) {
  behind_at_.store(body_due(began, bytes, options().min_body_rate,
                            std::chrono::duration_cast<Clock::duration>(kRequestGrace)),
                   std::memory_order_release);
  Place expected = Place::kHeld;
  place_.compare_exchange_strong(expected, Place::kTransferring);
}

// The transfer has ended: the connection holds its place again. False when it was evicted first.
bool Session::settle() {
  behind_at_.store(0, std::memory_order_release);
  Place expected = Place::kTransferring;
  return place_.compare_exchange_strong(expected, Place::kHeld) || expected == Place::kHeld;
}

// Hands the connection back to the epoll set; another thread may run it at once, so nothing
// may touch the session after this.
Session::Turn Session::arm(std::uint32_t events) {
  epoll_event event{};
  event.events = events | EPOLLONESHOT;
  event.data.ptr = this;
  if (epoll_ctl(shared_.epoll_fd, EPOLL_CTL_MOD, fd_.get(), &event) != 0) return close();
  return Turn::kLetGo;
}

// A connection with another request in its buffer goes back to the end of the line, as nginx
// posts a pipelined request as an event of its own: armed for a readiness it has at once (room
// to write), it comes again after the events already waiting, so that a client pipelining
// thousands of requests holds a thread no longer than any other for one answer. A client that
// takes none of its answers leaves it waiting for the room, its pause bounded as a slow reader's,
// and its last answer held to the minimum rate.
Session::Turn Session::post() {
  set_pause_deadline();
  pollfd room{fd_.get(), POLLOUT, 0};
  if (::poll(&room, 1, 0) == 0) answer_waits();
  return arm(EPOLLIN | EPOLLOUT);
}

// Whether the head of the next request is whole in the buffer already (the client pipelined).
bool Session::head_buffered() const {
  const std::string_view data(static_cast<const char*>(buffer_.data().data()), buffer_.size());
  return data.find("\r\n\r\n") != std::string_view::npos;
}

// Whether the connection may take another request after this one: not past --keepalive-requests
// (as nginx's keepalive_requests), and once the server stops it
// reads no new request, but still serves those whose heads are whole in its buffer, while less
// than the read timeout has passed since the stop: the module's work on them and the client's
// pauses in them are the stop budget's, so the last one ends within the stop's bound.
bool Session::may_continue() const {
  if (requests_ >= options().keepalive_requests) return false;
  if (!owner_.stopping()) return true;
  return head_buffered() && stop_budget_.may_begin(now_ticks());
}

// Waits for the next request of a kept-alive connection; an idle one is closed after the idle
// timeout. One whose head is in already keeps the place this one held.
Session::Turn Session::wait_request() {
  state_ = State::kIdle;
  continue_answered_ = false;
  served_.store(true, std::memory_order_relaxed);
  if (head_buffered()) return may_continue() ? post() : close();
  set_deadline(options().idle_timeout);
  waiting_since_.store(now_ticks(), std::memory_order_relaxed);
  // Waiting first, then the check: a stop that this check misses finds the connection waiting
  // and closes it.
  place_.store(Place::kWaiting);
  if (owner_.stopping()) return close();
  // The next request has begun to come: it is read in its turn.
  if (buffer_.size() > 0) return arm(EPOLLIN | EPOLLOUT);
  return arm(EPOLLIN);
}

// Reads and parses what has arrived. The request line and headers must arrive within the header
// timeout, however slowly they trickle; a body may take longer as long as it keeps arriving,
// each pause being bounded by the read timeout, so a slow upload is served and a stalled one is
// dropped.
Session::Turn Session::read_request() {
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
    const ssize_t got = ::recv(fd_.get(), space.data(), space.size(), 0);
    if (got > 0) {
      buffer_.commit(static_cast<std::size_t>(got));
      if (parser_ && parser_->is_header_done()) {
        body_bytes_ += static_cast<std::uint64_t>(got);
        set_pause_deadline();
        transfer(body_began_, body_bytes_);
      }
      continue;
    }
    if (got == 0) return on_end_of_input();
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return arm(EPOLLIN);
    return close();
  }
}

void Session::begin_request() {
  state_ = State::kReading;
  stop_budget_.request_began(now_ticks());
  parser_.emplace(shared_.body_budget, static_cast<std::uint32_t>(options().max_header_bytes),
                  options().max_body_bytes);
  // A first request's head is bounded from the connection's opening: a client has no reason
  // to connect long before it sends. A pipelined one, whose head is in, holds its place.
  if (place_.load() != Place::kWaiting) {
    set_pause_deadline();
  } else if (served()) {
    set_deadline(options().header_timeout);
  }
}

// "Expect: 100-continue" is answered once the header is in, unless the body is already here, and
// never to an HTTP/1.0 client, which cannot take an interim answer (RFC 9110, 10.1.1). It goes
// out in one send that does not wait, so that a client that leaves its answers unread holds no
// thread with it; when the socket cannot take it whole the connection closes, as nginx's does.
// False when the connection was closed.
bool Session::answer_continue() {
  continue_answered_ = true;
  if (parser_->get().version() < 11) return true;
  if (!beast::iequals(parser_->get()[http::field::expect], "100-continue")) return true;
  if (send_at_once(fd_.get(), kContinue)) return true;
  close();
  return false;
}

Session::Turn Session::on_end_of_input() {
  if (too_slow()) return reply_error(http::status::request_timeout);
  if (parser_ && parser_->got_some()) {
    error_code ec;
    parser_->put_eof(ec);
    if (ec) return on_read_error(ec);
    if (parser_->is_done()) return dispatch();
  }
  return close();
}

Session::Turn Session::on_read_error(const error_code& ec) {
  if (ec == budget_exhausted()) return reply_error(http::status::service_unavailable);
  if (ec == undecoded_coding()) return reply_error(http::status::not_implemented);
  if (ec == http::error::body_limit) return reply_error(http::status::payload_too_large);
  if (ec == request_line_too_long()) return reply_error(http::status::uri_too_long);
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
    return reply_error(http::status::request_header_fields_too_large);
  }
  if (is_parse_error(ec)) return reply_error(http::status::bad_request);
  return close();
}

Session::Turn Session::dispatch() {
  end_body();
  if (!settle()) return close();
  state_ = State::kWorking;
  deadlines_.close_at(0);
  Request request = parser_->release();
  BudgetHold hold = parser_->take_hold();
  parser_.reset();
  const bool keep_alive = request.keep_alive();
  ++requests_;
  std::optional<Response> response;
  stop_budget_.dispatched(now_ticks());
  try {
    response = run_exchange(shared_.module, request, remote_, stream_answer_, writer_.file());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qxb-server: request from %s failed: %s\n", remote_.c_str(), e.what());
    if (stream_answer_.begun()) {
      stream_answer_.finish(false);
    } else {
      response = host_error_response(http::status::internal_server_error, request.version());
    }
  }
  stop_budget_.module_returned(now_ticks());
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
Session::Turn Session::reply_error(http::status status) {
  if (!hold_place()) return close();
  end_body();
  parser_.reset();
  return write(host_error_response(status, 11), After::kLinger);
}

Session::Turn Session::write(Response response, After after) {
  state_ = State::kWriting;
  after_ = after;
  writer_.start(header_text(response), std::move(response.body()));
  return write_pending();
}

// Writes what the socket takes; the rest waits for the socket to drain without holding the
// thread, each pause of a slow reader bounded by the read timeout.
Session::Turn Session::write_pending() {
  switch (writer_.write_to(fd_.get())) {
    case Sent::kAll:
      return settle() ? after_written(after_) : close();
    case Sent::kWait:
      return wait_for_socket();
    case Sent::kFailed:
      break;
  }
  return close();
}

// Each pause of a slow reader is bounded by the read timeout, counted from the last progress.
Session::Turn Session::wait_for_socket() {
  set_pause_deadline();
  answer_waits();
  return arm(EPOLLOUT);
}

// The answer waits for the client to take more: at the cap, a client that takes nothing for a
// grace makes room (nginx's send_timeout, between two successive writes). The socket wakes its
// writer once the client has taken a few kilobytes (TCP_NOTSENT_LOWAT, listener.h), so a wait
// longer than the grace is a client that reads next to nothing (below about 8 KB a second), not
// one reading a large answer at a usable rate.
void Session::answer_waits() { transfer(now_ticks(), 0); }

Session::Turn Session::after_written(After after) {
  if (after == After::kLinger) return linger();
  if (after == After::kClose) return close();
  return wait_request();
}

Session::Turn Session::linger() {
  state_ = State::kLingering;
  ::shutdown(fd_.get(), SHUT_WR);
  set_deadline(kLingerTime);
  return drain();
}

Session::Turn Session::drain() {
  char scratch[kFirstReadBytes];
  for (;;) {
    const ssize_t got = ::recv(fd_.get(), scratch, sizeof scratch, 0);
    if (got > 0) continue;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return arm(EPOLLIN);
    return close();
  }
}

// The descriptor itself is closed with the session, once no thread holds it.
Session::Turn Session::close() {
  if (state_ == State::kClosed) return Turn::kLetGo;
  end_body();
  state_ = State::kClosed;
  deadlines_.close_at(0);
  ::shutdown(fd_.get(), SHUT_RDWR);
  owner_.closed(this);
  return Turn::kLetGo;
}

bool Session::StreamedAnswer::begin(const Response& head) {
  begun_ = true;
  failed_ = false;
  keep_alive_ = head.keep_alive() && session_.may_continue();
  if (keep_alive_ == head.keep_alive()) return send(header_text(head));
  Response closing = head;
  closing.keep_alive(false);
  return send(header_text(closing));
}

void Session::StreamedAnswer::finish(bool complete) {
  begun_ = false;
  keep_alive_ = complete && keep_alive_ && !failed_;
}

bool Session::StreamedAnswer::send(std::string_view bytes) {
  if (!failed_ && !stream_send(session_.fd_.get(), bytes, session_.stop_budget_)) failed_ = true;
  return !failed_;
}

}  // namespace qxb::host
