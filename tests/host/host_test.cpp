// Drives qxb-server as a child process with the test module, over real sockets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qxb::host {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Response = http::response<http::string_body>;
using namespace std::chrono_literals;

// Only there so that a broken server fails the test instead of hanging it.
constexpr auto kDeadline = 20s;

// qxb-server as a child process with its stdout and stderr on pipes. Killed if still running
// when destroyed.
class ServerProcess {
 public:
  ServerProcess(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    int out[2];
    int err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    std::vector<std::string> argv_text = {QXB_SERVER_PATH};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<std::string> env_text = env;
    for (char** entry = environ; *entry; ++entry) env_text.emplace_back(*entry);
    auto argv = pointers(argv_text);
    auto envp = pointers(env_text);
    if (posix_spawn(&pid_, QXB_SERVER_PATH, &actions, nullptr, argv.data(), envp.data()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }

  ~ServerProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }

  // Reads the start line and answers the port it names, or 0 when the server printed no such line.
  std::uint16_t wait_listening() {
    std::string line;
    char c = 0;
    while (read_char(out_, c) && c != '\n') line.push_back(c);
    auto module_at = line.find(" (module ");
    if (line.rfind("qxb-server listening on ", 0) != 0 || module_at == std::string::npos) return 0;
    auto colon = line.rfind(':', module_at);
    return static_cast<std::uint16_t>(std::stoi(line.substr(colon + 1, module_at - colon - 1)));
  }

  void send_signal(int signal) { kill(pid_, signal); }

  // The resident memory of the server, in bytes (0 when it cannot be read).
  std::uint64_t resident_bytes() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
  }

  // Answers the exit code, or -1 when the server died of a signal or did not exit in time.
  int wait_exit() {
    auto until = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }

  // Everything the server wrote to stderr; call after it exited.
  std::string error_output() {
    std::string text;
    char c = 0;
    while (read_char(err_, c)) text.push_back(c);
    return text;
  }

 private:
  static std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
  }

  static bool read_char(int fd, char& c) {
    pollfd ready{fd, POLLIN, 0};
    auto wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(kDeadline).count();
    if (poll(&ready, 1, static_cast<int>(wait_ms)) != 1) return false;
    return read(fd, &c, 1) == 1;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
};

// A keep-alive HTTP client on one connection; every wait is bounded by kDeadline.
class Client {
 public:
  Client(asio::io_context& io, std::uint16_t port) : io_(io), socket_(io) {
    error_code ec;
    socket_.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
  }

  void send(const std::string& raw) {
    error_code ec;
    asio::write(socket_, asio::buffer(raw), ec);
  }

  // One response; a status of 0 means none arrived.
  Response read() {
    Response response;
    response.result(0u);
    auto ec = run([&](auto done) { http::async_read(socket_, buffer_, response, done); });
    if (ec) response.result(0u);
    return response;
  }

  Response request(const std::string& raw) {
    send(raw);
    return read();
  }

  // The answer to a HEAD request: its Content-Length announces a body that does not follow.
  Response read_head() {
    http::response_parser<http::string_body> parser;
    parser.skip(true);
    auto ec = run([&](auto done) { http::async_read(socket_, buffer_, parser, done); });
    Response response = parser.release();
    if (ec) response.result(0u);
    return response;
  }

  // Whether the server has closed the connection (rather than sending more or staying silent).
  bool closed_by_server() {
    if (buffer_.size() > 0) return false;
    char byte = 0;
    auto ec = run([&](auto done) { socket_.async_read_some(asio::buffer(&byte, 1), done); });
    return ec == asio::error::eof || ec == asio::error::connection_reset;
  }

 private:
  template <typename Start>
  error_code run(Start start) {
    std::optional<error_code> result;
    start([&result](error_code ec, std::size_t) { result = ec; });
    io_.restart();
    io_.run_for(kDeadline);
    if (result) return *result;
    socket_.cancel();
    io_.restart();
    io_.run();
    return asio::error::timed_out;
  }

  asio::io_context& io_;
  tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

std::string get(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: test\r\n\r\n";
}

class HostTest : public testing::Test {
 protected:
  void start(std::vector<std::string> extra_args, std::vector<std::string> env = {}) {
    std::vector<std::string> args = {"--module", QXB_TEST_MODULE_PATH, "--port", "0"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    server_ = std::make_unique<ServerProcess>(args, env);
    port_ = server_->wait_listening();
    ASSERT_NE(port_, 0) << server_->error_output();
  }

  Client connect() { return Client(io_, port_); }

  asio::io_context io_;
  std::unique_ptr<ServerProcess> server_;
  std::uint16_t port_ = 0;
};

std::string echo_of(const std::string& method, const std::string& path, const std::string& query,
                    const std::string& protocol, const std::vector<std::string>& headers,
                    const std::string& body) {
  std::string text = "method " + method + "\npath " + path + "\nquery " + query + "\nprotocol " +
                     protocol + "\nremote 127.0.0.1\n";
  for (const auto& header : headers) text += "header " + header + "\n";
  return text + "body " + body;
}

TEST_F(HostTest, HandsRequestsToTheModuleAsSentOnOneKeepAliveConnection) {
  ASSERT_NO_FATAL_FAILURE(start({}));
  const std::string binary_body("a\0b\r\nc", 6);
  struct Case {
    const char* name;
    std::string raw;
    std::string expected;
  };
  const Case cases[] = {
      {"query split from an encoded path; header case kept, value trimmed",
       "GET /echo/a%20b?x=1&y=%C3%A9 HTTP/1.1\r\nHost: test\r\nX-MiXed-Case:   padded  value \t\r\n"
       "\r\n",
       echo_of("GET", "/echo/a%20b", "x=1&y=%C3%A9", "HTTP/1.1",
               {"Host: test", "X-MiXed-Case: padded  value"}, "")},
      {"only the first question mark splits", "DELETE /q?a=1?b=2 HTTP/1.1\r\nHost: test\r\n\r\n",
       echo_of("DELETE", "/q", "a=1?b=2", "HTTP/1.1", {"Host: test"}, "")},
      {"empty query", "GET /q? HTTP/1.1\r\nHost: test\r\n\r\n",
       echo_of("GET", "/q", "", "HTTP/1.1", {"Host: test"}, "")},
      {"body bytes as sent",
       "POST /up HTTP/1.1\r\nHost: test\r\nContent-Length: 6\r\n\r\n" + binary_body,
       echo_of("POST", "/up", "", "HTTP/1.1", {"Host: test", "Content-Length: 6"}, binary_body)},
      {"chunked body joined",
       "PUT /up HTTP/1.1\r\nHost: test\r\nTransfer-Encoding: chunked\r\n\r\n"
       "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
       echo_of("PUT", "/up", "", "HTTP/1.1", {"Host: test", "Transfer-Encoding: chunked"},
               "abcde")},
      {"repeated headers each passed",
       "GET /r HTTP/1.1\r\nHost: test\r\nCookie: a=1\r\n"
       "Cookie: b=2\r\n\r\n",
       echo_of("GET", "/r", "", "HTTP/1.1", {"Host: test", "Cookie: a=1", "Cookie: b=2"}, "")},
      {"HTTP/1.0 asking for keep-alive", "GET /old HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
       echo_of("GET", "/old", "", "HTTP/1.0", {"Connection: keep-alive"}, "")},
      {"a later minor version taken for HTTP/1.1", "GET /v HTTP/1.2\r\nHost: test\r\n\r\n",
       echo_of("GET", "/v", "", "HTTP/1.1", {"Host: test"}, "")},
      {"the last minor version, with a body",
       "POST /v HTTP/1.9\r\nHost: test\r\nContent-Length: 2\r\n\r\nab",
       echo_of("POST", "/v", "", "HTTP/1.1", {"Host: test", "Content-Length: 2"}, "ab")},
  };
  Client client = connect();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Response response = client.request(c.raw);
    EXPECT_EQ(response.result_int(), 200u);
    EXPECT_EQ(response.body(), c.expected);
    EXPECT_EQ(response[http::field::content_length], std::to_string(c.expected.size()));
    EXPECT_TRUE(response.keep_alive());
  }
  client.send(get("/pipelined/1") + get("/pipelined/2"));
  for (std::string path : {"/pipelined/1", "/pipelined/2"}) {
    EXPECT_EQ(client.read().body(), echo_of("GET", path, "", "HTTP/1.1", {"Host: test"}, ""));
  }
  Response last = client.request("GET /bye HTTP/1.1\r\nHost: test\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(last.result_int(), 200u);
  EXPECT_FALSE(last.keep_alive());
  EXPECT_TRUE(client.closed_by_server());
}

TEST_F(HostTest, AnswersWhatTheModuleSetOrFailed) {
  ASSERT_NO_FATAL_FAILURE(start({}));
  Client client = connect();

  Response headers = client.request(get("/headers"));
  EXPECT_EQ(headers.result_int(), 201u);
  EXPECT_EQ(headers["X-Test"], "set");
  EXPECT_EQ(headers["X-Refused"], "1110");
  EXPECT_EQ(headers.count("X-Split"), 0u);
  EXPECT_EQ(headers.count("X-Evil"), 0u);
  EXPECT_EQ(headers[http::field::content_length], "0");
  EXPECT_EQ(headers.body(), "");

  Response failed = client.request(get("/error"));
  EXPECT_EQ(failed.result_int(), 500u);
  EXPECT_EQ(failed[http::field::content_length], std::to_string(failed.body().size()));

  // A module failure is an answer like any other: the connection stays usable.
  EXPECT_EQ(client.request(get("/after")).result_int(), 200u);
}

TEST_F(HostTest, RefusesOverLimitAndMalformedRequestsAndCloses) {
  ASSERT_NO_FATAL_FAILURE(start({"--max-body-bytes", "1024", "--max-header-bytes", "2048"}));
  struct Case {
    const char* name;
    std::string raw;
    unsigned status;
  };
  const Case cases[] = {
      {"declared body over the limit",
       "POST /up HTTP/1.1\r\nHost: test\r\nContent-Length: 1025\r\n\r\n" + std::string(1025, 'x'),
       413},
      {"chunked body growing over the limit",
       "POST /up HTTP/1.1\r\nHost: test\r\nTransfer-Encoding: chunked\r\n\r\n"
       "300\r\n" +
           std::string(0x300, 'x') + "\r\n300\r\n" + std::string(0x300, 'y') + "\r\n0\r\n\r\n",
       413},
      {"header block over the limit",
       "GET / HTTP/1.1\r\nHost: test\r\nX-Big: " + std::string(3000, 'h') + "\r\n\r\n", 431},
      {"request line over the limit",
       "GET /" + std::string(3000, 'a') + " HTTP/1.1\r\nHost: test\r\n\r\n", 414},
      {"request line over the limit, its end not sent", "GET /" + std::string(3000, 'a'), 414},
      {"request line within the limit, the header over it",
       "GET /" + std::string(2000, 'a') +
           " HTTP/1.1\r\nHost: test\r\nX: " + std::string(3000, 'h') + "\r\n\r\n",
       431},
      {"another major version", "GET / HTTP/2.0\r\nHost: test\r\n\r\n", 400},
      {"garbage request line", "HELLO\r\n\r\n", 400},
      {"header line without colon", "GET / HTTP/1.1\r\nHost test\r\n\r\n", 400},
      {"two content lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
       400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client client = connect();
    EXPECT_EQ(client.request(c.raw).result_int(), c.status);
    EXPECT_TRUE(client.closed_by_server());
  }

  Client at_limit = connect();
  Response ok = at_limit.request("POST /up HTTP/1.1\r\nHost: test\r\nContent-Length: 1024\r\n\r\n" +
                                 std::string(1024, 'x'));
  EXPECT_EQ(ok.result_int(), 200u);
  EXPECT_TRUE(ok.keep_alive());
}

TEST_F(HostTest, AnswersContinueBeforeAnExpectedBody) {
  ASSERT_NO_FATAL_FAILURE(start({}));
  Client client = connect();
  client.send(
      "POST /up HTTP/1.1\r\nHost: test\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n");
  EXPECT_EQ(client.read().result_int(), 100u);
  Response response = client.request("ok");
  EXPECT_EQ(response.result_int(), 200u);
  EXPECT_TRUE(response.body().ends_with("\nbody ok"));
}

TEST_F(HostTest, DropsIdleAndStalledConnections) {
  ASSERT_NO_FATAL_FAILURE(
      start({"--idle-timeout", "1", "--header-timeout", "1", "--read-timeout", "1"}));
  struct Case {
    const char* name;
    std::string sent;
  };
  const Case cases[] = {
      {"idle after connecting", ""},
      {"stalled inside the header", "GET /slow HTTP/1.1\r\nHost: te"},
      {"stalled inside the body",
       "POST /up HTTP/1.1\r\nHost: test\r\nContent-Length: 10\r\n\r\nab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client client = connect();
    client.send(c.sent);
    EXPECT_TRUE(client.closed_by_server());
  }
}

TEST_F(HostTest, IdleConnectionsHoldNoWorker) {
  ASSERT_NO_FATAL_FAILURE(start({"--threads", "2"}));
  std::vector<Client> idle;
  for (int i = 0; i < 200; ++i) {
    idle.push_back(connect());
    ASSERT_EQ(idle.back().request(get("/first")).result_int(), 200u) << "connection " << i;
  }
  Client busy = connect();
  busy.send(get("/sleep?1000"));

  Client fresh = connect();
  EXPECT_EQ(fresh.request(get("/served")).result_int(), 200u);
  EXPECT_EQ(idle.front().request(get("/again")).result_int(), 200u);
  EXPECT_EQ(busy.read().body(), "slept");
}

TEST_F(HostTest, OversizedTrailersAndHeadersAreRefusedAndTheHostLives) {
  ASSERT_NO_FATAL_FAILURE(start({"--max-header-bytes", "65535"}));
  const std::string huge(66000, 't');
  struct Case {
    const char* name;
    std::string raw;
  };
  const Case cases[] = {
      {"trailer field past what a field can hold",
       "POST /up HTTP/1.1\r\nHost: test\r\nTransfer-Encoding: chunked\r\n\r\n"
       "3\r\nabc\r\n0\r\nX-Trailer: " +
           huge + "\r\n\r\n"},
      {"trailer fields adding up past the header limit",
       "POST /up HTTP/1.1\r\nHost: test\r\nTransfer-Encoding: chunked\r\n\r\n"
       "3\r\nabc\r\n0\r\nX-A: " +
           std::string(40000, 'a') + "\r\nX-B: " + std::string(40000, 'b') + "\r\n\r\n"},
      {"trailer without an end",
       "POST /up HTTP/1.1\r\nHost: test\r\nTransfer-Encoding: chunked\r\n\r\n"
       "0\r\nX-Endless: " +
           std::string(200000, 'e')},
      {"header field past what a field can hold",
       "GET / HTTP/1.1\r\nHost: test\r\nX-Big: " + huge + "\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client client = connect();
    EXPECT_EQ(client.request(c.raw).result_int(), 431u);
    EXPECT_EQ(connect().request(get("/ping")).result_int(), 200u);
  }
  // Small trailers are read and left out of the request the module sees.
  Client client = connect();
  Response trailed = client.request(
      "POST /up HTTP/1.1\r\nHost: test\r\nTransfer-Encoding: chunked\r\n\r\n"
      "3\r\nabc\r\n0\r\nAuthorization: forged\r\n\r\n");
  EXPECT_EQ(trailed.body(), echo_of("POST", "/up", "", "HTTP/1.1",
                                    {"Host: test", "Transfer-Encoding: chunked"}, "abc"));
}

// A raw connection for sending a large body without waiting for an answer.
class RawConnection {
 public:
  // A `receive_buffer` other than 0 keeps the client's window that small, as a slow reader's is.
  explicit RawConnection(std::uint16_t port, int receive_buffer = 0)
      : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    if (receive_buffer > 0) {
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawConnection() { close(fd_); }
  int fd() const { return fd_; }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool send_all(const std::string& bytes) {
    for (size_t sent = 0; connected_ && sent < bytes.size();) {
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return connected_;
  }

  // Whether an answer has arrived (without waiting).
  bool answered() const {
    pollfd ready{fd_, POLLIN, 0};
    return poll(&ready, 1, 0) == 1;
  }

  // Everything until the server closes (bounded by kDeadline).
  std::string read_until_closed() const {
    std::string text;
    char piece[4096];
    const auto wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(kDeadline).count();
    for (;;) {
      pollfd ready{fd_, POLLIN, 0};
      if (poll(&ready, 1, static_cast<int>(wait_ms)) != 1) return text + "<no close>";
      const ssize_t n = recv(fd_, piece, sizeof piece, 0);
      if (n <= 0) return text;
      text.append(piece, static_cast<size_t>(n));
    }
  }

  // Waits until an answer has begun to arrive (bounded by kDeadline).
  bool wait_answer() const {
    pollfd ready{fd_, POLLIN, 0};
    return poll(&ready, 1, static_cast<int>(deadline_ms())) == 1;
  }

  // One answer, head and body, framed by its Content-Length; what arrived when the server
  // closed or stalled before its end.
  std::string read_answer() const {
    std::string text;
    std::size_t head_end = std::string::npos;
    while ((head_end = text.find("\r\n\r\n")) == std::string::npos) {
      if (!read_into(text, text.size() + 1)) return text;
    }
    const auto length_at = text.find("Content-Length: ");
    if (length_at == std::string::npos || length_at > head_end) return text;
    const std::size_t length = std::stoull(text.substr(length_at + 16));
    read_into(text, head_end + 4 + length);
    return text;
  }

  // How the last read_answer that stopped short ended.
  const std::string& how_it_ended() const { return ended_; }

  std::string answer_start() const {
    char text[64] = {};
    const ssize_t n = recv(fd_, text, sizeof text - 1, MSG_PEEK);
    return n > 0 ? std::string(text, static_cast<size_t>(n)) : std::string();
  }

 private:
  static long deadline_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(kDeadline).count();
  }

  // Appends what arrives to `text` until it holds `size` bytes (true) or the server closes or
  // sends nothing for kDeadline (false).
  bool read_into(std::string& text, std::size_t size) const {
    char piece[64 * 1024];
    while (text.size() < size) {
      pollfd ready{fd_, POLLIN, 0};
      if (poll(&ready, 1, static_cast<int>(deadline_ms())) != 1) {
        ended_ = "nothing came for " + std::to_string(deadline_ms()) + " ms";
        return false;
      }
      const std::size_t wanted = std::min(sizeof piece, size - text.size());
      const ssize_t n = recv(fd_, piece, wanted, 0);
      if (n <= 0) {
        // recv fails with a reset when the server closed the connection with bytes of it unread.
        ended_ = n == 0 ? "closed by the server" : std::string("recv: ") + std::strerror(errno);
        return false;
      }
      text.append(piece, static_cast<size_t>(n));
    }
    return true;
  }

  int fd_;
  bool connected_ = false;
  mutable std::string ended_;
};

// A body whose end the host cannot find must not be guessed at: another server on the way may
// frame it differently, and what the host took for the next request would be smuggled in. A body
// framed by chunked after a coding the host does not decode is answered 501 before the module
// runs: the module would take the coded bytes for the body.
TEST_F(HostTest, RefusesTransferCodingsItCannotFrameAndRunsNothingAfterThem) {
  ASSERT_NO_FATAL_FAILURE(start({}));
  const std::string chunked_body = "3\r\nabc\r\n0\r\n\r\n";
  struct Case {
    const char* name;
    std::string raw;
    unsigned status;
  };
  const Case cases[] = {
      {"unknown coding", "POST /up HTTP/1.1\r\nTransfer-Encoding: xchunked\r\n\r\n", 400},
      {"chunked not last", "POST /up HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", 400},
      {"identity", "POST /up HTTP/1.1\r\nTransfer-Encoding: identity\r\n\r\n", 400},
      {"chunked twice",
       "POST /up HTTP/1.1\r\nTransfer-Encoding: chunked, chunked\r\n\r\n" + chunked_body, 400},
      {"chunked twice over two lines",
       "POST /up HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n" +
           chunked_body,
       400},
      {"empty coding list", "POST /up HTTP/1.1\r\nTransfer-Encoding: ,\r\n\r\n", 400},
      {"codings without a comma",
       "POST /up HTTP/1.1\r\nTransfer-Encoding: chunked gzip\r\n\r\n" + chunked_body, 400},
      {"coding with a value",
       "POST /up HTTP/1.1\r\nTransfer-Encoding: chunked=1\r\n\r\n" + chunked_body, 400},
      {"coding with a parameter",
       "POST /up HTTP/1.1\r\nTransfer-Encoding: chunked;x\r\n\r\n" + chunked_body, 400},
      {"folded line adding a coding",
       "POST /up HTTP/1.1\r\nTransfer-Encoding: chunked\r\n gzip\r\n\r\n" + chunked_body, 400},
      {"folded line repeating chunked",
       "POST /up HTTP/1.1\r\nTransfer-Encoding: chunked\r\n chunked\r\n\r\n" + chunked_body, 400},
      {"unknown coding with a length",
       "POST /up HTTP/1.1\r\nTransfer-Encoding: xchunked\r\nContent-Length: 3\r\n\r\nabc", 400},
      {"chunked with a length",
       "POST /up HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n" +
           chunked_body,
       400},
      {"length before chunked",
       "POST /up HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n" +
           chunked_body,
       400},
      {"any coding in HTTP/1.0",
       "POST /up HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n" +
           chunked_body,
       400},
      {"gzip before chunked",
       "POST /up HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n" + chunked_body, 501},
      {"gzip before chunked, blanks around the comma",
       "POST /up HTTP/1.1\r\nTransfer-Encoding: gzip , chunked\r\n\r\n" + chunked_body, 501},
      {"identity before chunked",
       "POST /up HTTP/1.1\r\nTransfer-Encoding: identity, chunked\r\n\r\n" + chunked_body, 501},
      {"unknown coding before chunked, over two lines",
       "POST /up HTTP/1.1\r\nTransfer-Encoding: x-custom\r\nTransfer-Encoding: chunked\r\n\r\n" +
           chunked_body,
       501},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection client(port_);
    ASSERT_TRUE(client.send_all(c.raw + get("/smuggled")));
    const std::string received = client.read_until_closed();
    EXPECT_EQ(received.rfind("HTTP/1.1 " + std::to_string(c.status) + " ", 0), 0u) << received;
    EXPECT_EQ(received.find("/smuggled"), std::string::npos) << received;
    EXPECT_FALSE(received.ends_with("<no close>"));
  }
  // Chunked alone, in any case of letters and among empty list elements, is read as before.
  for (const std::string codings : {"Chunked", ", chunked", "chunked, "}) {
    SCOPED_TRACE(codings);
    Client client = connect();
    Response chunked =
        client.request("POST /up HTTP/1.1\r\nHost: test\r\nTransfer-Encoding: " + codings +
                       "\r\n\r\n" + chunked_body);
    EXPECT_EQ(chunked.result_int(), 200u);
    EXPECT_TRUE(chunked.body().ends_with("\nbody abc")) << chunked.body();
  }
}

// The header rules a proxy in front and the host must read alike, each case on a connection of
// its own. Kinds of fault, and what must hold for each:
// - a folded field line (obs-fold), on a framing field (Transfer-Encoding, Content-Length), on
//   the Host, on any other field, with a space or a tab, in the trailer: 400 and closed, since
//   a proxy that reads the fold otherwise sees other fields or another end of the body;
// - the Host (RFC 9112 §3.2): missing in HTTP/1.1, repeated, empty, or not uri-host [":" port]
//   (blanks, user information, a port that is not digits, a bad IPv6 literal): 400 and closed;
//   missing in HTTP/1.0, a port, an IPv6 literal: served, the connection kept;
// - the absolute form (§3.2.2): served as the origin form's path and query, its authority as the
//   Host the module sees whatever Host came; without Host in HTTP/1.1 it is 400 as any such
//   request; an empty or user-information authority, another scheme, or a target in no form:
//   400 and closed;
// - a chunk line that cannot end well (a bare LF, no hexadecimal digit first, a size past 64
//   bits, an unexpected character after the size, a control character, a CR without LF, more
//   than 4 KiB, no CRLF after a chunk's data): 400 at once, long before the read timeout, and
//   closed; a valid one (leading zeros, an extension) is read as before.
TEST_F(HostTest, AnswersHeaderAndFramingFaultsAsTheRulesSay) {
  ASSERT_NO_FATAL_FAILURE(start({"--read-timeout", "60"}));
  const std::string chunked_head =
      "POST /up HTTP/1.1\r\nHost: test\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* name;
    std::string raw;
    unsigned status;
    // What the module must have seen, for a request it serves.
    std::vector<std::string> seen = {};
  };
  const Case cases[] = {
      {"fold on Transfer-Encoding",
       "POST /up HTTP/1.1\r\nHost: test\r\nTransfer-Encoding:\r\n chunked\r\n\r\n"
       "3\r\nabc\r\n0\r\n\r\n",
       400},
      {"fold inside Transfer-Encoding",
       "POST /up HTTP/1.1\r\nHost: test\r\nTransfer-Encoding: gzip,\r\n chunked\r\n\r\n"
       "3\r\nabc\r\n0\r\n\r\n",
       400},
      {"fold on Content-Length",
       "POST /up HTTP/1.1\r\nHost: test\r\nContent-Length:\r\n 3\r\n\r\nabc", 400},
      {"blank fold after Content-Length",
       "POST /up HTTP/1.1\r\nHost: test\r\nContent-Length: 3\r\n \r\n\r\nabc", 400},
      {"fold on Host", "GET /f HTTP/1.1\r\nHost: te\r\n st\r\n\r\n", 400},
      {"fold on another field", "GET /f HTTP/1.1\r\nHost: test\r\nX-Note: a\r\n b\r\n\r\n", 400},
      {"fold with a tab", "GET /f HTTP/1.1\r\nHost: test\r\nX-Note: a\r\n\tb\r\n\r\n", 400},
      {"fold in the trailer", chunked_head + "3\r\nabc\r\n0\r\nX-T: a\r\n b\r\n\r\n", 400},
      {"HTTP/1.1 without Host", "GET /h HTTP/1.1\r\nX-Note: a\r\n\r\n", 400},
      {"HTTP/1.1 with two Hosts", "GET /h HTTP/1.1\r\nHost: test\r\nHost: test\r\n\r\n", 400},
      {"HTTP/1.1 with an empty Host", "GET /h HTTP/1.1\r\nHost:\r\n\r\n", 400},
      {"HTTP/1.1 with a Host of blanks", "GET /h HTTP/1.1\r\nHost:   \r\n\r\n", 400},
      {"Host with a blank inside", "GET /h HTTP/1.1\r\nHost: a b\r\n\r\n", 400},
      {"Host with user information", "GET /h HTTP/1.1\r\nHost: me@test\r\n\r\n", 400},
      {"Host with a port that is not digits", "GET /h HTTP/1.1\r\nHost: test:8o\r\n\r\n", 400},
      {"Host with a bad IPv6 literal", "GET /h HTTP/1.1\r\nHost: [::g]\r\n\r\n", 400},
      {"Host with a port",
       "GET /h HTTP/1.1\r\nHost: test:8080\r\n\r\n",
       200,
       {"path /h\n", "header Host: test:8080\n"}},
      {"Host of an IPv6 literal",
       "GET /h HTTP/1.1\r\nHost: [::1]:8080\r\n\r\n",
       200,
       {"header Host: [::1]:8080\n"}},
      {"Host of an IPv4 address",
       "GET /h HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
       200,
       {"header Host: 127.0.0.1\n"}},
      {"Host with a percent-encoding",
       "GET /h HTTP/1.1\r\nHost: a%2Db\r\n\r\n",
       200,
       {"header Host: a%2Db\n"}},
      {"Host with a bad percent-encoding", "GET /h HTTP/1.1\r\nHost: a%2\r\n\r\n", 400},
      {"HTTP/1.0 without Host",
       "GET /h HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
       200,
       {"path /h\n"}},
      {"HTTP/1.0 with two Hosts",
       "GET /h HTTP/1.0\r\nConnection: keep-alive\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"HTTP/1.0 with an empty Host", "GET /h HTTP/1.0\r\nConnection: keep-alive\r\nHost:\r\n\r\n",
       400},
      {"HTTP/1.0 with Host a b", "GET /h HTTP/1.0\r\nConnection: keep-alive\r\nHost: a b\r\n\r\n",
       400},
      {"absolute form with its Host",
       "GET http://test/api/qxb/ping?x=1 HTTP/1.1\r\nHost: test\r\n\r\n",
       200,
       {"path /api/qxb/ping\n", "query x=1\n", "header Host: test\n"}},
      {"absolute form with another Host",
       "GET http://portal.example:8080/api/qxb/ping HTTP/1.1\r\nHost: other\r\n\r\n",
       200,
       {"path /api/qxb/ping\n", "header Host: portal.example:8080\n"}},
      {"absolute form without Host in HTTP/1.1", "GET http://test/api/qxb/ping HTTP/1.1\r\n\r\n",
       400},
      {"absolute form without Host in HTTP/1.0",
       "GET http://test/api/qxb/ping HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
       200,
       {"path /api/qxb/ping\n", "header Host: test\n"}},
      {"absolute form, scheme in capitals, no path",
       "GET HTTPS://Test:443?q HTTP/1.1\r\nHost: test\r\n\r\n",
       200,
       {"path /\n", "query q\n", "header Host: Test:443\n"}},
      {"absolute form with an empty authority", "GET http:///x HTTP/1.1\r\nHost: test\r\n\r\n",
       400},
      {"absolute form with user information", "GET http://me@test/x HTTP/1.1\r\nHost: test\r\n\r\n",
       400},
      {"absolute form of another scheme", "GET ftp://test/x HTTP/1.1\r\nHost: test\r\n\r\n", 400},
      {"target in no form", "GET x/y HTTP/1.1\r\nHost: test\r\n\r\n", 400},
      {"asterisk form for OPTIONS", "OPTIONS * HTTP/1.1\r\nHost: test\r\n\r\n", 200, {"path *\n"}},
      {"chunk lines ending in bare LFs", chunked_head + "3\nabc\n0\n\n", 400},
      {"chunk size line ending in a bare LF", chunked_head + "3\nabc\r\n0\r\n\r\n", 400},
      {"chunk line without a hexadecimal digit", chunked_head + "x", 400},
      {"chunk line of bad hex, ended", chunked_head + "zz\r\nab\r\n0\r\n\r\n", 400},
      {"chunk size past 64 bits", chunked_head + "11111111111111111", 400},
      {"chunk size followed by a letter", chunked_head + "3x", 400},
      {"chunk extension with a control character", chunked_head + "3;a\x01", 400},
      {"chunk line with a CR and no LF", chunked_head + "3\rabc", 400},
      {"chunk line longer than 4 KiB", chunked_head + "1;" + std::string(5000, 'e'), 400},
      {"chunk data not followed by CRLF", chunked_head + "3\r\nabcX", 400},
      {"chunk sizes with leading zeros and an extension",
       chunked_head + "0003;name=\"v\"\r\nabc\r\n00000000000000000002\r\nde\r\n000\r\n\r\n",
       200,
       {"body abcde"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client client = connect();
    // Far below the read timeout: an answer that comes is no timeout's.
    Response response = client.request(c.raw);
    EXPECT_EQ(response.result_int(), c.status);
    for (const auto& part : c.seen) {
      EXPECT_NE(response.body().find(part), std::string::npos) << response.body();
    }
    if (c.status == 200) {
      EXPECT_TRUE(response.keep_alive());
      EXPECT_EQ(client.request(get("/next")).result_int(), 200u);
    } else {
      EXPECT_FALSE(response.keep_alive());
      EXPECT_TRUE(client.closed_by_server());
    }
  }
  // A valid chunked body and trailer arriving a byte at a time are read as one sent at once.
  const std::string trickled =
      chunked_head + "3;x=1\r\nabc\r\n10\r\n" + std::string(16, 'd') + "\r\n0\r\nX-T: v\r\n\r\n";
  Client client = connect();
  for (char byte : trickled) {
    client.send(std::string(1, byte));
    std::this_thread::sleep_for(2ms);
  }
  Response response = client.read();
  EXPECT_EQ(response.result_int(), 200u);
  EXPECT_TRUE(response.body().ends_with("\nbody abc" + std::string(16, 'd'))) << response.body();
}

TEST_F(HostTest, StreamsAnswersTheModuleSendsInPieces) {
  ASSERT_NO_FATAL_FAILURE(start({}));
  Client client = connect();
  Response streamed = client.request(get("/stream?1000000"));
  EXPECT_EQ(streamed.result_int(), 200u);
  EXPECT_EQ(streamed[http::field::content_length], "1000000");
  EXPECT_EQ(streamed.body(), std::string(1000000, 'x'));
  EXPECT_TRUE(streamed.keep_alive());

  client.send("HEAD /stream?5000 HTTP/1.1\r\nHost: test\r\n\r\n");
  Response head = client.read_head();
  EXPECT_EQ(head.result_int(), 200u);
  EXPECT_EQ(head[http::field::content_length], "5000");
  EXPECT_EQ(client.request(get("/after")).result_int(), 200u);

  // Fewer bytes than announced: the connection closes after them, so that the client cannot take
  // the answer for complete.
  RawConnection cut(port_);
  ASSERT_TRUE(cut.send_all(get("/stream-short")));
  const std::string received = cut.read_until_closed();
  EXPECT_NE(received.find("Content-Length: 10\r\n"), std::string::npos) << received;
  EXPECT_TRUE(received.ends_with("\r\n\r\nxxxxx")) << received;
}

class MarkerFile {
 public:
  MarkerFile()
      : path_(std::filesystem::temp_directory_path() /
              ("qxb-host-marker-" + std::to_string(getpid()) + "-" + std::to_string(counter_++))) {
    std::filesystem::remove(path_);
  }
  ~MarkerFile() { std::filesystem::remove(path_); }

  std::string env() const { return "QXB_HOST_TEST_MARKER=" + path_.string(); }

  std::string text() const {
    std::ifstream in(path_);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }

  // Waits until the module has written `line` (bounded by kDeadline).
  bool wait_for(const std::string& line) const {
    auto until = std::chrono::steady_clock::now() + kDeadline;
    while (text().find(line) == std::string::npos) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

 private:
  static inline int counter_ = 0;
  std::filesystem::path path_;
};

// A file the test module answers (GET /file?PATH); removed when destroyed.
class ScratchFile {
 public:
  explicit ScratchFile(const std::string& content)
      : path_(std::filesystem::temp_directory_path() /
              ("qxb-host-file-" + std::to_string(getpid()) + "-" + std::to_string(counter_++))) {
    std::ofstream(path_, std::ios::binary) << content;
  }
  ~ScratchFile() { std::filesystem::remove(path_); }

  std::string path() const { return path_.string(); }
  void shrink_to(std::uintmax_t size) const { std::filesystem::resize_file(path_, size); }

 private:
  static inline int counter_ = 0;
  std::filesystem::path path_;
};

// Bytes that differ along the file, so that a piece sent from the wrong offset shows.
std::string numbered_lines(std::size_t size) {
  std::string text;
  text.reserve(size + 16);
  char line[17];
  for (std::size_t at = 0; text.size() < size; at += 16) {
    std::snprintf(line, sizeof line, "%015zx\n", at);
    text += line;
  }
  text.resize(size);
  return text;
}

// Larger than what the sockets between the host and a slow reader hold, so the host has to wait
// for the reader to send the rest.
constexpr std::size_t kFileBytes = 32u << 20;
constexpr int kSlowReaderWindow = 64 * 1024;

std::string body_of(const std::string& answer) {
  const auto head_end = answer.find("\r\n\r\n");
  return head_end == std::string::npos ? std::string() : answer.substr(head_end + 4);
}

// More clients than workers download a large file and read it slowly: the host sends each
// answer as its socket takes it, so the workers stay free for other requests meanwhile.
TEST_F(HostTest, SlowReadersOfFileAnswersHoldNoWorker) {
  ASSERT_NO_FATAL_FAILURE(start({"--threads", "2", "--read-timeout", "60"}));
  const std::string content = numbered_lines(kFileBytes);
  const ScratchFile file(content);
  std::vector<std::unique_ptr<RawConnection>> readers;
  for (int i = 0; i < 4; ++i) {
    readers.push_back(std::make_unique<RawConnection>(port_, kSlowReaderWindow));
    ASSERT_TRUE(readers.back()->send_all(get("/file?" + file.path())));
  }
  for (const auto& reader : readers) ASSERT_TRUE(reader->wait_answer());

  Client other = connect();
  EXPECT_EQ(other.request(get("/served")).result_int(), 200u);
  other.send("HEAD /file?" + file.path() + " HTTP/1.1\r\nHost: test\r\n\r\n");
  Response head = other.read_head();
  EXPECT_EQ(head.result_int(), 200u);
  EXPECT_EQ(head[http::field::content_length], std::to_string(kFileBytes));
  EXPECT_EQ(other.request(get("/after-head")).result_int(), 200u);

  for (const auto& reader : readers) {
    const std::string answer = reader->read_answer();
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer.substr(0, 200);
    EXPECT_NE(answer.find("Content-Length: " + std::to_string(kFileBytes) + "\r\n"),
              std::string::npos);
    EXPECT_TRUE(body_of(answer) == content) << body_of(answer).size() << " bytes";
  }
  // A complete file answer leaves the connection open for the next request.
  ASSERT_TRUE(readers.front()->send_all(get("/after-file")));
  EXPECT_EQ(readers.front()->read_answer().rfind("HTTP/1.1 200 ", 0), 0u);
}

// Each turn of a file answer hands the connection back to the epoll set, possibly to another
// thread: a request pipelined behind it must still be read once, after the file has gone out.
TEST_F(HostTest, PipelinedRequestsBehindLargeFileAnswersAreAnsweredInOrder) {
  ASSERT_NO_FATAL_FAILURE(start({"--threads", "16"}));
  const std::string content = numbered_lines((1u << 20) + 100);
  const ScratchFile file(content);
  constexpr int kConnections = 6;
  constexpr int kRounds = 40;
  std::vector<std::string> faults(kConnections);
  std::vector<std::thread> clients;
  for (int c = 0; c < kConnections; ++c) {
    clients.emplace_back([&, c] {
      RawConnection connection(port_);
      for (int round = 0; round < kRounds && faults[c].empty(); ++round) {
        const std::string tag = "/after/" + std::to_string(c) + "/" + std::to_string(round);
        connection.send_all(get("/file?" + file.path()) + get(tag) + get("/file?" + file.path()) +
                            get(tag + "/last"));
        for (const std::string& expected : {std::string(), tag, std::string(), tag + "/last"}) {
          const std::string answer = connection.read_answer();
          const bool in_order =
              expected.empty()
                  ? body_of(answer) == content
                  : body_of(answer).find("path " + expected + "\n") != std::string::npos;
          if (!in_order) {
            faults[c] = "round " + std::to_string(round) + ", awaiting " +
                        (expected.empty() ? "the file" : expected) + ": " + answer.substr(0, 200);
            break;
          }
        }
      }
    });
  }
  for (auto& client : clients) client.join();
  for (const auto& fault : faults) EXPECT_EQ(fault, "");
}

// The announced length is kept or the connection closes: a client is never left taking a short
// answer for complete, nor does a stalled one keep its connection past the read timeout.
TEST_F(HostTest, AFileAnswerCutShortClosesItsConnection) {
  ASSERT_NO_FATAL_FAILURE(start({"--read-timeout", "2"}));
  const std::string content = numbered_lines(kFileBytes);
  const std::size_t kept = kFileBytes * 3 / 4;
  {
    SCOPED_TRACE("the file shrinks while it is sent");
    const ScratchFile file(content);
    RawConnection reader(port_, kSlowReaderWindow);
    ASSERT_TRUE(reader.send_all(get("/file?" + file.path())));
    ASSERT_TRUE(reader.wait_answer());
    file.shrink_to(kept);
    const std::string received = reader.read_until_closed();
    EXPECT_NE(received.find("Content-Length: " + std::to_string(kFileBytes) + "\r\n"),
              std::string::npos);
    EXPECT_TRUE(body_of(received) == content.substr(0, kept)) << body_of(received).size();
  }
  {
    SCOPED_TRACE("the client stops reading");
    const ScratchFile file(content);
    RawConnection reader(port_, kSlowReaderWindow);
    ASSERT_TRUE(reader.send_all(get("/file?" + file.path())));
    ASSERT_TRUE(reader.wait_answer());
    std::this_thread::sleep_for(4s);
    const std::string received = reader.read_until_closed();
    EXPECT_FALSE(received.ends_with("<no close>"));
    EXPECT_LT(body_of(received).size(), kFileBytes);
    EXPECT_TRUE(content.starts_with(body_of(received)));
  }
}

// A client that sends many requests at once and reads none of the answers: the server answers
// them in order until the sockets between them are full, then waits for the client without holding
// its only thread, which serves another client meanwhile.
TEST_F(HostTest, AClientNotReadingItsAnswersHoldsNoWorker) {
  ASSERT_NO_FATAL_FAILURE(start({"--threads", "1", "--keepalive-requests", "2000"}));
  constexpr int kRequests = 2000;  // about 16 MB of answers, more than the sockets hold
  const std::string pad(8000, 'p');
  std::string burst;
  for (int i = 0; i < kRequests; ++i) {
    burst += "GET /many/" + std::to_string(i) + " HTTP/1.1\r\nHost: test\r\nX-Pad: " + pad +
             "\r\n" + (i + 1 == kRequests ? "Connection: close\r\n" : "") + "\r\n";
  }
  RawConnection stuffed(port_);
  std::thread sender([&] { stuffed.send_all(burst); });

  // Until the answers waiting on the client's side stop growing.
  int queued = -1;
  for (auto until = std::chrono::steady_clock::now() + kDeadline;
       std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(200ms);
    int now = 0;
    ioctl(stuffed.fd(), FIONREAD, &now);
    if (now > 0 && now == queued) break;
    queued = now;
  }
  ASSERT_GT(queued, 0);

  Client other = connect();
  EXPECT_EQ(other.request(get("/served")).result_int(), 200u);

  const std::string received = stuffed.read_until_closed();
  sender.join();
  std::size_t answers = 0;
  for (auto at = received.find("HTTP/1.1 200 "); at != std::string::npos;
       at = received.find("HTTP/1.1 200 ", at + 1)) {
    ++answers;
  }
  EXPECT_EQ(answers, static_cast<std::size_t>(kRequests));
  const auto first = received.find("path /many/0\n");
  const auto last = received.find("path /many/" + std::to_string(kRequests - 1) + "\n");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(last, std::string::npos);
  EXPECT_LT(first, last);
}

TEST_F(HostTest, ConnectionsPastTheCapAreClosedAtOnce) {
  MarkerFile marker;
  ASSERT_NO_FATAL_FAILURE(start({"--max-connections", "3"}, {marker.env()}));
  // Each holds a request in progress, so none of them makes room.
  std::vector<Client> open;
  for (int i = 0; i < 3; ++i) {
    open.push_back(connect());
    open.back().send(get("/sleep?1000"));
  }
  ASSERT_TRUE(marker.wait_for("busy\nbusy\nbusy\n"));
  Client extra = connect();
  extra.send(get("/extra"));
  EXPECT_TRUE(extra.closed_by_server());
  EXPECT_EQ(open.front().read().body(), "slept");
  EXPECT_EQ(open.front().request(get("/still")).result_int(), 200u);

  // A place given back is a place for the next client (the server notices the close first).
  open.pop_back();
  unsigned status = 0;
  for (int attempt = 0; attempt < 200 && status != 200u; ++attempt) {
    std::this_thread::sleep_for(10ms);
    status = connect().request(get("/later")).result_int();
  }
  EXPECT_EQ(status, 200u);
}

// At the cap, connections that hold no request in progress (silent ones, heads still trickling
// in) make room for a new client, longest waiting first; a request the module runs and a body
// on its way keep theirs. The body's minimum rate is off here: on a slow machine the steps below
// outlast its grace, and a body behind the rate makes room too (a case of its own below).
TEST_F(HostTest, ConnectionsWithoutARequestInProgressMakeRoomAtTheCap) {
  MarkerFile marker;
  ASSERT_NO_FATAL_FAILURE(
      start({"--max-connections", "8", "--min-body-rate", "0"}, {marker.env()}));
  RawConnection uploading(port_);
  ASSERT_TRUE(uploading.send_all("POST /up HTTP/1.1\r\nHost: test\r\nContent-Length: 4\r\n\r\nab"));
  RawConnection busy(port_);
  ASSERT_TRUE(busy.send_all(get("/sleep?1500")));
  ASSERT_TRUE(marker.wait_for("busy\n"));
  std::vector<std::unique_ptr<RawConnection>> waiting;
  for (int i = 0; i < 6; ++i) {
    waiting.push_back(std::make_unique<RawConnection>(port_));
    if (i % 2 == 1) {
      ASSERT_TRUE(waiting.back()->send_all("GET /trickle HTTP/1.1\r\nHo"));
    }
  }
  std::this_thread::sleep_for(200ms);  // the host has read all of them by now
  // New clients at once, faster than the evicted connections are closed.
  std::vector<std::unique_ptr<RawConnection>> fresh;
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    fresh.push_back(std::make_unique<RawConnection>(port_));
  }
  for (const auto& client : fresh) ASSERT_TRUE(client->send_all(get("/fresh")));
  for (const auto& client : fresh) {
    EXPECT_EQ(client->read_answer().rfind("HTTP/1.1 200 ", 0), 0u);
  }
  for (const auto& old : waiting) EXPECT_EQ(old->read_until_closed(), "");
  EXPECT_EQ(body_of(busy.read_answer()), "slept");
  ASSERT_TRUE(uploading.send_all("cd"));
  EXPECT_TRUE(body_of(uploading.read_answer()).ends_with("\nbody abcd"));
  // The new clients, idle now, make room in turn.
  Client next = connect();
  EXPECT_EQ(next.request(get("/next")).result_int(), 200u);
}

// Making room at the cap holds no thread: new connections that arrive while the only worker is
// busy, each of them needing an evicted one to close first, keep a kept-alive client's next request
// waiting no longer than one turn each.
TEST_F(HostTest, MakingRoomAtTheCapKeepsNoThreadWaiting) {
  MarkerFile marker;
  ASSERT_NO_FATAL_FAILURE(start({"--max-connections", "8", "--threads", "1"}, {marker.env()}));
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 7; ++i) idle.push_back(std::make_unique<RawConnection>(port_));
  Client kept = connect();
  ASSERT_EQ(kept.request(get("/first")).result_int(), 200u);
  kept.send(get("/sleep?300"));
  ASSERT_TRUE(marker.wait_for("busy\n"));
  std::vector<std::unique_ptr<RawConnection>> silent;
  for (int i = 0; i < 50; ++i) silent.push_back(std::make_unique<RawConnection>(port_));
  kept.send(get("/ping"));
  EXPECT_EQ(kept.read().body(), "slept");
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(kept.read().result_int(), 200u);
  const auto waited = std::chrono::steady_clock::now() - asked;
  EXPECT_LT(waited, 500ms) << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()
                           << " ms";
  // The host takes new connections again once the ones waiting have been let in.
  EXPECT_EQ(connect().request(get("/after")).result_int(), 200u);
}

// At the cap, the connections that have never completed a request make room first, longest
// waiting first, and only then those of clients served before, longest waiting first again: a
// kept-alive client, whose next request may be on its way already, keeps its connection while
// connections that send nothing come and go.
TEST_F(HostTest, AtTheCapConnectionsNeverServedMakeRoomFirst) {
  ASSERT_NO_FATAL_FAILURE(start({"--max-connections", "4", "--threads", "1"}));
  // One thread takes the connections in the order they came, each after the answers before it.
  Client first_served = connect();
  ASSERT_EQ(first_served.request(get("/a")).result_int(), 200u);
  Client second_served = connect();
  ASSERT_EQ(second_served.request(get("/b")).result_int(), 200u);
  std::vector<std::unique_ptr<RawConnection>> silent;
  for (int i = 0; i < 5; ++i) silent.push_back(std::make_unique<RawConnection>(port_));
  // Three newcomers past the cap have closed the three silent connections that came first.
  EXPECT_EQ(first_served.request(get("/a/again")).result_int(), 200u);
  EXPECT_EQ(second_served.request(get("/b/again")).result_int(), 200u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(silent[i]->read_until_closed(), "") << "silent " << i;
  for (int i = 3; i < 5; ++i) {
    ASSERT_TRUE(silent[i]->send_all(get("/late")));
    EXPECT_EQ(silent[i]->read_answer().rfind("HTTP/1.1 200 ", 0), 0u) << "silent " << i;
  }
  // Every place is a served client's now: the one waiting longest makes room.
  RawConnection newcomer(port_);
  EXPECT_TRUE(first_served.closed_by_server());
  EXPECT_EQ(second_served.request(get("/b/kept")).result_int(), 200u);

  for (int round = 0; round < 20; ++round) {
    for (int i = 0; i < 4; ++i) silent.push_back(std::make_unique<RawConnection>(port_));
    EXPECT_EQ(second_served.request(get("/b/" + std::to_string(round))).result_int(), 200u)
        << "round " << round;
  }
}

// What an attacker holds its places at the cap with.
enum class Hold { kServedIdle, kSilent, kTricklingHead, kTricklingBody };

// `count` connections of one kind, held by a thread of their own: served ones ask once and then
// stay idle, silent ones send nothing, trickling heads send a byte of an endless head every 200 ms,
// trickling bodies a head announcing 1,000 bytes and then a body byte each second. With
// `reconnect`, each connection the host closes is opened again at once (and asks again).
class Attacker {
 public:
  Attacker(std::uint16_t port, Hold kind, int count, bool reconnect)
      : port_(port), kind_(kind), reconnect_(reconnect), slots_(static_cast<std::size_t>(count)) {
    for (auto& slot : slots_) open(slot);
    thread_ = std::thread([this] { run(); });
  }
  ~Attacker() {
    stop_ = true;
    thread_.join();
    for (auto& slot : slots_) {
      if (slot.fd >= 0) ::close(slot.fd);
    }
  }
  Attacker(const Attacker&) = delete;
  Attacker& operator=(const Attacker&) = delete;

  // Whether every connection has sent what it starts with and, when served, had its answer.
  bool settled() const { return settled_.load(); }
  // How often the host closed one of them.
  int closed() const { return closed_.load(); }

 private:
  struct Slot {
    int fd = -1;
    bool answered = false;
    std::chrono::steady_clock::time_point next_byte;
  };

  void open(Slot& slot) {
    slot = Slot();
    slot.fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(slot.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(slot.fd);
      slot.fd = -1;
      return;
    }
    fcntl(slot.fd, F_SETFL, O_NONBLOCK);
    const char* first = "";
    if (kind_ == Hold::kServedIdle) first = "GET /attack HTTP/1.1\r\nHost: test\r\n\r\n";
    if (kind_ == Hold::kTricklingHead) first = "GET /attack HTTP/1.1\r\nHost: test\r\nX-Slow: ";
    if (kind_ == Hold::kTricklingBody) {
      first = "POST /attack HTTP/1.1\r\nHost: test\r\nContent-Length: 1000\r\n\r\n";
    }
    ::send(slot.fd, first, std::strlen(first), MSG_NOSIGNAL);
    slot.next_byte = std::chrono::steady_clock::now() + pause();
  }

  std::chrono::milliseconds pause() const { return kind_ == Hold::kTricklingHead ? 200ms : 1000ms; }

  void run() {
    // Bounded: the test ends the attack long before.
    for (auto until = std::chrono::steady_clock::now() + 3 * kDeadline;
         !stop_ && std::chrono::steady_clock::now() < until;) {
      std::vector<pollfd> ready;
      for (const auto& slot : slots_) ready.push_back({slot.fd, POLLIN, 0});
      poll(ready.data(), ready.size(), 10);
      const auto now = std::chrono::steady_clock::now();
      bool all_settled = true;
      for (std::size_t i = 0; i < slots_.size(); ++i) {
        Slot& slot = slots_[i];
        if (slot.fd < 0) continue;
        if (ready[i].revents != 0) {
          char scratch[4096];
          const ssize_t got = recv(slot.fd, scratch, sizeof scratch, 0);
          if (got > 0) {
            slot.answered = true;
          } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
            ::close(slot.fd);
            slot.fd = -1;
            ++closed_;
            if (reconnect_) open(slot);
            continue;
          }
        }
        const bool trickles = kind_ == Hold::kTricklingHead || kind_ == Hold::kTricklingBody;
        if (trickles && now >= slot.next_byte) {
          ::send(slot.fd, "x", 1, MSG_NOSIGNAL);
          slot.next_byte = now + pause();
        }
        all_settled = all_settled && (kind_ != Hold::kServedIdle || slot.answered);
      }
      settled_ = all_settled;
    }
  }

  const std::uint16_t port_;
  const Hold kind_;
  const bool reconnect_;
  std::vector<Slot> slots_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> settled_{false};
  std::atomic<int> closed_{0};
  std::thread thread_;
};

// Throughout an attack, on a thread of its own: a kept-alive client asking every 100 ms (one
// evicted while idle opens its connection again and asks again, as HTTP clients do), and a write
// (a POST with a body) on a new connection every 300 ms. Counts what was not answered 200.
class Regulars {
 public:
  explicit Regulars(std::uint16_t port) : port_(port) {
    thread_ = std::thread([this] { run(); });
  }
  ~Regulars() { finish(); }

  void finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int kept_answered() const { return kept_answered_; }
  int writes_answered() const { return writes_answered_; }
  const std::vector<std::string>& failures() const { return failures_; }

 private:
  void run() {
    asio::io_context io;
    auto kept = std::make_unique<Client>(io, port_);
    auto next_write = std::chrono::steady_clock::now();
    for (int round = 0; !stop_ && round < 1000; ++round) {
      const std::string target = "/kept/" + std::to_string(round);
      unsigned status = kept->request(get(target)).result_int();
      if (status == 0) {
        kept = std::make_unique<Client>(io, port_);
        status = kept->request(get(target)).result_int();
      }
      if (status == 200u) {
        ++kept_answered_;
      } else {
        failures_.push_back(target + ": " + std::to_string(status));
      }
      if (std::chrono::steady_clock::now() >= next_write) {
        RawConnection writer(port_);
        const std::string body(200, 'w');
        writer.send_all("POST /write HTTP/1.1\r\nHost: test\r\nContent-Length: 200\r\n\r\n" + body);
        const std::string answer = writer.read_answer();
        if (answer.rfind("HTTP/1.1 200 ", 0) == 0 && answer.ends_with("body " + body)) {
          ++writes_answered_;
        } else {
          failures_.push_back("write: " + answer.substr(0, 40));
        }
        next_write = std::chrono::steady_clock::now() + 300ms;
      }
      std::this_thread::sleep_for(100ms);
    }
  }

  const std::uint16_t port_;
  std::atomic<bool> stop_{false};
  int kept_answered_ = 0;
  int writes_answered_ = 0;
  std::vector<std::string> failures_;
  std::thread thread_;
};

// No mix of connections lets an attacker keep new clients out at the cap. Each row fills every
// place but one (the kept-alive client's) with one kind of connection, with and without the
// attacker opening each closed one again at once; then a burst of newcomers, each sending its head
// 20 ms after connecting (a client's round trip), must all be answered, and the kept-alive client
// and the writes beside them must be answered throughout.
//   served and idle: past their grace they make room, idle longest first; the newcomers, within
//     theirs, are not closed for the attacker's connections that come back;
//   silent, trickling heads: never served, they make room first once past their grace, so the
//     kept-alive client keeps its connection; the ones that come back wait behind the newcomers;
//   trickling bodies: behind the minimum rate once past their grace of 1 s, they make room before
//     a newcomer waits (the 408 would cut them at the header timeout anyway); the newcomers take
//     those places ahead of the attacker's connections that come back.
TEST_F(HostTest, AtTheCapNoKindOfConnectionKeepsNewcomersOut) {
  struct Case {
    const char* name;
    Hold kind;
  };
  const Case cases[] = {{"served and idle", Hold::kServedIdle},
                        {"silent", Hold::kSilent},
                        {"trickling heads", Hold::kTricklingHead},
                        {"trickling bodies", Hold::kTricklingBody}};
  constexpr int kCap = 8;
  constexpr int kNewcomers = 10;
  for (const auto& c : cases) {
    for (const bool reconnect : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (reconnect ? ", reconnecting at once" : ""));
      // Fewer serving threads than places, as with the defaults (64 threads, a cap in the
      // thousands): with more threads than places, the burst's own requests and the attacker's,
      // each held up on a starved machine, could hold every place at once, and a newcomer would
      // then be closed at once, as the cap's rule for a host full of requests in progress says.
      ASSERT_NO_FATAL_FAILURE(start({"--max-connections", std::to_string(kCap), "--threads", "4",
                                     "--header-timeout", "2", "--idle-timeout", "60",
                                     "--read-timeout", "30"}));
      Regulars regulars(port_);
      Attacker attacker(port_, c.kind, kCap - 1, reconnect);
      for (auto until = std::chrono::steady_clock::now() + kDeadline;
           !attacker.settled() && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(10ms);
      }
      ASSERT_TRUE(attacker.settled());
      std::this_thread::sleep_for(300ms);
      std::vector<std::unique_ptr<RawConnection>> newcomers;
      for (int i = 0; i < kNewcomers; ++i) {
        newcomers.push_back(std::make_unique<RawConnection>(port_));
      }
      std::this_thread::sleep_for(20ms);
      for (int i = 0; i < kNewcomers; ++i) {
        ASSERT_TRUE(newcomers[i]->send_all(get("/new/" + std::to_string(i))));
      }
      // When a newcomer's answer (or its end) came tells which rule closed it: the wait aside gives
      // up --header-timeout + 1 s after it was kept aside, an eviction comes past a grace of 1 s.
      const auto sent = std::chrono::steady_clock::now();
      for (int i = 0; i < kNewcomers; ++i) {
        const std::string answer = newcomers[i]->read_answer();
        const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - sent);
        EXPECT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u)
            << "newcomer " << i << ", " << after.count() << " ms after the heads were sent: \""
            << answer.substr(0, 40) << "\", " << newcomers[i]->how_it_ended();
      }
      regulars.finish();
      EXPECT_GT(regulars.kept_answered(), 0);
      EXPECT_GT(regulars.writes_answered(), 0);
      EXPECT_EQ(regulars.failures(), std::vector<std::string>());
    }
  }
}

// A body must keep the minimum rate on average once past its grace (the header timeout): it is
// due by its head's time plus the grace plus a second for each --min-body-rate bytes that came.
// Behind that it is answered 408 and closed, however short each pause; a body at a usable rate
// is never cut, nor one that pauses within the grace and then comes at once. The rows: the
// minimum rate, how the body comes (pieces of `piece` bytes every `every`, after a first pause
// of `first_pause`), and whether it is cut.
TEST_F(HostTest, BodiesBehindTheMinimumRateAreAnswered408) {
  struct Case {
    const char* name;
    std::string rate;
    std::size_t length;
    std::chrono::milliseconds first_pause;
    std::size_t piece;
    std::chrono::milliseconds every;
    bool cut;
  };
  const Case cases[] = {
      {"a byte every 300 ms", "2000", 100, 0ms, 1, 300ms, true},
      {"nothing past the grace", "2000", 100, 1500ms, 100, 0ms, true},
      {"half the rate", "2000", 4000, 0ms, 100, 100ms, true},
      {"four times the rate", "2000", 24000, 0ms, 800, 100ms, false},
      {"a pause within the grace, then all at once", "2000", 100000, 500ms, 100000, 0ms, false},
      {"a byte every 300 ms, no minimum", "0", 8, 0ms, 1, 300ms, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(
        start({"--header-timeout", "1", "--read-timeout", "30", "--min-body-rate", c.rate}));
    RawConnection client(port_);
    ASSERT_TRUE(client.send_all("POST /up HTTP/1.1\r\nHost: test\r\nContent-Length: " +
                                std::to_string(c.length) + "\r\n\r\n"));
    std::this_thread::sleep_for(c.first_pause);
    std::size_t sent = 0;
    // Bounded by the body's length; a body that is cut stops at the answer.
    while (sent < c.length && !client.answered()) {
      const std::size_t piece = std::min(c.piece, c.length - sent);
      if (!client.send_all(std::string(piece, 'b'))) break;
      sent += piece;
      if (sent < c.length) std::this_thread::sleep_for(c.every);
    }
    const std::string answer = c.cut ? client.read_until_closed() : client.read_answer();
    if (c.cut) {
      EXPECT_EQ(answer.rfind("HTTP/1.1 408 ", 0), 0u) << answer.substr(0, 64);
      EXPECT_FALSE(answer.ends_with("<no close>"));
      EXPECT_LT(sent, c.length);
    } else {
      EXPECT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u) << answer.substr(0, 64);
      EXPECT_NE(answer.find("\nbody " + std::string(c.length, 'b')), std::string::npos);
    }
  }
}

// A head that keeps trickling in does not keep its connection past the header timeout.
TEST_F(HostTest, AHeadTricklingInIsCutAtTheHeaderTimeout) {
  ASSERT_NO_FATAL_FAILURE(start({"--header-timeout", "1", "--idle-timeout", "60"}));
  const std::string head = get("/trickle") + std::string(200, ' ');
  RawConnection trickler(port_);
  bool closed = false;
  for (std::size_t sent = 0; sent < head.size() && !closed; ++sent) {
    closed = !trickler.send_all(head.substr(sent, 1));
    pollfd ready{trickler.fd(), POLLIN, 0};
    closed = closed || poll(&ready, 1, 100) == 1;
  }
  EXPECT_TRUE(closed);
  EXPECT_EQ(trickler.read_until_closed(), "");
}

// Bodies are held in memory until the module has them: without a budget, clients that send large
// bodies and never finish them can grow the process without bound, before any token check. The
// budget is taken as the bytes arrive: the bodies that cannot get their next step are answered 503
// and closed, which gives their part back, and the others go on until all that are left fit.
TEST_F(HostTest, BodiesHeldInMemoryStayWithinTheBudget) {
  constexpr std::uint64_t kBudget = 96ull << 20;
  constexpr std::uint64_t kBody = 31000000;
  ASSERT_NO_FATAL_FAILURE(start({"--max-body-memory", std::to_string(kBudget)}));
  const std::uint64_t before = server_->resident_bytes();
  const std::string head =
      "POST /up HTTP/1.1\r\nHost: test\r\nContent-Length: " + std::to_string(kBody) + "\r\n\r\n";
  std::vector<std::unique_ptr<RawConnection>> clients;
  for (int i = 0; i < 24; ++i) {
    clients.push_back(std::make_unique<RawConnection>(port_));
    ASSERT_TRUE(clients.back()->send_all(head));
  }
  // Every body but its last byte, all at once: none is complete, so each one let in holds its
  // memory until the end. A refused one is closed while its client still sends.
  const std::string almost(kBody - 1, 'b');
  std::vector<std::thread> senders;
  for (const auto& client : clients) {
    senders.emplace_back([&almost, connection = client.get()] { connection->send_all(almost); });
  }
  for (auto& sender : senders) sender.join();
  const size_t fitting = kBudget / kBody;
  auto refused = [&] {
    return std::count_if(clients.begin(), clients.end(),
                         [](const auto& c) { return c->answered(); });
  };
  for (auto until = std::chrono::steady_clock::now() + kDeadline;
       refused() < static_cast<long>(clients.size() - fitting) &&
       std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(refused(), static_cast<long>(clients.size() - fitting));
  for (const auto& client : clients) {
    if (client->answered()) {
      EXPECT_EQ(client->answer_start().rfind("HTTP/1.1 503", 0), 0u) << client->answer_start();
    }
  }
  Client other = connect();
  EXPECT_EQ(other.request(get("/served")).result_int(), 200u);
  const std::uint64_t grown = server_->resident_bytes() - before;
  EXPECT_LT(grown, kBudget + (48ull << 20)) << grown / (1 << 20) << " MiB";
}

// A head that announces a large body takes nothing of the budget until the body's bytes come:
// clients that announce the largest body and send a byte now and then leave the budget to the
// writes of everyone else (the announced bodies take a step each).
TEST_F(HostTest, AnnouncedBodiesTakeNoBudgetUntilTheirBytesCome) {
  constexpr std::uint64_t kBudget = 64ull << 20;
  ASSERT_NO_FATAL_FAILURE(start({"--max-body-memory", std::to_string(kBudget)}));
  const std::string head = "POST /up HTTP/1.1\r\nHost: test\r\nContent-Length: 33554432\r\n\r\nx";
  std::vector<std::unique_ptr<RawConnection>> announcing;
  for (int i = 0; i < 32; ++i) {
    announcing.push_back(std::make_unique<RawConnection>(port_));
    ASSERT_TRUE(announcing.back()->send_all(head));
  }
  struct Case {
    const char* name;
    std::size_t body;
  };
  const Case cases[] = {{"a small write", 200}, {"an upload of 20 MiB", 20 << 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection writer(port_);
    ASSERT_TRUE(writer.send_all("POST /write HTTP/1.1\r\nHost: test\r\nContent-Length: " +
                                std::to_string(c.body) + "\r\n\r\n" + std::string(c.body, 'w')));
    const std::string answer = writer.read_answer();
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u) << answer.substr(0, 64);
    EXPECT_NE(answer.find("\nbody " + std::string(c.body, 'w')), std::string::npos);
  }
  for (const auto& client : announcing) EXPECT_FALSE(client->answered());
}

TEST_F(HostTest, StopsOnSignalAfterRunningRequestsAnswer) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
    MarkerFile marker;
    ASSERT_NO_FATAL_FAILURE(start({}, {marker.env()}));
    Client idle = connect();
    ASSERT_EQ(idle.request(get("/first")).result_int(), 200u);
    Client busy = connect();
    busy.send(get("/sleep?300"));
    ASSERT_TRUE(marker.wait_for("busy\n"));

    server_->send_signal(signal);
    Response running = busy.read();
    EXPECT_EQ(running.body(), "slept");
    EXPECT_FALSE(running.keep_alive());
    EXPECT_TRUE(idle.closed_by_server());
    EXPECT_EQ(server_->wait_exit(), 0) << server_->error_output();
    EXPECT_EQ(marker.text(), "busy\nterminated\n");
  }
}

// A stop finishes each request whose head has come: a body still on its way is read and answered.
// A body that keeps trickling is cut once the client's pauses since the stop add up to the read
// timeout, so the stop stays bounded. Connections without a request started are closed at once.
TEST_F(HostTest, StopsOnSignalAfterTheBodiesOnTheirWayAreReadAndAnswered) {
  MarkerFile marker;
  ASSERT_NO_FATAL_FAILURE(start({"--read-timeout", "2"}, {marker.env()}));
  constexpr auto kReadTimeout = 2s;
  auto upload_head = [](std::size_t length) {
    return "POST /up HTTP/1.1\r\nHost: test\r\nExpect: 100-continue\r\nContent-Length: " +
           std::to_string(length) + "\r\n\r\n";
  };
  // The host answers 100 once it has a request's head: from then on the request is started.
  auto started = [](const RawConnection& connection) {
    return connection.read_answer().rfind("HTTP/1.1 100 ", 0) == 0;
  };
  std::string body = numbered_lines(2u << 20);
  RawConnection uploading(port_);
  ASSERT_TRUE(uploading.send_all(upload_head(body.size())));
  ASSERT_TRUE(started(uploading));
  ASSERT_TRUE(uploading.send_all(body.substr(0, body.size() / 2)));
  RawConnection trickling(port_);
  ASSERT_TRUE(trickling.send_all(upload_head(1000)));
  ASSERT_TRUE(started(trickling));
  Client idle = connect();
  ASSERT_EQ(idle.request(get("/first")).result_int(), 200u);
  RawConnection silent(port_);
  RawConnection heading(port_);
  ASSERT_TRUE(heading.send_all("GET /never HTTP/1.1\r\nHo"));
  std::this_thread::sleep_for(200ms);  // the host has taken both connections by now

  server_->send_signal(SIGTERM);
  const auto stopped = std::chrono::steady_clock::now();
  std::atomic<bool> cut{false};
  std::thread trickle([&] {
    while (!cut && trickling.send_all("t")) std::this_thread::sleep_for(200ms);
  });
  EXPECT_TRUE(idle.closed_by_server());
  EXPECT_EQ(silent.read_until_closed(), "");
  EXPECT_EQ(heading.read_until_closed(), "");

  EXPECT_TRUE(uploading.send_all(body.substr(body.size() / 2)));
  const std::string answer = uploading.read_answer();
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u) << answer.substr(0, 200);
  EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << answer.substr(0, 200);
  EXPECT_TRUE(body_of(answer).ends_with("\nbody " + body)) << body_of(answer).size() << " bytes";

  EXPECT_EQ(trickling.read_until_closed(), "");
  const auto trickled = std::chrono::steady_clock::now() - stopped;
  cut = true;
  trickle.join();
  EXPECT_GE(trickled, kReadTimeout - 100ms);
  EXPECT_LT(trickled, kReadTimeout + 1s);
  EXPECT_EQ(server_->wait_exit(), 0) << server_->error_output();
  EXPECT_EQ(marker.text(), "terminated\n");
}

// A stop lets a file answer on its way finish, then closes its connection and exits.
TEST_F(HostTest, StopsOnSignalAfterAFileAnswerInTransitIsSent) {
  ASSERT_NO_FATAL_FAILURE(start({}));
  const std::string content = numbered_lines(kFileBytes);
  const ScratchFile file(content);
  RawConnection reader(port_, kSlowReaderWindow);
  ASSERT_TRUE(reader.send_all(get("/file?" + file.path())));
  ASSERT_TRUE(reader.wait_answer());

  server_->send_signal(SIGTERM);
  const std::string received = reader.read_until_closed();
  EXPECT_TRUE(body_of(received) == content) << body_of(received).size() << " bytes";
  EXPECT_EQ(server_->wait_exit(), 0) << server_->error_output();
}

// The answers in `received`, each framed by its Content-Length.
std::vector<std::string> answers_in(const std::string& received) {
  std::vector<std::string> answers;
  for (std::size_t at = 0; at < received.size();) {
    const auto head_end = received.find("\r\n\r\n", at);
    const auto length_at = received.find("Content-Length: ", at);
    if (head_end == std::string::npos || length_at == std::string::npos || length_at > head_end) {
      answers.push_back(received.substr(at));
      break;
    }
    const std::size_t end = head_end + 4 + std::stoull(received.substr(length_at + 16));
    answers.push_back(received.substr(at, end - at));
    at = end;
  }
  return answers;
}

// A stop answers the requests whose heads are whole in a connection's buffer behind the one in
// progress, while less than the read timeout has passed since it, and reads no new one. Kinds of
// what the client pipelined behind a request the module runs at the signal, and what must hold:
// - whole heads: each answered in order, the last with Connection: close, then closed;
// - a whole head whose body comes after the signal: the body read, the request answered;
// - whole heads then part of one: the whole ones answered, the last of them saying close;
// - whole heads, the running request outlasting the read timeout after the signal: only the
//   running one answered, with Connection: close (the stop stays within its bound).
TEST_F(HostTest, StopsOnSignalAfterThePipelinedRequestsInItsBufferAreAnswered) {
  const std::string upload = "POST /up HTTP/1.1\r\nHost: test\r\nContent-Length: 4\r\n\r\nab";
  struct Case {
    const char* name;
    std::string read_timeout;
    std::string pipelined;
    std::string after_signal;
    std::vector<std::string> answered;
  };
  const Case cases[] = {
      {"whole heads",
       "30",
       get("/sleep?300") + get("/p/1") + get("/p/2") + get("/p/3"),
       "",
       {"slept", "path /p/1\n", "path /p/2\n", "path /p/3\n"}},
      {"a whole head, its body after the signal",
       "30",
       get("/sleep?300") + upload,
       "cd",
       {"slept", "\nbody abcd"}},
      {"whole heads then part of one",
       "30",
       get("/sleep?300") + get("/p/1") + "GET /p/2 HTTP/1.1\r\nHo",
       "",
       {"slept", "path /p/1\n"}},
      {"the running request outlasting the read timeout",
       "1",
       get("/sleep?2500") + get("/p/1") + get("/p/2"),
       "",
       {"slept"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MarkerFile marker;
    ASSERT_NO_FATAL_FAILURE(start({"--read-timeout", c.read_timeout}, {marker.env()}));
    RawConnection client(port_);
    // In one piece: the host reads it all at once, before the module runs the first request.
    ASSERT_TRUE(client.send_all(c.pipelined));
    ASSERT_TRUE(marker.wait_for("busy\n"));
    server_->send_signal(SIGTERM);
    if (!c.after_signal.empty()) {
      ASSERT_TRUE(client.send_all(c.after_signal));
    }
    const std::string received = client.read_until_closed();
    const auto answers = answers_in(received);
    EXPECT_EQ(answers.size(), c.answered.size()) << received;
    for (std::size_t i = 0; i < std::min(answers.size(), c.answered.size()); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(answers[i].rfind("HTTP/1.1 200 ", 0), 0u) << answers[i];
      EXPECT_NE(body_of(answers[i]).find(c.answered[i]), std::string::npos) << answers[i];
      const bool closes = answers[i].find("Connection: close\r\n") != std::string::npos;
      EXPECT_EQ(closes, i + 1 == answers.size()) << answers[i];
    }
    EXPECT_EQ(server_->wait_exit(), 0) << server_->error_output();
  }
}

// A streamed answer's waits on its client after the stop are held to the budget a body's are:
// a client that reads steadily but slowly, never pausing long, has its answer cut and the host
// exits once the waits since the signal add up to the read timeout; one that reads at once gets
// the whole answer. The host's exit is what is timed: what its socket still holds reaches the
// client after it.
TEST_F(HostTest, StopsOnSignalWithAStreamedAnswerWithinTheReadTimeout) {
  constexpr auto kReadTimeout = 2s;
  struct Case {
    const char* name;
    std::uint64_t length;
    // What the client reads between its naps once the signal is sent (0: all it can).
    std::size_t piece;
    bool whole;
  };
  const Case cases[] = {
      {"a reader that takes it at once", 8u << 20, 0, true},
      {"a reader that takes 16 KiB each 20 ms", 1ull << 34, 16 * 1024, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(start({"--read-timeout", "2"}));
    RawConnection reader(port_, kSlowReaderWindow);
    ASSERT_TRUE(reader.send_all(get("/stream?" + std::to_string(c.length))));
    ASSERT_TRUE(reader.wait_answer());

    std::atomic<bool> done{false};
    std::uint64_t received = 0;
    std::string head;
    std::thread reading([&] {
      std::vector<char> piece(c.piece > 0 ? c.piece : 1u << 20);
      while (!done) {
        pollfd ready{reader.fd(), POLLIN, 0};
        if (poll(&ready, 1, 100) != 1) continue;
        const ssize_t n = recv(reader.fd(), piece.data(), piece.size(), 0);
        if (n <= 0) break;
        if (head.size() < 512) head.append(piece.data(), std::min<std::size_t>(n, 512));
        received += static_cast<std::uint64_t>(n);
        if (c.piece > 0) std::this_thread::sleep_for(20ms);
      }
    });
    server_->send_signal(SIGTERM);
    const auto stopped = std::chrono::steady_clock::now();
    const int exit_code = server_->wait_exit();
    const auto exited = std::chrono::steady_clock::now() - stopped;
    if (!c.whole || exit_code != 0) done = true;
    reading.join();
    EXPECT_EQ(exit_code, 0) << server_->error_output();
    const auto head_end = head.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos) << head;
    if (c.whole) {
      EXPECT_EQ(received - (head_end + 4), c.length);
    } else {
      EXPECT_GE(exited, kReadTimeout - 100ms);
      EXPECT_LT(exited, kReadTimeout + 2s)
          << std::chrono::duration_cast<std::chrono::milliseconds>(exited).count() << " ms";
    }
  }
}

// A client that pipelines up to `most` requests on one connection as fast as it can (kLead ahead
// of the answers at most), the last one closing, and reads the answers as fast as they come, noting
// how many arrived and whether in the order sent. stop() makes the request in progress the last.
class Pipeliner {
 public:
  Pipeliner(std::uint16_t port, std::size_t most) : connection_(port), most_(most) {
    sender_ = std::thread([this] { send_requests(); });
    reader_ = std::thread([this] { read_answers(); });
  }
  ~Pipeliner() {
    stop();
    join();
  }
  Pipeliner(const Pipeliner&) = delete;
  Pipeliner& operator=(const Pipeliner&) = delete;

  void stop() { stop_ = true; }
  void join() {
    if (sender_.joinable()) sender_.join();
    if (reader_.joinable()) reader_.join();
  }
  std::size_t sent() const { return sent_.load(); }
  std::size_t answered() const { return answered_.load(); }
  bool done() const { return done_.load(); }
  bool in_order() const { return in_order_.load(); }

 private:
  // At most this many requests ahead of the answers: far more than the host takes in one read,
  // so that there is always another request waiting, and few enough that the answers to those
  // sent come soon after stop().
  static constexpr std::size_t kLead = 8192;

  void send_requests() {
    std::string burst;
    for (std::size_t i = 0; i < most_; ++i) {
      while (i >= answered_.load() + kLead && !done_.load()) {
        std::this_thread::sleep_for(1ms);
      }
      const bool last = i + 1 == most_ || (stop_.load() && burst.empty());
      burst += "GET /pipe/" + std::to_string(i) + " HTTP/1.1\r\nHost: test\r\n" +
               (last ? "Connection: close\r\n" : "") + "\r\n";
      if (burst.size() >= 16 * 1024 || last) {
        if (!connection_.send_all(burst)) return;
        sent_ = i + 1;
        burst.clear();
      }
      if (last) return;
    }
  }

  void read_answers() {
    std::string text;
    char piece[64 * 1024];
    for (;;) {
      pollfd ready{connection_.fd(), POLLIN, 0};
      if (poll(&ready, 1, 60'000) != 1) break;
      const ssize_t n = recv(connection_.fd(), piece, sizeof piece, 0);
      if (n <= 0) break;
      text.append(piece, static_cast<std::size_t>(n));
      std::size_t parsed = 0;
      for (;;) {
        const auto at = text.find("path /pipe/", parsed);
        const auto end = at == std::string::npos ? at : text.find('\n', at);
        if (end == std::string::npos) break;
        if (std::stoull(text.substr(at + 11, end - at - 11)) != answered_.load()) {
          in_order_ = false;
        }
        ++answered_;
        parsed = end;
      }
      text.erase(0, parsed);
    }
    done_ = true;
  }

  RawConnection connection_;
  const std::size_t most_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> sent_{0};
  std::atomic<std::size_t> answered_{0};
  std::atomic<bool> done_{false};
  std::atomic<bool> in_order_{true};
  std::thread sender_;
  std::thread reader_;
};

// Every connection gets its turn: one whose buffer holds another request goes back to the end of
// the line after each answer. With as many connections pipelining (up to 200,000 requests each)
// as there are serving threads, another client's pings, one every 100 ms, are answered while the
// pipelines run, each within 0.5 s (a bound far above a turn's length, for a busy machine); the
// pipelines end after ten such pings, and their clients get every answer in order.
TEST_F(HostTest, APipelineTakesItsTurnBesideOtherClients) {
  constexpr std::size_t kMostRequests = 200'000;
  constexpr std::size_t kPings = 10;
  for (const std::size_t threads : {1u, 2u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    ASSERT_NO_FATAL_FAILURE(
        start({"--threads", std::to_string(threads), "--keepalive-requests", "1000000"}));
    std::vector<std::unique_ptr<Pipeliner>> pipeliners;
    for (std::size_t i = 0; i < threads; ++i) {
      pipeliners.push_back(std::make_unique<Pipeliner>(port_, kMostRequests));
    }
    const auto running = [&] {
      return std::all_of(pipeliners.begin(), pipeliners.end(),
                         [](const auto& pipeliner) { return !pipeliner->done(); });
    };
    // The pings start once every pipeline is being answered.
    while (running() && std::any_of(pipeliners.begin(), pipeliners.end(),
                                    [](const auto& p) { return p->answered() == 0; })) {
      std::this_thread::sleep_for(1ms);
    }
    Client pinger = connect();
    std::size_t pings_beside = 0;
    auto slowest = std::chrono::steady_clock::duration::zero();
    while (running() && pings_beside < kPings) {
      const auto sent = std::chrono::steady_clock::now();
      if (pinger.request(get("/ping")).result_int() != 200) {
        ADD_FAILURE() << "a ping went unanswered for " << kDeadline.count() << " s";
        break;
      }
      slowest = std::max(slowest, std::chrono::steady_clock::now() - sent);
      if (running()) ++pings_beside;
      std::this_thread::sleep_for(100ms);
    }
    for (auto& pipeliner : pipeliners) {
      pipeliner->stop();
      pipeliner->join();
      EXPECT_EQ(pipeliner->answered(), pipeliner->sent());
      EXPECT_TRUE(pipeliner->in_order());
    }
    EXPECT_EQ(pings_beside, kPings) << "pings answered while the pipelines ran";
    EXPECT_LE(slowest, 500ms)
        << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()
        << " ms for the slowest ping";
  }
}

// At the cap, a connection whose body arrives below the minimum rate, or whose client takes
// nothing of its answer for a grace, counts as one that does not send: it makes room long before
// the read or header timeout would close it. Kinds of the connections filling the cap:
// - pipeliners that send 2,000 pings and read none of the answers;
// - bodies announcing 100,000 bytes that come a byte a second;
// - readers of a 32 MiB file that take a byte a second, with the system's own send buffer: the
//   buffers of both ends took megabytes of it at once, which counted as taken before.
TEST_F(HostTest, AtTheCapTransfersBehindTheRateMakeRoom) {
  constexpr int kCap = 4;
  constexpr int kNewcomers = 4;
  std::string pings;
  for (int i = 0; i < 2000; ++i) pings += get("/unread/" + std::to_string(i));
  const ScratchFile file(numbered_lines(kFileBytes));
  enum class EachSecond { kNothing, kSendAByte, kReadAByte };
  struct Case {
    const char* name;
    std::string sent;
    EachSecond each_second;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {"pipeliners that read nothing", pings, EachSecond::kNothing, {"--send-buffer", "16384"}},
      {"bodies a byte a second",
       "POST /slow HTTP/1.1\r\nHost: test\r\nContent-Length: 100000\r\n\r\n",
       EachSecond::kSendAByte,
       {}},
      {"readers of a large file a byte a second",
       get("/file?" + file.path()),
       EachSecond::kReadAByte,
       {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> options = {"--max-connections", std::to_string(kCap),
                                        "--header-timeout",  "60",
                                        "--read-timeout",    "60"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    ASSERT_NO_FATAL_FAILURE(start(options));
    std::vector<std::unique_ptr<RawConnection>> held;
    std::vector<std::thread> senders;
    for (int i = 0; i < kCap; ++i) {
      held.push_back(std::make_unique<RawConnection>(port_, 4096));
      RawConnection* connection = held.back().get();
      senders.emplace_back([connection, &c] { connection->send_all(c.sent); });
    }
    std::atomic<bool> trickling{c.each_second != EachSecond::kNothing};
    std::thread trickler([&] {
      while (trickling) {
        for (auto& connection : held) {
          char byte = 'x';
          if (c.each_second == EachSecond::kSendAByte)
            ::send(connection->fd(), &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
          else
            ::recv(connection->fd(), &byte, 1, MSG_DONTWAIT);
        }
        std::this_thread::sleep_for(1s);
      }
    });
    std::this_thread::sleep_for(500ms);
    for (int i = 0; i < kNewcomers; ++i) {
      RawConnection newcomer(port_);
      ASSERT_TRUE(newcomer.send_all(get("/new/" + std::to_string(i))));
      EXPECT_EQ(newcomer.read_answer().rfind("HTTP/1.1 200 ", 0), 0u) << "newcomer " << i;
    }
    trickling = false;
    trickler.join();
    for (auto& connection : held) ::shutdown(connection->fd(), SHUT_RDWR);
    for (auto& sender : senders) sender.join();
  }
}

// The bytes the host's socket holds for the client at `client_fd` and has not had acknowledged
// (its tx_queue in /proc/net/tcp), or -1 when that socket is not found.
long host_send_queue(std::uint16_t host_port, int client_fd) {
  sockaddr_in client{};
  socklen_t length = sizeof client;
  getsockname(client_fd, reinterpret_cast<sockaddr*>(&client), &length);
  char local[16];
  char remote[16];
  std::snprintf(local, sizeof local, ":%04X", host_port);
  std::snprintf(remote, sizeof remote, ":%04X", ntohs(client.sin_port));
  std::ifstream table("/proc/net/tcp");
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, from, to, state, queues;
    fields >> slot >> from >> to >> state >> queues;
    if (from.ends_with(local) && to.ends_with(remote)) {
      return std::stol(queues.substr(0, queues.find(':')), nullptr, 16);
    }
  }
  return -1;
}

// --send-buffer bounds what an answer the client does not take holds in the kernel: a reader that
// takes none of a 32 MiB file leaves at most about twice the buffer (the system doubles it) and a
// segment on the host's side, where the system's own buffer grows to megabytes.
TEST_F(HostTest, TheSendBufferBoundsWhatAStalledAnswerHolds) {
  constexpr long kSendBuffer = 64 * 1024;
  ASSERT_NO_FATAL_FAILURE(start({"--send-buffer", std::to_string(kSendBuffer)}));
  const ScratchFile file(numbered_lines(kFileBytes));
  RawConnection reader(port_, 4096);
  ASSERT_TRUE(reader.send_all(get("/file?" + file.path())));
  ASSERT_TRUE(reader.wait_answer());
  long queued = -1;
  for (long before = -2; queued != before;) {
    before = queued;
    std::this_thread::sleep_for(300ms);
    queued = host_send_queue(port_, reader.fd());
  }
  EXPECT_GT(queued, 0);
  EXPECT_LE(queued, 2 * kSendBuffer + 64 * 1024) << queued << " bytes held";
}

// A connection is closed after --keepalive-requests answers, the last saying so, however many
// requests it sent.
TEST_F(HostTest, AConnectionEndsAfterItsNumberOfRequests) {
  ASSERT_NO_FATAL_FAILURE(start({"--keepalive-requests", "3"}));
  RawConnection connection(port_);
  std::string burst;
  for (int i = 0; i < 5; ++i) burst += get("/n/" + std::to_string(i));
  ASSERT_TRUE(connection.send_all(burst));
  const auto answers = answers_in(connection.read_until_closed());
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_NE(answers[2].find("path /n/2\n"), std::string::npos);
  EXPECT_NE(answers[2].find("Connection: close\r\n"), std::string::npos);
  EXPECT_EQ(answers[1].find("Connection: close\r\n"), std::string::npos);
}

// An interim answer goes out without waiting: a client whose window is full (it leaves a large
// answer unread) and then sends a request expecting "100 Continue" is closed, instead of holding
// the only serving thread until the read timeout; the other clients are served meanwhile.
TEST_F(HostTest, AnInterimAnswerHoldsNoThread) {
  ASSERT_NO_FATAL_FAILURE(start({"--threads", "1", "--read-timeout", "20"}));
  RawConnection held(port_, 2048);
  const std::string body(44 * 1024, 'b');
  ASSERT_TRUE(held.send_all("POST /big HTTP/1.1\r\nHost: test\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body +
                            "POST /up HTTP/1.1\r\nHost: test\r\nExpect: 100-continue\r\n"
                            "Content-Length: 2\r\n\r\n"));
  // Until the large answer has begun to arrive, and a little more for the request behind it.
  ASSERT_TRUE(held.wait_answer());
  std::this_thread::sleep_for(300ms);
  Client other = connect();
  const auto sent = std::chrono::steady_clock::now();
  EXPECT_EQ(other.request(get("/ping")).result_int(), 200u);
  EXPECT_LT(std::chrono::steady_clock::now() - sent, 10s) << "half the read timeout";
}

// An HTTP/1.0 client cannot take an interim answer: its expectation gets none, and its body is
// read and answered as it comes.
TEST_F(HostTest, AnHttp10ExpectationGetsNoInterimAnswer) {
  ASSERT_NO_FATAL_FAILURE(start({}));
  RawConnection client(port_);
  ASSERT_TRUE(client.send_all(
      "POST /up HTTP/1.0\r\nHost: test\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n"));
  pollfd ready{client.fd(), POLLIN, 0};
  poll(&ready, 1, 1000);
  ASSERT_TRUE(client.send_all("ok"));
  const std::string received = client.read_until_closed();
  EXPECT_TRUE(received.starts_with("HTTP/1.0 200 ")) << received;
  EXPECT_EQ(received.find("100 Continue"), std::string::npos);
  EXPECT_TRUE(received.ends_with("\nbody ok")) << received;
}

TEST(HostStartTest, RefusesToStartWithoutAUsableModuleOrPort) {
  asio::io_context io;
  tcp::acceptor occupied(io, {asio::ip::make_address("127.0.0.1"), 0});
  const std::string taken_port = std::to_string(occupied.local_endpoint().port());
  const std::string missing = "/nonexistent/qxb-missing-module.so";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::vector<std::string> message_parts;
  };
  const Case cases[] = {
      {"module file missing", {"--module", missing, "--port", "0"}, {}, {missing}},
      {"module without the request entry point",
       {"--module", QXB_INCOMPLETE_MODULE_PATH, "--port", "0"},
       {},
       {QXB_INCOMPLETE_MODULE_PATH, "HttpExtensionProc"}},
      {"module start-up failed",
       {"--module", QXB_TEST_MODULE_PATH, "--port", "0"},
       {"QXB_HOST_TEST_FAIL_STARTUP=1"},
       {QXB_TEST_MODULE_PATH, "failed to start"}},
      {"port in use",
       {"--module", QXB_TEST_MODULE_PATH, "--port", taken_port},
       {},
       {"127.0.0.1:" + taken_port}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerProcess server(c.args, c.env);
    EXPECT_EQ(server.wait_exit(), 1);
    std::string output = server.error_output();
    for (const auto& part : c.message_parts) {
      EXPECT_NE(output.find(part), std::string::npos) << output;
    }
  }
}

}  // namespace
}  // namespace qxb::host
