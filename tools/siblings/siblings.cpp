/*
 * Serves three HTTP resources. A GET admits bearer tokens from an in-memory set or a tokens file,
 * a GET issues a random anonymous cookie, and a POST stores a JSON mail for a holder of such a
 * cookie. Start binds the acceptor and runs the context on its own thread. Accept makes a Session
 * per connection, which hands each request to Answer. Answer records the call, applies any
 * behaviour set for the resource (forced status, stall, endless body, delay) and otherwise calls
 * the resource's handler. State shared with callers' threads sits under state_mutex_.
 */
#include "tools/siblings/siblings.h"

#include <stdlib.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace qxb::siblings {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using HttpRequest = bhttp::request<bhttp::string_body>;
using HttpResponse = bhttp::response<bhttp::string_body>;

constexpr const char* kAnonymousCookie = "anonymous";

std::string lower(std::string text) {
  // Casts to unsigned char first, since std::tolower takes only values of unsigned char or EOF.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes '+' as a space and '%' with two hex digits as one byte. A '%' without two hex digits
// after it is kept as it is, so 'a%2' stays 'a%2' while 'a%41' becomes 'aA'.
std::string url_decode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

struct Target {
  std::string path;
  std::map<std::string, std::string> query;
};

// Splits at the first '?' into the decoded path and pairs separated by '&'. Empty pairs are
// skipped, a pair without '=' maps to an empty string, and a repeated name keeps its last value:
// 'a=1&&b&a=2' gives a=2 and b=''.
Target parse_target(const std::string& target) {
  Target parsed;
  const auto mark = target.find('?');
  parsed.path = url_decode(target.substr(0, mark));
  if (mark == std::string::npos) return parsed;
  std::string rest = target.substr(mark + 1);
  size_t start = 0;
  while (start <= rest.size()) {
    // Past the last '&', find returns npos and the pair ends at the text's end. start then exceeds
    // rest.size() and the loop stops.
    const auto end = std::min(rest.find('&', start), rest.size());
    const std::string pair = rest.substr(start, end - start);
    const auto eq = pair.find('=');
    if (!pair.empty()) {
      parsed.query[url_decode(pair.substr(0, eq))] =
          eq == std::string::npos ? std::string() : url_decode(pair.substr(eq + 1));
    }
    start = end + 1;
  }
  return parsed;
}

// The value of cookie `name` in a Cookie header, or "" when absent.
std::string cookie_value(const std::string& header, const std::string& name) {
  size_t start = 0;
  while (start < header.size()) {
    auto end = header.find(';', start);
    if (end == std::string::npos) end = header.size();
    std::string pair = header.substr(start, end - start);
    pair.erase(0, pair.find_first_not_of(' '));
    const auto eq = pair.find('=');
    if (eq != std::string::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
    start = end + 1;
  }
  return {};
}

// An absent member becomes JSON null and a member without a value an empty string, so the record
// tells the two apart.
Json query_member(const Target& target, const std::string& name) {
  const auto it = target.query.find(name);
  return it == target.query.end() ? Json() : Json(it->second);
}

std::string header_text(const HttpRequest& request, const char* name) {
  const auto it = request.find(name);
  return it == request.end() ? std::string() : std::string(it->value());
}

// Writes two lowercase hex digits per random byte, so 16 bytes make 32 characters. The generator
// is seeded once per thread.
std::string random_hex(size_t bytes) {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes; ++i) {
    const auto value = static_cast<unsigned>(generator() & 0xff);
    out += digits[value >> 4];
    out += digits[value & 0xf];
  }
  return out;
}

// Encodes unpadded base64url. Bytes are pushed into a bit buffer and six-bit groups are taken from
// its top. Leftover bits are shifted up into one last character, so 2 bytes (16 bits) give two
// full characters plus a third from the remaining 4 bits.
std::string base64url(const std::string& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += alphabet[(buffer >> bits) & 0x3f];
    }
  }
  if (bits > 0) out += alphabet[(buffer << (6 - bits)) & 0x3f];
  return out;
}

// An empty path turns writing off. Each call opens the file for appending and adds one JSON value
// per line.
void append_line(const std::string& path, const Json& line) {
  if (path.empty()) return;
  std::ofstream out(path, std::ios::app | std::ios::binary);
  out << line.dump() << '\n';
}

// What a request gets: an answer, or nothing until the stall time has passed.
struct Outcome {
  HttpResponse response;
  // A stall sends no answer, and the session shuts the connection after the stall time. An endless
  // outcome writes only the header of a chunked body that never ends. The delay applies to a
  // normal answer before it is written.
  bool stall = false;
  bool endless = false;
  std::chrono::milliseconds delay{0};
};

// Content-Type is set only when there is a body. Keep-alive follows the request, and
// prepare_payload sets the length headers from the body.
HttpResponse make_response(const HttpRequest& request, int status, const std::string& body,
                           const std::string& content_type) {
  HttpResponse response{static_cast<bhttp::status>(status), request.version()};
  response.set(bhttp::field::server, "qxb-siblings");
  if (!body.empty()) response.set(bhttp::field::content_type, content_type);
  response.body() = body;
  response.keep_alive(request.keep_alive());
  response.prepare_payload();
  return response;
}

HttpResponse json_response(const HttpRequest& request, int status, const Json& body) {
  return make_response(request, status, body.dump(), "application/json");
}

}  // namespace

class SiblingServices::Impl {
 public:
  explicit Impl(Options options) : options_(std::move(options)) {}

  // Does nothing when already running. Each step runs only if the one before succeeded. On failure
  // the acceptor and context are dropped, so a later Start can try again.
  void Start() {
    std::lock_guard lock(run_mutex_);
    if (thread_.joinable()) return;
    io_ = std::make_unique<asio::io_context>();
    acceptor_ = std::make_unique<tcp::acceptor>(*io_);
    const tcp::endpoint endpoint{asio::ip::make_address(options_.bind), options_.port};
    beast::error_code ec;
    acceptor_->open(endpoint.protocol(), ec);
    if (!ec) acceptor_->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_->bind(endpoint, ec);
    if (!ec) acceptor_->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      acceptor_.reset();
      io_.reset();
      throw std::runtime_error("cannot listen on " + options_.bind + ":" +
                               std::to_string(options_.port) + ": " + ec.message());
    }
    // The port actually bound: with option port 0 the system picks one, and base_url() reports it.
    port_ = acceptor_->local_endpoint().port();
    // The first accept is queued before the thread starts, since run() returns at once on a
    // context with no work.
    Accept();
    thread_ = std::thread([this] { io_->run(); });
  }

  void Stop() {
    std::lock_guard lock(run_mutex_);
    if (!thread_.joinable()) return;
    io_->stop();
    // Waits for the thread to leave run() before the acceptor and context it uses are destroyed.
    thread_.join();
    acceptor_.reset();
    io_.reset();  // destroys the sessions still waiting in it
  }

  unsigned short port() const { return port_; }
  const Options& options() const { return options_; }

  void Admit(const std::string& token) {
    std::lock_guard lock(state_mutex_);
    admitted_.insert(token);
  }

  void SetBehaviour(const std::string& resource, Behaviour behaviour) {
    std::lock_guard lock(state_mutex_);
    behaviours_[resource] = std::move(behaviour);
  }

  void ResetBehaviours() {
    std::lock_guard lock(state_mutex_);
    behaviours_.clear();
  }

  // The order of checks sets precedence. An unknown route answers 404 and is not recorded. Every
  // routed call is recorded even when a behaviour overrides it. A stall beats an endless answer,
  // which beats a forced status. A forced status skips both the handler and the delay. An endless
  // answer uses the forced status if one is set, else 200.
  Outcome Answer(const HttpRequest& request) {
    const Target target = parse_target(std::string(request.target()));
    const auto resource = ResourceOf(request.method(), target.path);
    if (resource.empty()) {
      return {json_response(request, 404, {{"error", "Not Found"}})};
    }
    Record(resource, request, target);
    const Behaviour behaviour = BehaviourOf(resource);
    if (behaviour.stall) return {HttpResponse{}, true};
    if (behaviour.endless) {
      const int status = behaviour.status != 0 ? behaviour.status : 200;
      return {make_response(request, status, "", behaviour.content_type), false, true};
    }
    if (behaviour.status != 0) {
      return {make_response(request, behaviour.status, behaviour.body, behaviour.content_type)};
    }
    if (resource == kAuthorize) return {Authorize(request), false, false, behaviour.delay};
    if (resource == kAnonymous) return {Anonymous(request), false, false, behaviour.delay};
    return {Emails(request), false, false, behaviour.delay};
  }

 private:
  class Session;

  // Trailing slashes are ignored, so '/api/auth/authorize/' matches, but the method must match
  // too: a POST to authorize gets 404.
  static std::string ResourceOf(bhttp::verb method, const std::string& path) {
    std::string trimmed = path;
    while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
    if (method == bhttp::verb::get && trimmed == "/api/auth/authorize") return kAuthorize;
    if (method == bhttp::verb::get && trimmed == "/api/auth/anonymous") return kAnonymous;
    if (method == bhttp::verb::post && trimmed == "/api/notification/emails") return kEmails;
    return {};
  }

  // Compares the first seven characters without case, so 'bearer x' gives 'x'. A shorter header or
  // another scheme gives an empty token.
  static std::string TokenOf(const HttpRequest& request) {
    const std::string authorization = header_text(request, "Authorization");
    if (lower(authorization.substr(0, 7)) != "bearer ") return {};
    return authorization.substr(7);
  }

  // Only authorize and anonymous calls are recorded. The emails resource returns before writing,
  // and its bodies go to the mail file instead.
  void Record(const std::string& resource, const HttpRequest& request, const Target& target) {
    Json line{{"resource", resource}};
    if (resource == kAuthorize) {
      line["validar-chave"] = query_member(target, "validar-chave");
      line["id-system"] = query_member(target, "id-system");
      line["origin"] = header_text(request, "origin");
      line["method"] = header_text(request, "method");
      line["authorization"] = header_text(request, "Authorization");
      line["token"] = TokenOf(request);
    } else if (resource == kAnonymous) {
      line["unsecure"] = query_member(target, "unsecure");
    } else {
      return;
    }
    std::lock_guard lock(state_mutex_);
    append_line(options_.record_file, line);
  }

  Behaviour BehaviourOf(const std::string& resource) {
    std::lock_guard lock(state_mutex_);
    const auto it = behaviours_.find(resource);
    return it == behaviours_.end() ? Behaviour{} : it->second;
  }

  // An empty token is never admitted. Otherwise the admitted set is checked first, then the tokens
  // file is read again with trailing carriage returns and spaces trimmed from each line. A missing
  // file admits nothing more.
  bool IsAdmitted(const std::string& token) {
    if (token.empty()) return false;
    std::lock_guard lock(state_mutex_);
    if (admitted_.count(token) != 0) return true;
    std::ifstream in(options_.tokens_file);
    for (std::string line; std::getline(in, line);) {
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
      if (line == token) return true;
    }
    return false;
  }

  HttpResponse Authorize(const HttpRequest& request) {
    if (IsAdmitted(TokenOf(request))) return make_response(request, 204, "", "");
    return json_response(request, 401, {{"error", "Token inválido ou expirado"}});
  }

  // Each call issues and remembers a new 32-character value, and every value issued so far stays
  // accepted.
  HttpResponse Anonymous(const HttpRequest& request) {
    const std::string value = random_hex(16);
    {
      std::lock_guard lock(state_mutex_);
      anonymous_.insert(value);
    }
    HttpResponse response = make_response(request, 204, "", "");
    response.set(bhttp::field::set_cookie,
                 std::string(kAnonymousCookie) + "=" + value + "; Path=/; HttpOnly");
    return response;
  }

  // A missing cookie yields an empty value, which is never issued, so it is refused. The body is
  // parsed with exceptions off. Anything that is not a JSON object, including a valid array,
  // answers 400 and is not stored. Ids count from 1 and advance only on stored mails.
  HttpResponse Emails(const HttpRequest& request) {
    const std::string cookie = cookie_value(header_text(request, "Cookie"), kAnonymousCookie);
    std::lock_guard lock(state_mutex_);
    if (anonymous_.count(cookie) == 0) {
      return json_response(request, 401, {{"error", "Acesso anônimo não obtido"}});
    }
    const Json mail = Json::parse(request.body(), nullptr, false);
    if (!mail.is_object()) return json_response(request, 400, {{"error", "JSON inválido"}});
    append_line(options_.mails_file, mail);
    return json_response(request, 201, {{"id_eml", ++last_mail_id_}});
  }

  void Accept();

  Options options_;
  std::mutex run_mutex_;
  std::unique_ptr<asio::io_context> io_;
  std::unique_ptr<tcp::acceptor> acceptor_;
  std::thread thread_;
  // Atomic because port() may be read from other threads while Start writes it.
  std::atomic<unsigned short> port_{0};

  // Guards the token and cookie sets, the behaviours, the mail counter and the file appends
  // against calls from callers' threads.
  std::mutex state_mutex_;
  std::set<std::string> admitted_;
  std::set<std::string> anonymous_;
  std::map<std::string, Behaviour> behaviours_;
  int64_t last_mail_id_ = 0;
};

// One connection: read a request, answer it (or stall), and read the next while the client keeps
// the connection alive.
class SiblingServices::Impl::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Impl& owner)
      : socket_(std::move(socket)), timer_(socket_.get_executor()), owner_(owner) {}

  // Clears the previous request before the next read. buffer_ is kept, since it may already hold
  // bytes of that next request.
  void Read() {
    request_ = {};
    bhttp::async_read(socket_, buffer_, request_,
                      [self = shared_from_this()](beast::error_code ec, size_t) {
                        // On an error, including the client closing, nothing is queued. The last
                        // shared_ptr then goes away and the socket closes.
                        if (!ec) self->Respond();
                      });
  }

 private:
  void Respond() {
    Outcome outcome = owner_.Answer(request_);
    if (outcome.stall) {
      timer_.expires_after(owner_.options().stall_time);
      // Nothing is written. When the timer fires, both directions are shut down. A wait still
      // pending when Stop destroys the context is discarded without running.
      timer_.async_wait([self = shared_from_this()](beast::error_code) {
        beast::error_code ignored;
        self->socket_.shutdown(tcp::socket::shutdown_both, ignored);
      });
      return;
    }
    response_ = std::move(outcome.response);
    if (outcome.endless) {
      StartEndless();
      return;
    }
    if (outcome.delay.count() > 0) {
      timer_.expires_after(outcome.delay);
      timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (!ec) self->Write();
      });
      return;
    }
    Write();
  }

  void Write() {
    bhttp::async_write(socket_, response_,
                       [self = shared_from_this()](beast::error_code ec, size_t) {
                         // Without keep-alive nothing more is queued, and the session ends with
                         // this handler.
                         if (!ec && self->response_.keep_alive()) self->Read();
                       });
  }

  // Only the header goes through the serializer, kept in a member because it must outlive the
  // write. The body chunks are then written straight to the socket.
  void StartEndless() {
    response_.chunked(true);
    response_.set(bhttp::field::content_type, "application/json");
    serializer_ = std::make_unique<bhttp::response_serializer<bhttp::string_body>>(response_);
    bhttp::async_write_header(socket_, *serializer_,
                              [self = shared_from_this()](beast::error_code ec, size_t) {
                                if (!ec) self->WriteChunk();
                              });
  }
  // 64 KiB chunks, the next one once the client has taken the last, until it goes away.
  void WriteChunk() {
    // Each chunk is a size line in hex (0x10000 = 65536), that many spaces and the closing CRLF.
    // No final zero-size chunk is ever sent.
    static const std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
    asio::async_write(socket_, asio::buffer(chunk),
                      [self = shared_from_this()](beast::error_code ec, size_t) {
                        if (!ec) self->WriteChunk();
                      });
  }

  tcp::socket socket_;
  asio::steady_timer timer_;
  Impl& owner_;
  std::unique_ptr<bhttp::response_serializer<bhttp::string_body>> serializer_;
  beast::flat_buffer buffer_;
  HttpRequest request_;
  HttpResponse response_;
};

void SiblingServices::Impl::Accept() {
  // An accept error, as when the context is stopped, ends the loop. Otherwise the session keeps
  // itself alive through its own handlers, and the next accept is queued.
  acceptor_->async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec) return;
    socket.set_option(tcp::no_delay(true), ec);
    std::make_shared<Session>(std::move(socket), *this)->Read();
    Accept();
  });
}

SiblingServices::SiblingServices(Options options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

// Stops the thread while Impl still exists, so no handler runs on a destroyed Impl.
SiblingServices::~SiblingServices() { impl_->Stop(); }

void SiblingServices::Start() { impl_->Start(); }
void SiblingServices::Stop() { impl_->Stop(); }
unsigned short SiblingServices::port() const { return impl_->port(); }

std::string SiblingServices::base_url() const {
  // The port is the bound one once Start has run, and 0 before it.
  return "http://" + impl_->options().bind + ":" + std::to_string(impl_->port()) + "/";
}

void SiblingServices::Admit(const std::string& token) { impl_->Admit(token); }

void SiblingServices::SetBehaviour(const std::string& resource, Behaviour behaviour) {
  impl_->SetBehaviour(resource, std::move(behaviour));
}

void SiblingServices::ResetBehaviours() { impl_->ResetBehaviours(); }

// The header and payload are the base64url of their JSON text. The third part is the base64url of
// 64 random hex characters, not computed from the others, so every call gives a different token.
std::string MakeToken(const Json& payload) {
  const Json header{{"alg", "HS256"}, {"typ", "JWT"}};
  return base64url(header.dump()) + "." + base64url(payload.dump()) + "." +
         base64url(random_hex(32));
}

// Empty lines are skipped; each other line is parsed as one JSON value.
std::vector<Json> ReadJsonLines(const std::string& path) {
  std::vector<Json> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(Json::parse(line));
  }
  return lines;
}

// Creates a unique folder under /tmp from the prefix, points the three files into it, sets a
// five-second stall and starts the services. If Start fails, the folder is removed before the
// error passes on.
ScratchServices::ScratchServices(const std::string& prefix) {
  std::string pattern = "/tmp/" + prefix + "-XXXXXX";
  if (!mkdtemp(pattern.data()))
    throw std::runtime_error("Cannot create a folder for the services: " +
                             std::string(std::strerror(errno)));
  dir_ = pattern;
  Options options;
  options.tokens_file = dir_ / "tokens.txt";
  options.record_file = dir_ / "calls.jsonl";
  options.mails_file = dir_ / "mails.jsonl";
  options.stall_time = std::chrono::seconds(5);
  services_ = std::make_unique<SiblingServices>(options);
  try {
    services_->Start();
  } catch (...) {
    std::filesystem::remove_all(dir_);
    throw;
  }
}

ScratchServices::~ScratchServices() {
  // The services stop before their folder is removed. Removal errors are ignored.
  services_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

}  // namespace qxb::siblings
