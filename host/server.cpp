#include "host/server.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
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

}  // namespace

// One client connection. All its work runs on its strand, except the module call, which runs
// on the worker pool with the parsed request moved out of the session.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Server& server, tcp::socket socket)
      : server_(server), remote_(remote_text(socket)), stream_(std::move(socket)) {}

  ~Session() { server_.remove(this); }

  void start() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] { self->wait_request(); });
  }

  void stop() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] {
      self->stopping_ = true;
      if (self->state_ != State::kWorking && self->state_ != State::kWriting) self->close();
    });
  }

 private:
  enum class State { kIdle, kReading, kWorking, kWriting, kClosing };
  enum class After { kKeepAlive, kClose, kLinger };

  const Options& options() const { return server_.options_; }

  // An idle keep-alive connection waits here under the idle timeout; the read timeout starts
  // with the first byte of a request.
  void wait_request() {
    if (stopping_) return close();
    state_ = State::kIdle;
    if (buffer_.size() > 0) return read_header();
    stream_.expires_after(options().idle_timeout);
    stream_.async_read_some(buffer_.prepare(kFirstReadBytes),
                            [self = shared_from_this()](error_code ec, std::size_t n) {
                              self->buffer_.commit(n);
                              if (ec) return self->close();
                              self->read_header();
                            });
  }

  void read_header() {
    state_ = State::kReading;
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(options().max_header_bytes));
    parser_->body_limit(options().max_body_bytes);
    stream_.expires_after(options().read_timeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](error_code ec, std::size_t) {
                              if (ec) return self->on_read_error(ec);
                              self->on_header();
                            });
  }

  void on_header() {
    if (parser_->is_done() ||
        !beast::iequals(parser_->get()[http::field::expect], "100-continue")) {
      return read_body();
    }
    asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                      [self = shared_from_this()](error_code ec, std::size_t) {
                        if (ec) return self->close();
                        self->read_body();
                      });
  }

  // The body may take longer than the read timeout as long as it keeps arriving: each pause is
  // bounded, so a slow upload is served and a stalled one is dropped.
  void read_body() {
    if (parser_->is_done()) return dispatch();
    stream_.expires_after(options().read_timeout);
    http::async_read_some(stream_, buffer_, *parser_,
                          [self = shared_from_this()](error_code ec, std::size_t) {
                            if (ec) return self->on_read_error(ec);
                            self->read_body();
                          });
  }

  void on_read_error(const error_code& ec) {
    if (ec == http::error::body_limit) return reply_error(http::status::payload_too_large);
    if (ec == http::error::header_limit) {
      return reply_error(http::status::request_header_fields_too_large);
    }
    if (is_parse_error(ec)) return reply_error(http::status::bad_request);
    close();
  }

  void dispatch() {
    state_ = State::kWorking;
    stream_.expires_never();
    auto work = asio::make_work_guard(server_.io_);
    asio::post(server_.workers_, [self = shared_from_this(), work = std::move(work),
                                  request = parser_->release()]() mutable {
      Response response = run_exchange(self->server_.module_, request, self->remote_);
      bool keep_alive = request.keep_alive();
      asio::post(self->stream_.get_executor(),
                 [self, work = std::move(work), response = std::move(response),
                  keep_alive]() mutable { self->on_answer(std::move(response), keep_alive); });
    });
  }

  void on_answer(Response response, bool keep_alive) {
    keep_alive = keep_alive && !stopping_;
    response.keep_alive(keep_alive);
    write(std::move(response), keep_alive ? After::kKeepAlive : After::kClose);
  }

  // The request may be partly unread here, so the close lingers.
  void reply_error(http::status status) { write(host_error_response(status, 11), After::kLinger); }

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
    http::async_write_some(stream_, *serializer_,
                           [self = shared_from_this()](error_code ec, std::size_t) {
                             if (ec) return self->close();
                             if (!self->serializer_->is_done()) return self->write_some();
                             self->serializer_.reset();
                             if (self->after_ == After::kLinger) return self->linger();
                             if (self->after_ == After::kClose) return self->close();
                             self->wait_request();
                           });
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
                            [self = shared_from_this()](error_code ec, std::size_t) {
                              if (ec) return self->close();
                              self->drain();
                            });
  }

  void close() {
    state_ = State::kClosing;
    error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.close();
  }

  Server& server_;
  const std::string remote_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  Response response_;
  std::optional<http::response_serializer<http::string_body>> serializer_;
  State state_ = State::kIdle;
  After after_ = After::kKeepAlive;
  bool stopping_ = false;
};

Server::Server(asio::io_context& io, asio::thread_pool& workers, const Module& module,
               const Options& options)
    : io_(io),
      workers_(workers),
      module_(module),
      options_(options),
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
  auto session = std::make_shared<Session>(*this, std::move(socket));
  if (add(session)) session->start();
  accept();
}

bool Server::add(const std::shared_ptr<Session>& session) {
  std::lock_guard lock(mutex_);
  if (stopping_) return false;
  sessions_.emplace(session.get(), session);
  return true;
}

void Server::remove(Session* session) {
  std::lock_guard lock(mutex_);
  sessions_.erase(session);
}

}  // namespace qxb::host
