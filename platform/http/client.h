// Outgoing HTTP requests to the sibling services, over libcurl.
//
// Each thread keeps one curl handle per scheme, host and port and reuses it, so consecutive calls
// from a worker to the same service share a kept-alive TCP connection (TCP_NODELAY set). Cookies
// are not kept on those handles: they belong to the Request object, which keeps what each answer
// sets and sends it with its later calls to the same host, never with another Request.
//
// A Request is used by one thread at a time; the process-wide default timeouts are thread-safe.
#ifndef QXB_PLATFORM_HTTP_CLIENT_H
#define QXB_PLATFORM_HTTP_CLIENT_H

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qxb::http {

struct Timeouts {
  std::chrono::milliseconds connect{2000};  // to set up the TCP connection
  std::chrono::milliseconds total{10000};   // the whole exchange, connecting included
};

// The most bytes of an answer, headers and body together, that an exchange reads: the sibling
// services answer a few hundred bytes (an error text at most a few KiB), and an answer past this
// bound fails the exchange as a lost connection does, holding no more than this meanwhile.
inline constexpr size_t kMaxAnswerBytes = 64 * 1024;

// The timeouts every Request starts with; the module sets them from its settings at start-up.
void SetDefaultTimeouts(const Timeouts& timeouts);
Timeouts DefaultTimeouts();

// A failed exchange: no connection, a timeout, a malformed URL. what() is libcurl's message,
// e.g. "Failed to connect to 127.0.0.1 port 8301 after 0 ms: Couldn't connect to server".
class ClientError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A cookie set by `host`; a later one of the same host and name replaces it.
struct Cookie {
  std::string host;
  std::string name;
  std::string value;
};

struct Response {
  int status = 0;
  // The headers of the final answer, in the order received.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header named `name` without regard to case, or "" when none.
  std::string Header(const std::string& name) const;
  std::string ContentType() const { return Header("Content-Type"); }
};

class Request {
 public:
  Request();

  // The URL is the base address followed by the resource; a "/" is put between them when the
  // base does not end with one.
  Request& BaseURL(std::string url);
  Request& Resource(std::string resource);
  // Query parameters are URL-encoded and kept for every later call of this Request.
  Request& AddParam(std::string name, std::string value);
  Request& AddHeader(std::string name, std::string value);
  // The body of the following calls, sent with `content_type`.
  Request& AddBody(std::string body, std::string content_type = "application/json");
  Request& SetTimeouts(const Timeouts& timeouts);

  // The URL the next call goes to, query string included.
  std::string FullURL() const;
  // The cookies this Request holds.
  const std::vector<Cookie>& Cookies() const { return cookies_; }

  // Sends the request and answers whatever status the server sent. Throws ClientError when no
  // answer came (connection refused or lost, timeout, bad URL) or one larger than
  // kMaxAnswerBytes, and, before sending anything, when a header holds a line break.
  Response Get() { return Execute("GET"); }
  Response Post() { return Execute("POST"); }
  Response Put() { return Execute("PUT"); }
  Response Delete() { return Execute("DELETE"); }
  Response Execute(const std::string& method);

 private:
  std::string CookieHeader(const std::string& host) const;
  void KeepCookies(const std::string& host, const Response& response);

  std::string base_url_;
  std::string resource_;
  std::vector<std::pair<std::string, std::string>> params_;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::string body_;
  std::string content_type_;
  bool has_body_ = false;
  Timeouts timeouts_;
  std::vector<Cookie> cookies_;
};

}  // namespace qxb::http

#endif
