#include "host/request_parser.h"

#include <sys/mman.h>

#include <algorithm>
#include <boost/asio/ip/address_v6.hpp>
#include <cctype>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "platform/rtl/text.h"

namespace qxb::host {
namespace http = boost::beast::http;

bool is_token(std::string_view text) {
  constexpr std::string_view kSpecials = "!#$%&'*+-.^_`|~";
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (!std::isalnum(c) && kSpecials.find(static_cast<char>(c)) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

namespace {

// A chunk line (its size and extensions) longer than this is refused: no sender needs one.
constexpr std::size_t kChunkLineBytes = 4096;

bool is_unreserved_or_sub_delim(char c) {
  constexpr std::string_view kOthers = "-._~!$&'()*+,;=";
  return std::isalnum(static_cast<unsigned char>(c)) || kOthers.find(c) != std::string_view::npos;
}

// reg-name = *( unreserved / pct-encoded / sub-delims ), RFC 3986 §3.2.2; an IPv4 address is one.
bool is_reg_name(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      if (i + 2 >= text.size() || text::hex_value(text[i + 1]) < 0 ||
          text::hex_value(text[i + 2]) < 0) {
        return false;
      }
      i += 2;
    } else if (!is_unreserved_or_sub_delim(text[i])) {
      return false;
    }
  }
  return true;
}

// What an IP-literal holds between its brackets: an IPv6 address, or IPvFuture
// ("v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" )).
bool is_ip_literal(std::string_view text) {
  if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) {
    const std::size_t dot = text.find('.');
    if (dot == std::string_view::npos || dot < 2 || dot + 1 == text.size()) return false;
    for (char c : text.substr(1, dot - 1)) {
      if (text::hex_value(c) < 0) return false;
    }
    for (char c : text.substr(dot + 1)) {
      if (c != ':' && !is_unreserved_or_sub_delim(c)) return false;
    }
    return true;
  }
  if (text.empty() ||
      text.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos) {
    return false;
  }
  boost::system::error_code ec;
  boost::asio::ip::make_address_v6(std::string(text), ec);
  return !ec;
}

}  // namespace

// Host = uri-host [ ":" port ] (RFC 9110 §7.2), uri-host = IP-literal / IPv4address / reg-name and
// port = *DIGIT (RFC 3986 §3.2.2, §3.2.3). The grammar lets the host be empty; this host does
// not (see check_target_and_host). An "@" (user information) is no character of either.
bool is_authority(std::string_view text) {
  std::string_view port;
  if (!text.empty() && text[0] == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos || !is_ip_literal(text.substr(1, close - 1))) return false;
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') return false;
    port = rest.substr(std::min<std::size_t>(1, rest.size()));
  } else {
    const std::size_t colon = text.find(':');
    const std::string_view host = text.substr(0, colon);
    if (host.empty() || !is_reg_name(host)) return false;
    if (colon != std::string_view::npos) port = text.substr(colon + 1);
  }
  return port.find_first_not_of("0123456789") == std::string_view::npos;
}

void* map_body_pages(std::size_t bytes) {
  void* pages = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) throw std::bad_alloc();
  return pages;
}

void unmap_body_pages(void* pages, std::size_t bytes) noexcept { ::munmap(pages, bytes); }

bool BodyBudget::take(std::uint64_t bytes) {
  std::uint64_t used = used_.load();
  do {
    if (bytes > limit_ || used > limit_ - bytes) return false;
  } while (!used_.compare_exchange_weak(used, used + bytes));
  return true;
}

void BodyBudget::give_back(std::uint64_t bytes) { used_.fetch_sub(bytes); }

BudgetHold::BudgetHold(BudgetHold&& other) noexcept : budget_(other.budget_), held_(other.held_) {
  other.held_ = 0;
}

BudgetHold& BudgetHold::operator=(BudgetHold&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = other.budget_;
    held_ = other.held_;
    other.held_ = 0;
  }
  return *this;
}

bool BudgetHold::grow_to(std::uint64_t bytes) {
  if (bytes <= held_) return true;
  if (!budget_ || !budget_->take(bytes - held_)) return false;
  held_ = bytes;
  return true;
}

void BudgetHold::release() {
  if (budget_ && held_ > 0) budget_->give_back(held_);
  held_ = 0;
}

boost::system::error_code budget_exhausted() {
  return boost::system::errc::make_error_code(boost::system::errc::not_enough_memory);
}

boost::system::error_code undecoded_coding() {
  return boost::system::errc::make_error_code(boost::system::errc::not_supported);
}

boost::system::error_code request_line_too_long() {
  return boost::system::errc::make_error_code(boost::system::errc::filename_too_long);
}

RequestParser::RequestParser(BodyBudget& budget, std::uint32_t header_bytes,
                             std::uint64_t body_bytes)
    : hold_(&budget), header_limit_(header_bytes), body_limit_(body_bytes) {
  header_limit(header_bytes);
  body_limit(body_bytes);
}

// Until its request line is read, a request's bytes go to Beast through here: Beast refuses any
// version but 1.0 and 1.1, and tells a request line too long from a header too long in no way.
std::size_t RequestParser::put_start(boost::asio::const_buffer bytes, error_code& ec) {
  const std::string_view text(static_cast<const char*>(bytes.data()), bytes.size());
  const std::size_t line_end = text.find('\n');
  std::string as_http11;
  if (line_end != std::string_view::npos) {
    std::string_view line = text.substr(0, line_end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    constexpr std::string_view kMajor = " HTTP/1.";
    if (line.size() > kMajor.size() && line[line.size() - 1] >= '2' &&
        line[line.size() - 1] <= '9' &&
        line.substr(line.size() - 1 - kMajor.size(), kMajor.size()) == kMajor) {
      as_http11.assign(text);
      as_http11[line.size() - 1] = '1';
      bytes = boost::asio::buffer(as_http11);
    }
  }
  input_ = bytes;
  const std::size_t used = basic_parser::put(bytes, ec);
  if (ec == http::error::header_limit && !start_line_read_ &&
      (line_end == std::string_view::npos || line_end >= header_limit_)) {
    ec = request_line_too_long();
  }
  return used;
}

std::size_t RequestParser::put(boost::asio::const_buffer bytes, error_code& ec) {
  std::size_t used = 0;
  if (start_line_read_) {
    input_ = bytes;
    used = basic_parser::put(bytes, ec);
  } else {
    used = put_start(bytes, ec);
  }
  if ((!ec || ec == http::error::need_more) && chunk_line_due_ &&
      chunk_line_refused({static_cast<const char*>(bytes.data()) + used, bytes.size() - used})) {
    ec = http::error::bad_chunk;
  }
  input_ = {};
  return used;
}

void RequestParser::on_request_impl(http::verb method, string_view method_str, string_view target,
                                    int version, error_code& ec) {
  start_line_read_ = true;
  try {
    message_.target(target);
    if (method != http::verb::unknown) {
      message_.method(method);
    } else {
      message_.method_string(method_str);
    }
    message_.version(version);
  } catch (const std::length_error&) {
    ec = http::error::header_limit;
  }
}

void RequestParser::on_response_impl(int, string_view, int, error_code& ec) {
  ec = http::error::bad_version;
}

// Beast reads a folded value (obs-fold) as one: it joins the pieces in a buffer of its own, or,
// when only blanks came before the fold, points past it into the next line. Either way the value
// does not follow its name's colon and blanks in the bytes given to put. Whoever reads the fold
// otherwise (a proxy in front) would see other fields, or another end of the body, so a folded
// line, in the header or the trailer, ends the request (RFC 9112 §5.2 lets a server reject it).
bool RequestParser::folded(string_view name, string_view value) const {
  const char* after_colon = name.data() + name.size() + 1;
  const auto at = reinterpret_cast<std::uintptr_t>(value.data());
  const auto end = reinterpret_cast<std::uintptr_t>(input_.data()) + input_.size();
  if (at < reinterpret_cast<std::uintptr_t>(after_colon) || at > end) return true;
  for (const char* c = after_colon; c != value.data(); ++c) {
    if (*c != ' ' && *c != '\t') return true;
  }
  return false;
}

void RequestParser::on_field_impl(http::field name, string_view name_string, string_view value,
                                  error_code& ec) {
  if (folded(name_string, value)) {
    ec = http::error::bad_value;
    return;
  }
  if (is_header_done()) {
    trailer_bytes_ += name_string.size() + value.size() + 4;
    if (trailer_bytes_ > header_limit_) ec = http::error::header_limit;
    return;
  }
  try {
    message_.insert(name, name_string, value);
  } catch (const std::length_error&) {
    ec = http::error::header_limit;
  }
}

// Beast frames a request by chunked only when chunked ends a field line, and takes any other
// coding list for a request without a body; it also reads only the leading token of each list
// element, so `chunked gzip`, `chunked;x` and a folded `chunked\r\n gzip` pass for chunked. The
// body's end is known only when the whole list is codings without parameters, separated by commas,
// and ends in a single chunked; any coding in HTTP/1.0, whose senders did not frame by it, leaves
// it unknown too. Guessing would run what another server on the way reads as body as a request.
// Framed so, a body with any coding before the chunked (gzip, identity) is one the host does not
// decode: the module would take it for the bytes sent.
RequestParser::Framing RequestParser::framing_by_codings() const {
  const auto [first, last] = message_.equal_range(http::field::transfer_encoding);
  if (first == last) return Framing::kFramed;
  if (message_.version() < 11) return Framing::kUnknown;
  std::size_t chunked = 0;
  std::size_t codings = 0;
  bool ends_chunked = false;
  for (auto field = first; field != last; ++field) {
    std::string_view rest = field->value();
    for (bool more = true; more;) {
      const std::size_t comma = rest.find(',');
      more = comma != std::string_view::npos;
      const std::string_view coding = text::trim_view(rest.substr(0, comma), " \t");
      if (more) rest.remove_prefix(comma + 1);
      if (coding.empty()) continue;  // the list rule allows empty elements
      if (!is_token(coding)) return Framing::kUnknown;
      ++codings;
      ends_chunked = text::iequals(coding, "chunked");
      if (ends_chunked) ++chunked;
    }
  }
  if (!ends_chunked || chunked != 1) return Framing::kUnknown;
  return codings == 1 ? Framing::kFramed : Framing::kUndecoded;
}

// The Host field, after RFC 9112 §3.2: a server MUST answer 400 to an HTTP/1.1 request without
// one, and to any request with more than one Host line or one with an invalid value. A client
// sends an empty Host only when its target URI has no authority; every URI this host serves is
// an http or https one, which has a host that is not empty (RFC 9110 §4.2.1, §4.2.2: a recipient
// MUST reject an http URI with an empty host), so an empty Host is taken for an invalid one, in
// HTTP/1.0 too. An HTTP/1.0 request may leave it out. The target is in origin form (a path), in
// asterisk form for OPTIONS, or in absolute form (RFC 9112 §3.2.2: a server MUST accept it, and
// take the target's authority instead of the Host field, which it MUST ignore once checked): such
// a request goes on as one in origin form, its authority as its Host.
void RequestParser::check_target_and_host(error_code& ec) {
  const auto [first, last] = message_.equal_range(http::field::host);
  const auto hosts = std::distance(first, last);
  if (hosts > 1 || (hosts == 0 && message_.version() >= 11) ||
      (hosts == 1 && !is_authority(first->value()))) {
    ec = http::error::bad_value;
    return;
  }
  const std::string_view target = message_.target();
  if (text::starts_with(target, "/")) return;
  if (target == "*" && message_.method() == http::verb::options) return;
  const std::size_t scheme_end = target.find("://");
  const std::string_view scheme = target.substr(0, scheme_end);
  if (scheme_end == std::string_view::npos ||
      !(text::iequals(scheme, "http") || text::iequals(scheme, "https"))) {
    ec = http::error::bad_target;
    return;
  }
  const std::string_view rest = target.substr(scheme_end + 3);
  const std::size_t path_at = std::min(rest.find('/'), rest.find('?'));
  const std::string authority(rest.substr(0, path_at));
  std::string path(path_at == std::string_view::npos ? "" : rest.substr(path_at));
  if (!is_authority(authority)) {
    ec = http::error::bad_target;
    return;
  }
  if (!text::starts_with(path, "/")) path.insert(0, "/");
  message_.set(http::field::host, authority);
  message_.target(path);
}

void RequestParser::on_header_impl(error_code& ec) {
  switch (framing_by_codings()) {
    case Framing::kUnknown:
      ec = http::error::bad_transfer_encoding;
      return;
    case Framing::kUndecoded:
      ec = undecoded_coding();
      return;
    case Framing::kFramed:
      break;
  }
  try {
    check_target_and_host(ec);
  } catch (const std::length_error&) {
    ec = http::error::header_limit;
  }
  if (ec) return;
  chunk_line_due_ = chunked();
}

void RequestParser::on_body_init_impl(const boost::optional<std::uint64_t>& content_length,
                                      error_code&) {
  if (content_length) message_.body().reserve(static_cast<std::size_t>(*content_length));
}

std::size_t RequestParser::on_body_impl(string_view body, error_code& ec) {
  return append(body, ec);
}

// Called for the last chunk only once its trailer is in, when the request ends.
void RequestParser::on_chunk_header_impl(std::uint64_t, string_view, error_code&) {
  chunk_line_due_ = false;
}

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t remain, string_view body,
                                              error_code& ec) {
  const std::size_t used = append(body, ec);
  if (used == remain) chunk_line_due_ = after_chunk_data_ = true;
  return used;
}

// Beast reads a chunk line only once its CRLF is in, and takes a bare LF for one of its
// characters: a line that cannot end well would hold the connection until the read timeout, and
// one that ends in a bare LF might be read as ended by a server in front. So the line is
// refused as soon as it shows a bare LF or another control character, a first character that is
// no hexadecimal digit, a size past 64 bits, a character after the size that begins no extension,
// or more than kChunkLineBytes; the grammar of the extensions is Beast's to check once the line
// is in. After the last chunk's line comes the trailer, whose fields are Beast's.
bool RequestParser::chunk_line_refused(std::string_view rest) const {
  if (after_chunk_data_) {
    if (!rest.empty() && rest[0] != '\r') return true;
    if (rest.size() >= 2 && rest[1] != '\n') return true;
    rest.remove_prefix(std::min<std::size_t>(2, rest.size()));
  }
  std::size_t at = 0;
  std::size_t significant = 0;
  for (; at < rest.size() && text::hex_value(rest[at]) >= 0; ++at) {
    if (significant > 0 || rest[at] != '0') ++significant;
  }
  if (significant > 16 || (at == 0 && !rest.empty())) return true;
  if (at < rest.size() && std::strchr("; \t\r", rest[at]) == nullptr) return true;
  for (; at < rest.size(); ++at) {
    const auto c = static_cast<unsigned char>(rest[at]);
    if (c == '\r') return at + 1 < rest.size() && rest[at + 1] != '\n';
    if ((c < ' ' && c != '\t') || c == 0x7f || at >= kChunkLineBytes) return true;
  }
  return false;
}

// The budget is charged with what a body holds, as its bytes arrive, never with what its head
// announces: a client that announces a large body and sends little of it holds little. A body
// framed by Content-Length has its room reserved at once, in pages the system gives only as they
// are written (see BodyAllocator), and takes the budget a step at a time ahead of its bytes. A
// chunked body grows as a string does, by doubling, and takes the budget for what the string will
// hold before it grows, so the budget covers the memory and not just the bytes.
std::size_t RequestParser::append(string_view body, error_code& ec) {
  Body::value_type& text = message_.body();
  const std::uint64_t needed = text.size() + body.size();
  std::uint64_t capacity = text.capacity();
  // Ahead of the bytes by at most a step, never beyond the room reserved.
  std::uint64_t charge = std::min(capacity, (needed + kBudgetStep - 1) / kBudgetStep * kBudgetStep);
  if (needed > capacity) {
    const std::uint64_t doubled = std::max<std::uint64_t>(2 * capacity, 4096);
    charge = capacity = std::max(needed, std::min(doubled, body_limit_));
  }
  if (!hold_.grow_to(charge)) {
    ec = budget_exhausted();
    return 0;
  }
  if (capacity > text.capacity()) text.reserve(static_cast<std::size_t>(capacity));
  text.append(body.data(), body.size());
  return body.size();
}

void RequestParser::on_finish_impl(error_code&) {}

}  // namespace qxb::host
