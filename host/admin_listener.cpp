/*
 * Serves the admin HTTP endpoints on their own socket, with two threads that each take one
 * connection at a time. listen() binds and creates the eventfd, start() runs the threads, and
 * stop() writes the eventfd and joins them. Each connection's head is read up to a blank line, its
 * request line is split into method and target, answer() picks the reply, and the socket is closed
 * after one response. /ready and /metrics call into the module through ask_module. /metrics builds
 * a new Prometheus registry on every scrape from the server's callback, the HostFigures atomics
 * and the module's JSON.
 */
#include "host/admin_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <sstream>

#include "host/admin_figures.h"
#include "host/admin_request.h"
#include "platform/rtl/build_info.h"

namespace qxb::host {
namespace {

// Two threads let /live still answer while the other thread is blocked in the module on a /ready.
constexpr int kThreads = 2;
// Checked before each recv, so a head can grow past this by up to one buffer (1024 bytes) before
// it is refused.
constexpr std::size_t kMaxRequestBytes = 8192;
// Applied per recv and per send call through SO_RCVTIMEO and SO_SNDTIMEO, not to the request as a
// whole.
constexpr int kRequestSeconds = 5;

// answer() produces only 200, 404, 405, 400 and 503, and the last falls to the default.
std::string reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 400:
      return "Bad Request";
    default:
      return "Service Unavailable";
  }
}

// The request line of what arrived, or "" while the head is not in.
bool read_head(int fd, std::string& head) {
  char buffer[1024];
  // Either CRLF CRLF or a bare LF LF ends the head, so clients that send only LF are accepted.
  while (head.find("\r\n\r\n") == std::string::npos && head.find("\n\n") == std::string::npos) {
    if (head.size() > kMaxRequestBytes) return false;
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    // 0 means the client closed, and a negative result includes the receive timeout, since the
    // accepted socket blocks.
    if (got <= 0) return false;
    head.append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

// Stops silently on an error or a send timeout. MSG_NOSIGNAL keeps a client that has gone away
// from raising SIGPIPE.
void send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t done = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (done <= 0) return;
    sent += static_cast<std::size_t>(done);
  }
}

// One helper for the counter, gauge and histogram builders. The returned family is owned by
// `registry`.
template <typename Builder>
auto& family(Builder builder, prometheus::Registry& registry, const char* name, const char* help) {
  return builder.Name(name).Help(help).Register(registry);
}

// A missing key, or a value that is negative, fractional or not a number, reads as 0.
std::uint64_t number(const nlohmann::json& object, const char* key) {
  const auto member = object.find(key);
  return member != object.end() && member->is_number_unsigned() ? member->get<std::uint64_t>() : 0;
}

// The module's figures (see the /metrics of platform/isapi/extension.h) into `registry`.
void add_module_figures(const nlohmann::json& figures, prometheus::Registry& registry) {
  auto& answers = family(prometheus::BuildCounter(), registry, "qxb_http_answers_total",
                         "Answers of the module by route pattern and status class.");
  for (const auto& route : figures.value("answers", nlohmann::json::array())) {
    // A series appears with its first answer: a hundred routes by five classes of zeros would
    // only weigh on every scrape.
    for (const char* status_class : {"1xx", "2xx", "3xx", "4xx", "5xx"}) {
      // Two entries with the same route name share one series, because Add returns the existing
      // metric for equal labels and Increment adds both counts.
      const std::uint64_t count = number(route, status_class);
      if (count == 0) continue;
      answers.Add({{"route", route.value("route", "")}, {"status_class", status_class}})
          .Increment(static_cast<double>(count));
    }
  }
  auto& holders = family(prometheus::BuildGauge(), registry, "qxb_db_pool_holders",
                         "Attachments of the pool held by a request.");
  auto& idle = family(prometheus::BuildGauge(), registry, "qxb_db_pool_idle",
                      "Idle attachments of the pool.");
  auto& waiters = family(prometheus::BuildGauge(), registry, "qxb_db_pool_waiters",
                         "Requests waiting for an attachment of the pool.");
  for (const auto& pool : figures.value("databases", nlohmann::json::array())) {
    // Pools with the same name share one series, and the last Set wins.
    const prometheus::Labels labels{{"database", pool.value("name", "")}};
    holders.Add(labels).Set(static_cast<double>(number(pool, "holders")));
    idle.Add(labels).Set(static_cast<double>(number(pool, "idle")));
    waiters.Add(labels).Set(static_cast<double>(number(pool, "waiters")));
  }
  // The registry is new for each scrape, so one Increment by the module's running total gives the
  // counter its current value.
  family(prometheus::BuildCounter(), registry, "qxb_db_calls_cut_total",
         "Database calls cut by the watchdog past their bound.")
      .Add({})
      .Increment(static_cast<double>(number(figures, "callsCut")));
  auto& refusals = family(prometheus::BuildCounter(), registry, "qxb_share_refusals_total",
                          "Requests turned away by a dependency's share of the workers.");
  const auto shares = figures.value("shareRefusals", nlohmann::json::object());
  for (auto share = shares.begin(); share != shares.end(); ++share) {
    refusals.Add({{"dependency", share.key()}})
        .Increment(share->is_number_unsigned() ? share->get<double>() : 0);
  }
}

}  // namespace

// `module` is kept by reference and must outlive the listener.
AdminListener::AdminListener(const Module& module, std::function<ServerFigures()> server_figures)
    : module_(module), server_figures_(std::move(server_figures)) {}

AdminListener::~AdminListener() {
  // Joining first means no thread is left polling descriptors that are about to be closed.
  stop();
  if (listen_fd_ >= 0) close(listen_fd_);
  if (stop_fd_ >= 0) close(stop_fd_);
}

// Takes only numeric IPv4 or IPv6 addresses and resolves no host names.
bool AdminListener::listen(const std::string& bind, std::uint16_t port, std::string& error) {
  sockaddr_storage address{};
  socklen_t length = 0;
  // Both pointers view the same storage, and only the one for the family that parsed is filled.
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  if (inet_pton(AF_INET, bind.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    length = sizeof *v4;
  } else if (inet_pton(AF_INET6, bind.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    length = sizeof *v6;
  } else {
    error = "invalid --admin-bind address " + bind;
    return false;
  }
  // Non-blocking, so when both threads wake for one connection, the one that loses the race gets
  // an error from accept4 instead of blocking.
  listen_fd_ = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const int on = 1;
  if (listen_fd_ < 0 || setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listen_fd_, 64) != 0) {
    // listen_fd_ stays set on this path, and the destructor closes it.
    error = "cannot listen on admin address " + bind + ":" + std::to_string(port) + ": " +
            std::strerror(errno);
    return false;
  }
  // Reads back the port actually bound, so a port of 0 shows the one the system chose through
  // port().
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
  // Nothing ever reads this counter, so after stop() writes to it, it stays readable and wakes
  // both threads.
  stop_fd_ = eventfd(0, EFD_CLOEXEC);
  return stop_fd_ >= 0;
}

void AdminListener::start() {
  // Call only after listen() returned true, since the threads poll both descriptors.
  for (int i = 0; i < kThreads; ++i) threads_.emplace_back([this] { serve(); });
}

void AdminListener::stop() {
  // Does nothing when start() never ran or after an earlier stop().
  if (threads_.empty()) return;
  const std::uint64_t one = 1;
  if (write(stop_fd_, &one, sizeof one) != sizeof one) return;
  for (auto& thread : threads_) thread.join();
  threads_.clear();
}

void AdminListener::serve() {
  pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
  while (true) {
    // An interrupted poll loops again, and any other poll error ends this thread.
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
    // Checked before accepting, so a stop wins over a connection waiting in the queue.
    if (fds[1].revents != 0) return;
    // No SOCK_NONBLOCK here, so the accepted socket blocks and relies on the timeouts set in
    // serve_connection.
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;  // the other thread took it, or the client went away
    // One connection at a time per thread: at most two requests are served at once.
    serve_connection(fd);
    close(fd);
  }
}

void AdminListener::serve_connection(int fd) const {
  const timeval bound{kRequestSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
  std::string head;
  // Stays 400 when the head never completes, grows too large, or has a request line without two
  // spaces.
  Answer reply{400, "text/plain; charset=utf-8", "bad request\n"};
  if (read_head(fd, head)) {
    // For "GET /metrics?x=1 HTTP/1.1", the method is "GET" and the target "/metrics?x=1". If there
    // is no first space, first + 1 wraps to 0, but the check below still rejects the line.
    const std::string line = head.substr(0, head.find_first_of("\r\n"));
    const auto first = line.find(' ');
    const auto second = line.find(' ', first + 1);
    if (first != std::string::npos && second != std::string::npos) {
      reply = answer(line.substr(0, first), line.substr(first + 1, second - first - 1));
    }
  }
  // Content-Length counts the body's bytes, and Connection: close matches serve() closing the
  // socket after this reply.
  send_all(fd, "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) +
                   "\r\nContent-Type: " + reply.content_type +
                   "\r\nContent-Length: " + std::to_string(reply.body.size()) +
                   "\r\nConnection: close\r\n\r\n" + reply.body);
}

AdminListener::Answer AdminListener::answer(const std::string& method,
                                            const std::string& target) const {
  // The query is dropped, so "/live?probe=1" is served as /live.
  const std::string path = target.substr(0, target.find('?'));
  const std::string text = "text/plain; charset=utf-8";
  // Paths are checked before the method, so an unknown path is 404 whatever the method.
  if (path != "/live" && path != "/ready" && path != "/metrics") return {404, text, "not found\n"};
  if (method != "GET") return {405, text, "method not allowed\n"};
  if (path == "/live") return {200, text, "live\n"};
  if (path == "/metrics") return {200, "text/plain; version=0.0.4; charset=utf-8", metrics()};
  // Runs the module on this thread and blocks it for as long as the module takes.
  const ModuleAnswer ready = ask_module(module_, "/ready");
  // Status 0 comes from ask_module when the module's handler failed or threw.
  if (ready.status == 0) return {503, text, "module: FAIL it did not answer\n"};
  // Any other status from the module becomes 503, and the module's body is passed through.
  return {ready.status == 200 ? 200 : 503, text, ready.body};
}

std::string AdminListener::metrics() const {
  prometheus::Registry registry;
  family(prometheus::BuildGauge(), registry, "qxb_build_info",
         "The release and the commit qxb-server was built from.")
      .Add({{"version", rtl::BuildRelease()}, {"commit", rtl::BuildCommit()}})
      .Set(1);
  const ServerFigures server = server_figures_();
  family(prometheus::BuildGauge(), registry, "qxb_connections_open", "Open client connections.")
      .Add({})
      .Set(static_cast<double>(server.connections_open));
  family(prometheus::BuildGauge(), registry, "qxb_body_memory_bytes",
         "Bytes of request bodies held in memory.")
      .Add({})
      .Set(static_cast<double>(server.body_memory_in_use));
  HostFigures& figures = host_figures();
  family(prometheus::BuildCounter(), registry, "qxb_connections_evicted_total",
         "Connections closed to make room at the cap on open connections.")
      .Add({})
      .Increment(static_cast<double>(figures.connections_evicted.load()));
  // One count per bucket, not cumulative: 13 values for the 12 bounds plus +Inf, with the sum
  // converted from nanoseconds to seconds.
  std::vector<double> increments;
  for (const auto& bucket : figures.latency_buckets) {
    increments.push_back(static_cast<double>(bucket.load()));
  }
  family(prometheus::BuildHistogram(), registry, "qxb_http_request_duration_seconds",
         "Time the module took to answer a request.")
      .Add({},
           prometheus::Histogram::BucketBoundaries(kLatencyBounds.begin(), kLatencyBounds.end()))
      .ObserveMultiple(increments, static_cast<double>(figures.latency_sum_ns.load()) / 1e9);
  const ModuleAnswer module = ask_module(module_, "/metrics");
  // Parsing with exceptions off gives a discarded value for bad JSON. is_object rejects it, and
  // the scrape then carries only the host's figures.
  const auto module_figures = nlohmann::json::parse(module.body, nullptr, false);
  if (module.status == 200 && module_figures.is_object())
    add_module_figures(module_figures, registry);
  std::ostringstream out;
  prometheus::TextSerializer().Serialize(out, registry.Collect());
  return out.str();
}

}  // namespace qxb::host
