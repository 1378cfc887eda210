#include "host/request_parser.h"

#include <sys/mman.h>

#include <algorithm>
#include <cctype>
#include <new>
#include <stdexcept>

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

RequestParser::RequestParser(BodyBudget& budget, std::uint32_t header_bytes,
                             std::uint64_t body_bytes)
    : hold_(&budget), header_limit_(header_bytes), body_limit_(body_bytes) {
  header_limit(header_bytes);
  body_limit(body_bytes);
}

void RequestParser::on_request_impl(http::verb method, string_view method_str, string_view target,
                                    int version, error_code& ec) {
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

void RequestParser::on_field_impl(http::field name, string_view name_string, string_view value,
                                  error_code& ec) {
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
}

void RequestParser::on_body_init_impl(const boost::optional<std::uint64_t>& content_length,
                                      error_code&) {
  if (content_length) message_.body().reserve(static_cast<std::size_t>(*content_length));
}

std::size_t RequestParser::on_body_impl(string_view body, error_code& ec) {
  return append(body, ec);
}

void RequestParser::on_chunk_header_impl(std::uint64_t, string_view, error_code&) {}

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec) {
  return append(body, ec);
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
