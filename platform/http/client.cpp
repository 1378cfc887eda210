/*
 * Builds HTTP requests from a base URL, a resource and escaped query parameters, and sends them
 * through a libcurl handle that this thread keeps for the URL's origin. Execute checks the
 * headers, resets and configures that handle, and performs the exchange. Callbacks fill a Reading,
 * which stops the transfer once headers and body together pass kMaxAnswerBytes. Failures become
 * ClientError, and Set-Cookie values are kept on the Request for its later calls to the same host.
 * Default timeouts are shared under a mutex and copied into each Request when it is built.
 */
#include "platform/http/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>

#include "platform/rtl/text.h"

namespace qxb::http {
namespace {

// Guards default_timeouts, which SetDefaultTimeouts writes and each Request constructor reads,
// from any thread.
std::mutex timeouts_mutex;
Timeouts default_timeouts;

using text::iequals;

// call_once runs curl_global_init a single time in the process, even when several threads create
// their first handle at once; handle_for calls it before every curl_easy_init.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct HandleDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using Handle = std::unique_ptr<CURL, HandleDeleter>;

// "scheme://host:port" of `url`: the part that decides which kept connection can serve it.
std::string origin_of(const std::string& url) {
  const auto scheme_end = url.find("://");
  const auto start = scheme_end == std::string::npos ? 0 : scheme_end + 3;
  return url.substr(0, url.find_first_of("/?#", start));
}

// This thread's handle for `url`'s origin, created on first use; the thread owns it until it ends.
CURL* handle_for(const std::string& url) {
  thread_local std::map<std::string, Handle> handles;
  // operator[] inserts an empty Handle on first lookup, which the check below fills. If
  // curl_easy_init fails, the entry stays empty, so the next call for that origin tries again.
  Handle& handle = handles[origin_of(url)];
  if (!handle) {
    global_init();
    handle.reset(curl_easy_init());
    if (!handle) throw ClientError("cannot create an HTTP client handle");
  }
  return handle.get();
}

// Percent-encodes everything but the unreserved characters of a URL.
std::string escape(const std::string& text) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // The cast keeps isalnum's argument in range for bytes above 127 and gives the two hex digits
    // 0..15. For example, ' ' is 0x20 and becomes "%20", and each byte of a multibyte UTF-8
    // character is encoded separately.
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += digits[byte >> 4];
      out += digits[byte & 0xf];
    }
  }
  return out;
}

// What one exchange has taken of the answer so far, against kMaxAnswerBytes.
struct Reading {
  Response response;
  // Header and body bytes are counted together, so both callbacks share one bound.
  size_t bytes = 0;
  bool too_large = false;

  // Counts `n` more bytes; false once the answer has outgrown the bound, which makes the callback
  // answer libcurl a short count, and libcurl end the transfer.
  bool Take(size_t n) {
    bytes += n;
    too_large = too_large || bytes > kMaxAnswerBytes;
    return !too_large;
  }
};

size_t on_body(char* data, size_t size, size_t count, void* target) {
  auto& reading = *static_cast<Reading*>(target);
  // Take is checked before appending, so the chunk that crosses the bound is never stored.
  if (!reading.Take(size * count)) return 0;
  reading.response.body.append(data, size * count);
  return size * count;
}

size_t on_header(char* data, size_t size, size_t count, void* target) {
  auto& reading = *static_cast<Reading*>(target);
  if (!reading.Take(size * count)) return 0;
  auto& response = reading.response;
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // Each call carries one header line. A status line starts a new answer, so only the final
  // answer's headers remain. The blank line that ends the headers has no colon and is skipped.
  if (line.rfind("HTTP/", 0) == 0) {
    response.headers.clear();  // an interim answer (100 Continue) came first
  } else if (const auto colon = line.find(':'); colon != std::string::npos) {
    // Leading blanks after the colon are dropped; "X:   " yields an empty value.
    const auto value_start = line.find_first_not_of(" \t", colon + 1);
    response.headers.emplace_back(line.substr(0, colon), value_start == std::string::npos
                                                             ? std::string()
                                                             : line.substr(value_start));
  }
  return size * count;
}

// Outside text reaches headers (paths, tokens); a line break would smuggle in headers of its own.
void check_header(const std::string& name, const std::string& value) {
  const auto breaks = [](const std::string& text) {
    // The explicit length of 3 keeps the NUL in the set; the const char* constructor would stop
    // before it.
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
  };
  if (breaks(name) || breaks(value)) {
    throw ClientError("the header \"" + name + "\" holds a line break");
  }
}

// The destructor frees the list when Execute returns or throws, after the closing reset has
// detached it from the handle.
struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  void Add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

// The host part of `url`, lower case; "" when the URL does not parse.
std::string host_of(const std::string& url) {
  CURLU* parsed = curl_url();
  char* host = nullptr;
  std::string out;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    out = text::lower(host);
  }
  // Both frees run whether or not parsing succeeded; curl_free accepts the null pointer left when
  // no host was obtained.
  curl_free(host);
  curl_url_cleanup(parsed);
  return out;
}

}  // namespace

void SetDefaultTimeouts(const Timeouts& timeouts) {
  std::lock_guard lock(timeouts_mutex);
  default_timeouts = timeouts;
}

Timeouts DefaultTimeouts() {
  std::lock_guard lock(timeouts_mutex);
  return default_timeouts;
}

// Linear scan in arrival order, so a repeated header answers its first value.
std::string Response::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return {};
}

// Defaults are copied once, so a later SetDefaultTimeouts does not change Requests that already
// exist.
Request::Request() : timeouts_(DefaultTimeouts()) {}

// Matches the host exactly. Cookies a=1 and b=2 kept for it give "a=1; b=2".
std::string Request::CookieHeader(const std::string& host) const {
  std::string header;
  for (const auto& cookie : cookies_) {
    if (cookie.host != host) continue;
    if (!header.empty()) header += "; ";
    header += cookie.name + "=" + cookie.value;
  }
  return header;
}

void Request::KeepCookies(const std::string& host, const Response& response) {
  for (const auto& [name, value] : response.headers) {
    if (!iequals(name, "Set-Cookie")) continue;
    // "sid=abc; Path=/; HttpOnly" gives the pair "sid=abc", name "sid" and value "abc"; the
    // attributes after ';' are dropped.
    const std::string pair = value.substr(0, value.find(';'));
    const auto eq = pair.find('=');
    if (eq == std::string::npos) continue;
    Cookie cookie{host, text::trim(pair.substr(0, eq), " \t"),
                  text::trim(pair.substr(eq + 1), " \t")};
    // Removing the old cookie before pushing keeps one entry per host and name, holding the newest
    // value.
    std::erase_if(cookies_, [&](const Cookie& kept) {
      return kept.host == cookie.host && kept.name == cookie.name;
    });
    cookies_.push_back(std::move(cookie));
  }
}

Request& Request::BaseURL(std::string url) {
  base_url_ = std::move(url);
  return *this;
}

Request& Request::Resource(std::string resource) {
  resource_ = std::move(resource);
  return *this;
}

Request& Request::AddParam(std::string name, std::string value) {
  params_.emplace_back(std::move(name), std::move(value));
  return *this;
}

Request& Request::AddHeader(std::string name, std::string value) {
  headers_.emplace_back(std::move(name), std::move(value));
  return *this;
}

Request& Request::AddBody(std::string body, std::string content_type) {
  body_ = std::move(body);
  content_type_ = std::move(content_type);
  // The body stays set for every later call; Execute sends it only for methods other than GET and
  // HEAD.
  has_body_ = true;
  return *this;
}

Request& Request::SetTimeouts(const Timeouts& timeouts) {
  timeouts_ = timeouts;
  return *this;
}

std::string Request::FullURL() const {
  std::string url = base_url_;
  if (!resource_.empty() && !url.empty() && url.back() != '/') url += '/';
  url += resource_;
  for (size_t i = 0; i < params_.size(); ++i) {
    url += i == 0 ? '?' : '&';
    url += escape(params_[i].first) + "=" + escape(params_[i].second);
  }
  return url;
}

Response Request::Execute(const std::string& method) {
  // Header checks come first, so a header with a line break throws before a handle is touched or
  // anything is sent.
  for (const auto& [name, value] : headers_) check_header(name, value);
  const std::string url = FullURL();
  CURL* handle = handle_for(url);
  // A reset keeps the live connections but drops every option of the previous call.
  curl_easy_reset(handle);
  // Zeroed so that an untouched buffer shows as empty and the error falls back to
  // curl_easy_strerror.
  char error[CURL_ERROR_SIZE] = {};
  Reading reading;
  Response& response = reading.response;
  HeaderList headers;
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
  // Keeps libcurl from using signals for its timeouts, which a process with many worker threads
  // needs.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts_.connect.count()));
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts_.total.count()));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &reading);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &reading);
  // An announced length past the bound is refused before any of the body is read.
  curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxAnswerBytes));
  if (method == "GET") {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (has_body_ && method != "GET" && method != "HEAD") {
    // libcurl reads body_ in place during curl_easy_perform, so the Request must outlive that
    // call, which it does here.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body_.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
    headers.Add("Content-Type: " + content_type_);
    headers.Add("Expect:");  // no 100-continue round trip
  }
  for (const auto& [name, value] : headers_) headers.Add(name + ": " + value);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.list);
  // The host takes a URL parse: it is looked up only when cookies are kept or come back.
  std::string host, cookies;
  if (!cookies_.empty()) {
    host = host_of(url);
    cookies = CookieHeader(host);
  }
  if (!cookies.empty()) curl_easy_setopt(handle, CURLOPT_COOKIE, cookies.c_str());

  const CURLcode code = curl_easy_perform(handle);
  long status = 0;
  // The status is read before the reset below.
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  // Leaves the handle pointing at none of this call's buffers.
  curl_easy_reset(handle);
  // Checked before the generic error, because the short count that Take causes surfaces as a
  // libcurl write error; this way the message names the bound instead.
  if (reading.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    throw ClientError("The answer of " + origin_of(url) + " exceeds " +
                      std::to_string(kMaxAnswerBytes) + " bytes");
  }
  if (code != CURLE_OK) {
    throw ClientError(error[0] != '\0' ? std::string(error) : curl_easy_strerror(code));
  }
  // The status is set only for a completed exchange; every failure above has already thrown.
  response.status = static_cast<int>(status);
  const bool sets_cookies =
      std::any_of(response.headers.begin(), response.headers.end(),
                  [](const auto& h) { return iequals(h.first, "Set-Cookie"); });
  if (sets_cookies) {
    // Reuses the host from the cookie lookup when it was computed, so the URL is parsed at most
    // once per call.
    if (host.empty()) host = host_of(url);
    KeepCookies(host, response);
  }
  return response;
}

}  // namespace qxb::http
