// The HTTP request parser of the host: Beast's parser callbacks filling a request with a string
// body (one buffer, read into once and handed to the module as it is), with the limits a hostile
// client must not get past (header and trailer size, body size, the process-wide budget for bodies
// held in memory) reported as error codes, never thrown.
#ifndef QXB_HOST_REQUEST_PARSER_H
#define QXB_HOST_REQUEST_PARSER_H

#include <atomic>
#include <boost/beast/http.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qxb::host {

// Whether `text` is an HTTP token (a field name, a transfer coding): one or more letters, digits
// and !#$%&'*+-.^_`|~.
bool is_token(std::string_view text);

// Bodies of at least this many bytes get pages of their own from the system.
inline constexpr std::size_t kMappedBodyBytes = 128 * 1024;
// The steps in which a body framed by Content-Length takes the body budget as its bytes arrive.
inline constexpr std::uint64_t kBudgetStep = 64 * 1024;

// Maps `bytes` of fresh pages; throws std::bad_alloc when the system refuses.
void* map_body_pages(std::size_t bytes);
// Gives pages of map_body_pages back to the system.
void unmap_body_pages(void* pages, std::size_t bytes) noexcept;

// The allocator of request bodies. A large body lives in pages of its own, given back to the
// system the moment the request ends: in the allocator's arenas a burst of uploads would leave
// their memory held by the process long after it. Smaller bodies come from the usual heap.
template <typename T>
struct BodyAllocator {
  using value_type = T;

  BodyAllocator() = default;
  template <typename U>
  BodyAllocator(const BodyAllocator<U>&) noexcept {}

  T* allocate(std::size_t count) {
    if (count * sizeof(T) < kMappedBodyBytes) return std::allocator<T>().allocate(count);
    return static_cast<T*>(map_body_pages(count * sizeof(T)));
  }
  void deallocate(T* data, std::size_t count) noexcept {
    if (count * sizeof(T) < kMappedBodyBytes) return std::allocator<T>().deallocate(data, count);
    unmap_body_pages(data, count * sizeof(T));
  }

  template <typename U>
  friend bool operator==(const BodyAllocator&, const BodyAllocator<U>&) {
    return true;
  }
};

using Body =
    boost::beast::http::basic_string_body<char, std::char_traits<char>, BodyAllocator<char>>;
using Request = boost::beast::http::request<Body>;

// The bytes of request bodies the host may hold in memory at once, over all connections.
// Thread-safe.
class BodyBudget {
 public:
  explicit BodyBudget(std::uint64_t limit) : limit_(limit) {}
  // Takes `bytes` from the budget; false, taking nothing, when they do not fit.
  bool take(std::uint64_t bytes);
  void give_back(std::uint64_t bytes);
  std::uint64_t used() const { return used_.load(); }

 private:
  const std::uint64_t limit_;
  std::atomic<std::uint64_t> used_{0};
};

// What one request holds of the budget; given back when destroyed. Movable, one owner.
class BudgetHold {
 public:
  BudgetHold() = default;
  explicit BudgetHold(BodyBudget* budget) : budget_(budget) {}
  BudgetHold(BudgetHold&& other) noexcept;
  BudgetHold& operator=(BudgetHold&& other) noexcept;
  ~BudgetHold() { release(); }

  // Grows the hold to `bytes`; false when the budget cannot cover the growth (the hold stays).
  bool grow_to(std::uint64_t bytes);
  void release();

 private:
  BodyBudget* budget_ = nullptr;
  std::uint64_t held_ = 0;
};

// The error a parse ends with when the body budget cannot cover the body's next step (answered
// 503).
boost::system::error_code budget_exhausted();

// The error a parse ends with when the body is framed by chunked after a transfer coding the host
// does not decode (answered 501).
boost::system::error_code undecoded_coding();

// The error a parse ends with when the request line alone is longer than the header limit
// (answered 414, RFC 9112 §3; a header too long otherwise is answered 431).
boost::system::error_code request_line_too_long();

// Whether `text` is a Host field's value, or the authority of an absolute-form target, as this
// host takes it: uri-host [ ":" port ] with a host that is not empty and no user information.
bool is_authority(std::string_view text);

// One request per parser, as Beast's own request parser, except that trailer fields are counted
// against the header limit and dropped (they may not override what the header said), that a
// field Beast cannot store ends the parse with an error instead of an exception, and that a
// Transfer-Encoding other than a list of codings with a single chunked at its end ends it with
// bad_transfer_encoding, and such a list with another coding before the chunked with
// undecoded_coding. Besides, a folded field line (obs-fold) ends it with bad_value, a request
// without exactly one valid Host where one is due with bad_value, a target in no form this host
// serves with bad_target, and a chunk line that cannot end well with bad_chunk as soon as it
// shows. A request in absolute form is handed on in origin form, its authority as its Host. A
// request line longer than the header limit ends it with request_line_too_long, and a request of
// HTTP/1.2 to 1.9 is read as one of HTTP/1.1 (RFC 9110 §2.5: a later minor version is taken for
// the highest one the recipient speaks).
class RequestParser : public boost::beast::http::basic_parser<true> {
 public:
  // `budget` must outlive the parser and the hold taken from it.
  RequestParser(BodyBudget& budget, std::uint32_t header_limit, std::uint64_t body_limit);

  // Beast's put, which it hides so that every call goes through here: it notes where the bytes
  // are, by which a field tells whether Beast unfolded it, and checks the chunk line Beast waits
  // on as its bytes come.
  std::size_t put(boost::asio::const_buffer bytes, boost::system::error_code& ec);

  Request& get() { return message_; }
  // Moves the request out, with the part of the budget its body holds.
  Request release() { return std::move(message_); }
  BudgetHold take_hold() { return std::move(hold_); }

 private:
  using error_code = boost::system::error_code;
  using string_view = boost::beast::string_view;

  void on_request_impl(boost::beast::http::verb method, string_view method_str, string_view target,
                       int version, error_code& ec) override;
  void on_response_impl(int, string_view, int, error_code& ec) override;
  void on_field_impl(boost::beast::http::field name, string_view name_string, string_view value,
                     error_code& ec) override;
  void on_header_impl(error_code& ec) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>& content_length,
                         error_code& ec) override;
  std::size_t on_body_impl(string_view body, error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t size, string_view extensions, error_code& ec) override;
  std::size_t on_chunk_body_impl(std::uint64_t remain, string_view body, error_code& ec) override;
  void on_finish_impl(error_code& ec) override;

  // How the Transfer-Encoding frames the body: by Content-Length or chunked alone, by chunked
  // after codings the host does not decode, or in no way the host can tell.
  enum class Framing { kFramed, kUndecoded, kUnknown };

  std::size_t append(string_view body, error_code& ec);
  Framing framing_by_codings() const;
  bool folded(string_view name, string_view value) const;
  void check_target_and_host(error_code& ec);
  bool chunk_line_refused(std::string_view rest) const;
  std::size_t put_start(boost::asio::const_buffer bytes, error_code& ec);

  Request message_;
  BudgetHold hold_;
  const std::uint32_t header_limit_;
  const std::uint64_t body_limit_;
  std::uint64_t trailer_bytes_ = 0;
  // The bytes of the put in progress.
  boost::asio::const_buffer input_;
  // Whether the bytes Beast left unread begin with a chunk line, after the CRLF that ends the
  // data of the chunk before it when after_chunk_data_.
  bool chunk_line_due_ = false;
  bool after_chunk_data_ = false;
  bool start_line_read_ = false;
};

}  // namespace qxb::host

#endif
