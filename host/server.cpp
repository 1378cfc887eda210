#include "host/server.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <optional>

#include "host/exchange.h"

namespace qxb::host {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// After an error answer the request may be partly unread; it is drained for this long so
// that the close does not reset the connection before the client has read the answer.
constexpr std::chrono::seconds kLingerTime{2};
constexpr std::size_t kFirstReadBytes = 4096;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

std::string remote_text(const tcp::socket& socket) {
  error_code ec;
  auto address = socket.remote_endpoint(ec).address();
  if (ec) return "";
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
  }
  return address.to_string();
}

bool is_parse_error(const error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_target).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

Options with_defaults(Options options) {
  resolve_defaults(options);
  return options;
}

}  // namespace

// The pieces of an answer that the module streams (begin_body): queued by the worker thread,
// written by the connection's strand. The worker waits while more than kBacklog bytes are queued,
// so a slow reader holds that much of the answer in memory at most.
class StreamQueue {
 public:
  static constexpr std::size_t kBacklog = 256 * 1024;

  // Queues `bytes`; false once the connection has failed. Waits while the backlog is full.
  bool push(std::string bytes) {
    std::unique_lock lock(mutex_);
    drained_.wait(lock, [this] { return failed_ || queued_ < kBacklog; });
    if (failed_) return false;
    queued_ += bytes.size();
    pieces_.push_back(std::make_shared<std::string>(std::move(bytes)));
    return true;
  }

  // The next piece to write, or null when there is none now.
  std::shared_ptr<std::string> front() {
    std::lock_guard lock(mutex_);
    return pieces_.empty() ? nullptr : pieces_.front();
  }

  void pop() {
    {
      std::lock_guard lock(mutex_);
      queued_ -= pieces_.front()->size();
      pieces_.pop_front();
    }
    drained_.notify_all();
  }

  // Ready for the next streamed answer of the connection.
  void reset() {
    std::lock_guard lock(mutex_);
    failed_ = false;
  }

  void fail() {
    {
      std::lock_guard lock(mutex_);
      failed_ = true;
      pieces_.clear();
      queued_ = 0;
    }
    drained_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable drained_;
  std::deque<std::shared_ptr<std::string>> pieces_;
  std::size_t queued_ = 0;
  bool failed_ = false;
};

// One client connection. All its work runs on its strand, except the module call, which runs
// on the worker pool with the parsed request moved out of the session.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Server& server, tcp::socket socket)
      : server_(server),
        remote_(remote_text(socket)),
        stream_(std::move(socket)),
        buffer_(server.options_.max_header_bytes + kReadBytes) {}

  ~Session() { server_.remove(this); }

  void start() {
    post_guarded([this] { wait_request(); });
  }

  void stop() {
    post_guarded([this] {
      stopping_ = true;
      if (state_ != State::kWorking && state_ != State::kWriting) close();
    });
  }

 private:
  enum class State { kIdle, kReading, kWorking, kWriting, kClosing };
  enum class After { kKeepAlive, kClose, kLinger };

  // What reading may add to the buffer at once beyond the header limit; it also bounds what a
  // trailer can make the buffer hold before its fields are counted.
  static constexpr std::size_t kReadBytes = 64 * 1024;

  const Options& options() const { return server_.options_; }

  // Runs `work` on the strand; what it throws ends this connection only.
  template <typename Work>
  void post_guarded(Work work) {
    asio::post(stream_.get_executor(), [self = shared_from_this(),
                                        work = std::move(work)]() mutable { self->guarded(work); });
  }

  // A completion handler that keeps the session alive and runs `work` guarded.
  template <typename Work>
  auto handler(Work work) {
    return [self = shared_from_this(), work = std::move(work)](auto&&... args) mutable {
      self->guarded([&] { work(args...); });
    };
  }

  template <typename Work>
  void guarded(Work&& work) {
    try {
      work();
    } catch (const std::exception& e) {
      on_exception(e);
    }
  }

  // Before the module has the request, the client still gets an answer; afterwards the
  // connection can only be closed.
  void on_exception(const std::exception& e) {
    std::fprintf(stderr, "qxb-server: connection from %s ended: %s\n", remote_.c_str(), e.what());
    try {
      if (state_ == State::kReading) return reply_error(http::status::internal_server_error);
    } catch (const std::exception&) {
      // Closing below is all that is left.
    }
    close();
  }

  // An idle keep-alive connection waits here under the idle timeout; the read timeout starts
  // with the first byte of a request.
  void wait_request() {
    if (stopping_) return close();
    state_ = State::kIdle;
    if (buffer_.size() > 0) return read_header();
    stream_.expires_after(options().idle_timeout);
    stream_.async_read_some(buffer_.prepare(kFirstReadBytes),
                            handler([this](error_code ec, std::size_t n) {
                              buffer_.commit(n);
                              if (ec) return close();
                              read_header();
                            }));
  }

  void read_header() {
    state_ = State::kReading;
    parser_.emplace(server_.body_budget_, static_cast<std::uint32_t>(options().max_header_bytes),
                    options().max_body_bytes);
    stream_.expires_after(options().read_timeout);
    http::async_read_header(stream_, buffer_, *parser_, handler([this](error_code ec, std::size_t) {
                              if (ec) return on_read_error(ec);
                              on_header();
                            }));
  }

  void on_header() {
    if (parser_->is_done() ||
        !beast::iequals(parser_->get()[http::field::expect], "100-continue")) {
      return read_body();
    }
    asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                      handler([this](error_code ec, std::size_t) {
                        if (ec) return close();
                        read_body();
                      }));
  }

  // The body may take longer than the read timeout as long as it keeps arriving: each pause is
  // bounded, so a slow upload is served and a stalled one is dropped.
  void read_body() {
    if (parser_->is_done()) return dispatch();
    stream_.expires_after(options().read_timeout);
    http::async_read_some(stream_, buffer_, *parser_, handler([this](error_code ec, std::size_t) {
                            if (ec) return on_read_error(ec);
                            read_body();
                          }));
  }

  void on_read_error(const error_code& ec) {
    if (ec == budget_exhausted()) return reply_error(http::status::service_unavailable);
    if (ec == http::error::body_limit) return reply_error(http::status::payload_too_large);
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
      return reply_error(http::status::request_header_fields_too_large);
    }
    if (is_parse_error(ec)) return reply_error(http::status::bad_request);
    close();
  }

  void dispatch() {
    state_ = State::kWorking;
    stream_.expires_never();
    auto work = asio::make_work_guard(server_.io_);
    asio::post(server_.workers_,
               [self = shared_from_this(), work = std::move(work), request = parser_->release(),
                hold = parser_->take_hold()]() mutable {
                 self->serve(std::move(request), std::move(hold));
               });
    parser_.reset();
  }

  // On a worker thread.
  void serve(Request request, BudgetHold hold) {
    const bool keep_alive = request.keep_alive();
    std::optional<Response> response;
    try {
      response = run_exchange(server_.module_, request, remote_, stream_answer_);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "qxb-server: request from %s failed: %s\n", remote_.c_str(), e.what());
      if (stream_answer_.begun()) {
        stream_answer_.finish(false);
      } else {
        response = host_error_response(http::status::internal_server_error, request.version());
      }
    }
    // The body's memory goes back to the budget before the answer is written.
    request = Request();
    hold.release();
    if (!response) return;
    post_guarded([this, response = std::move(*response), keep_alive]() mutable {
      on_answer(std::move(response), keep_alive);
    });
  }

  void on_answer(Response response, bool keep_alive) {
    keep_alive = keep_alive && !stopping_;
    response.keep_alive(keep_alive);
    write(std::move(response), keep_alive ? After::kKeepAlive : After::kClose);
  }

  // The request may be partly unread here, so the close lingers.
  void reply_error(http::status status) {
    parser_.reset();
    write(host_error_response(status, 11), After::kLinger);
  }

  void write(Response response, After after) {
    state_ = State::kWriting;
    serializer_.reset();
    response_ = std::move(response);
    after_ = after;
    serializer_.emplace(response_);
    write_some();
  }

  // Written piece by piece so that each pause of a slow reader is bounded, not the whole answer.
  void write_some() {
    stream_.expires_after(options().read_timeout);
    http::async_write_some(stream_, *serializer_, handler([this](error_code ec, std::size_t) {
                             if (ec) return close();
                             if (!serializer_->is_done()) return write_some();
                             serializer_.reset();
                             response_ = Response();
                             after_written();
                           }));
  }

  void after_written() {
    if (after_ == After::kLinger) return linger();
    if (after_ == After::kClose) return close();
    wait_request();
  }

  // The streamed answer: the worker queues, the strand writes.
  class StreamedAnswer : public AnswerStream {
   public:
    explicit StreamedAnswer(Session& session) : session_(session) {}

    bool begin(const Response& head) override {
      begun_ = true;
      keep_alive_ = head.keep_alive();
      queue_.reset();
      return push(header_text(head));
    }
    bool write(std::string_view bytes) override { return push(std::string(bytes)); }
    void finish(bool complete) override {
      const bool keep_alive = complete && keep_alive_;
      begun_ = false;
      session_.post_guarded([s = &session_, keep_alive] {
        s->stream_done_ = true;
        s->stream_keep_alive_ = keep_alive;
        s->pump();
      });
    }
    bool begun() const { return begun_; }
    StreamQueue& queue() { return queue_; }

   private:
    bool push(std::string bytes) {
      if (!queue_.push(std::move(bytes))) return false;
      session_.post_guarded([s = &session_] { s->pump(); });
      return true;
    }

    Session& session_;
    StreamQueue queue_;
    bool begun_ = false;
    bool keep_alive_ = false;
  };

  void pump() {
    if (pumping_ || state_ == State::kClosing) return;
    auto piece = stream_answer_.queue().front();
    if (!piece) {
      if (!stream_done_) return;
      stream_done_ = false;
      after_ = stream_keep_alive_ && !stopping_ ? After::kKeepAlive : After::kClose;
      return after_written();
    }
    pumping_ = true;
    stream_.expires_after(options().read_timeout);
    asio::async_write(stream_, asio::buffer(*piece),
                      handler([this, piece](error_code ec, std::size_t) {
                        pumping_ = false;
                        if (ec) {
                          stream_answer_.queue().fail();
                          return close();
                        }
                        stream_answer_.queue().pop();
                        pump();
                      }));
  }

  void linger() {
    state_ = State::kClosing;
    error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.expires_after(kLingerTime);
    drain();
  }

  void drain() {
    buffer_.clear();
    stream_.async_read_some(buffer_.prepare(kFirstReadBytes),
                            handler([this](error_code ec, std::size_t) {
                              if (ec) return close();
                              drain();
                            }));
  }

  void close() {
    state_ = State::kClosing;
    stream_answer_.queue().fail();
    error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.close();
  }

  Server& server_;
  const std::string remote_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  Response response_;
  std::optional<http::response_serializer<http::string_body>> serializer_;
  StreamedAnswer stream_answer_{*this};
  State state_ = State::kIdle;
  After after_ = After::kKeepAlive;
  bool stopping_ = false;
  bool pumping_ = false;
  bool stream_done_ = false;
  bool stream_keep_alive_ = false;
};

Server::Server(asio::io_context& io, asio::thread_pool& workers, const Module& module,
               const Options& options)
    : io_(io),
      workers_(workers),
      module_(module),
      options_(with_defaults(options)),
      body_budget_(options_.max_body_memory),
      accept_strand_(asio::make_strand(io)),
      acceptor_(accept_strand_),
      accept_retry_(accept_strand_) {}

bool Server::listen(std::string& error) {
  error_code ec;
  auto address = asio::ip::make_address(options_.bind, ec);
  if (ec) {
    error = "invalid bind address " + options_.bind;
    return false;
  }
  tcp::endpoint endpoint(address, options_.port);
  acceptor_.open(endpoint.protocol(), ec);
  // SO_REUSEADDR only skips TIME_WAIT leftovers; a port another process listens on still fails.
  if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    error = "cannot listen on " + options_.bind + ":" + std::to_string(options_.port) + ": " +
            ec.message();
    return false;
  }
  return true;
}

void Server::start() {
  asio::post(accept_strand_, [this] { accept(); });
}

void Server::stop() {
  asio::post(accept_strand_, [this] {
    error_code ec;
    acceptor_.close(ec);
    accept_retry_.cancel();
  });
  std::vector<std::shared_ptr<Session>> open;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (auto& [key, session] : sessions_) {
      if (auto alive = session.lock()) open.push_back(std::move(alive));
    }
  }
  for (auto& session : open) session->stop();
}

void Server::accept() {
  acceptor_.async_accept(asio::make_strand(io_), [this](error_code ec, tcp::socket socket) {
    on_accept(ec, std::move(socket));
  });
}

void Server::on_accept(error_code ec, tcp::socket socket) {
  if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
  if (ec) {
    // Out of descriptors or a similar passing fault: pause instead of spinning on it.
    accept_retry_.expires_after(std::chrono::milliseconds(100));
    accept_retry_.async_wait([this](error_code wait_ec) {
      if (!wait_ec) accept();
    });
    return;
  }
  error_code option_ec;
  socket.set_option(tcp::no_delay(true), option_ec);
  try {
    auto session = std::make_shared<Session>(*this, std::move(socket));
    if (add(session)) session->start();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qxb-server: connection refused: %s\n", e.what());
  }
  accept();
}

// A connection past the cap is closed at once (the session goes with its last reference).
bool Server::add(const std::shared_ptr<Session>& session) {
  std::lock_guard lock(mutex_);
  if (stopping_ || sessions_.size() >= options_.max_connections) return false;
  sessions_.emplace(session.get(), session);
  return true;
}

void Server::remove(Session* session) {
  std::lock_guard lock(mutex_);
  sessions_.erase(session);
}

}  // namespace qxb::host
