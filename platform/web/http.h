// Request and response objects of the web layer, and the two signals a handler or middleware may
// raise: the framework exception (status and text) and the chain interruption.
//
// One Request and one Response exist per HTTP request; they belong to the worker thread that runs
// it and are not thread-safe.
#ifndef QXB_PLATFORM_WEB_HTTP_H
#define QXB_PLATFORM_WEB_HTTP_H

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace qxb::web {

struct RouteAnswers;

using Json = nlohmann::ordered_json;

// Orders strings without regard to ASCII letter case.
struct CaseInsensitiveLess {
  bool operator()(const std::string& a, const std::string& b) const;
};

// One part of a multipart/form-data body. A part whose Content-Disposition has a "filename"
// parameter (even an empty one) is a file; the others are plain fields.
struct FormPart {
  std::string field_name;    // the "name" parameter, exactly as sent
  std::string file_name;     // the "filename" parameter; "" for a plain field
  std::string content_type;  // as sent; "text/plain" when the part has none
  std::string_view data;     // the part's bytes, unchanged: a view into the request's body
  bool is_file = false;
};

class Request {
 public:
  std::string method;        // upper case as sent: "GET"
  std::string path;          // decoded path without the query string
  std::string query_string;  // raw, without "?"
  std::string protocol = "HTTP/1.1";
  std::string remote_addr;
  // The body as the host holds it, not a copy: whoever fills the request keeps those bytes alive
  // and unchanged for the request's life (the host's buffer, during the module's call).
  std::string_view body;

  // Query keys and values, URL-decoded; names exactly as sent (a repeated key keeps its last
  // value).
  std::map<std::string, std::string> query;
  // Headers in the order and letter case the client sent them.
  std::vector<std::pair<std::string, std::string>> headers;
  // Cookies of the Cookie header, values as sent (not URL-decoded).
  std::map<std::string, std::string> cookies;
  // The answer counters of the matched route's pattern; null until the router found one.
  RouteAnswers* route_answers = nullptr;
  // Path parameters of the matched route, looked up without regard to case.
  std::map<std::string, std::string, CaseInsensitiveLess> params;
  // The parts of a multipart body in body order, filled by DecodeMultipart; the file
  // parts among them make the upload list (Uploads).
  std::vector<FormPart> form_parts;
  // The session object: the token payload left by the token middleware, when any.
  std::optional<Json> session;

  // The first header whose name equals `name` without regard to case, or "" when none.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
  // The path parameter `name` (case-insensitive), or "" when the route has none of that name.
  std::string Param(const std::string& name) const;
  // The content type of the body, lower case, without parameters.
  std::string ContentType() const;

  // Decodes a multipart body into `form_parts`, once: later calls do nothing. Routes that take
  // uploads call it; nothing else pays for the decoding. The body is multipart when the
  // Content-Type has a boundary parameter, whatever its media type; without one `form_parts`
  // stays as it is. `tolerant_field` as for web::DecodeMultipart. Throws MultipartError (an
  // HttpException, status 400) when the body is malformed; see multipart.h.
  void DecodeMultipart(std::string_view tolerant_field = {});
  // The upload list: the file parts of `form_parts` in body order, pointing into it (valid while
  // `form_parts` is not changed).
  std::vector<const FormPart*> Uploads() const;

  // Fills method-independent parts from raw text: the query dictionary from `query_string`, the
  // cookie dictionary from the Cookie header.
  void ParseQueryString();
  void ParseCookies();

 private:
  bool multipart_decoded_ = false;
};

// A file answered as the body: opened by the handler, read and sent in pieces once the chain has
// run, so that the answer never holds the file in memory. Closes the file when destroyed.
class FileBody {
 public:
  // Opens `path` for reading; throws std::runtime_error with `path` when it cannot be opened or is
  // not a regular file. The size is taken now; bytes appended later are not sent.
  explicit FileBody(const std::string& path);
  ~FileBody();
  FileBody(const FileBody&) = delete;
  FileBody& operator=(const FileBody&) = delete;

  std::uint64_t size() const { return size_; }
  // The open file, for a host that sends it itself; it stays owned by this object.
  int descriptor() const { return fd_; }
  // Reads up to `count` bytes at `offset` into `out`; answers how many were read (0 at the end
  // or when the file shrank). Throws std::runtime_error on a read error.
  size_t ReadAt(std::uint64_t offset, char* out, size_t count) const;

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

class Response {
 public:
  int status = 200;
  std::string content_type;  // empty: the writer picks one
  std::vector<std::pair<std::string, std::string>> headers;

  // Content is a JSON value or JSON text already written (both finished by the JSON
  // middleware), or raw bytes.
  std::optional<Json> json;
  std::optional<std::string> json_text;
  std::string body;
  std::shared_ptr<FileBody> file;

  Response& Status(int code) {
    status = code;
    return *this;
  }
  Response& Send(Json value) {
    json = std::move(value);
    json_text.reset();
    body.clear();
    file.reset();
    return *this;
  }
  // `text` must be JSON as the answers carry it (see json_writer.h).
  Response& SendJsonText(std::string text) {
    json.reset();
    json_text = std::move(text);
    body.clear();
    file.reset();
    return *this;
  }
  Response& SendBytes(std::string bytes, std::string type = {}) {
    json.reset();
    json_text.reset();
    file.reset();
    body = std::move(bytes);
    if (!type.empty()) content_type = std::move(type);
    return *this;
  }
  Response& SendText(int code, std::string text);
  // The file at `path` as the body (see FileBody; throws when it cannot be opened).
  Response& SendFile(const std::string& path, std::string type = {});
  // The bytes the body has: the file's size for a file answer, else the body's.
  std::uint64_t ContentLength() const { return file ? file->size() : body.size(); }
  // Sets a header, replacing an earlier one of the same name (case-insensitive).
  Response& SetHeader(const std::string& name, std::string value);
  std::string Header(const std::string& name) const;

  // The exception this answer was made from, kept by the exception middleware for the observers
  // after it (the report of failed requests); empty for an answer made without one.
  std::exception_ptr failure;

  // Called once the answer is final (after the whole chain, the body written), in the order
  // added; used by observers such as the access log. They must not throw.
  std::vector<std::function<void(const Response&)>> on_finished;
};

// The framework exception: ends the request with `status` and `text` (answered as {"error": text}).
class HttpException : public std::runtime_error {
 public:
  HttpException(int status, const std::string& text) : std::runtime_error(text), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// Raised by a middleware that has written its answer and stops the chain. Not an error.
struct ChainInterrupted {};

// URL-decodes `text` ("+" as blank when `plus_as_space`); malformed escapes are kept as they are.
std::string UrlDecode(const std::string& text, bool plus_as_space = true);

}  // namespace qxb::web

#endif
