// A small stand-in for the product family's authentication and notification services, for tests
// and the demo. It answers only what this module asks of them:
//   GET  api/auth/authorize         204 for an admitted bearer token, 401 with a JSON error else
//   GET  api/auth/anonymous         204 and an "anonymous" cookie
//   POST api/notification/emails    201 {"id_eml": n} when the anonymous cookie came along
// Each authorize and anonymous call is appended to the recording file and each accepted mail to
// the mails file, one JSON object per line. Any resource can be told to answer another status, to
// stall (hold the request unanswered) or to answer without end, for failure tests.
//
// The server runs on one thread of its own; every public method is thread-safe.
#ifndef QXB_TOOLS_SIBLINGS_SIBLINGS_H
#define QXB_TOOLS_SIBLINGS_SIBLINGS_H

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qxb::siblings {

using Json = nlohmann::ordered_json;

// The resources the stand-in serves, as named in SetBehaviour.
inline constexpr const char* kAuthorize = "authorize";
inline constexpr const char* kAnonymous = "anonymous";
inline constexpr const char* kEmails = "emails";

// How a resource answers. status 0 keeps its normal behaviour; any other status is answered with
// `body` and `content_type` instead. `stall` holds every request until the stall time has passed
// and then drops the connection without an answer. `endless` answers `status` (200 when 0) with
// a chunked body of spaces that never ends, for as long as the client reads it. `delay` holds
// the answer back that long once the request has been served (a mail is recorded at once).
struct Behaviour {
  int status = 0;
  std::string body;
  std::string content_type = "application/json";
  bool stall = false;
  bool endless = false;
  std::chrono::milliseconds delay{0};
};

struct Options {
  std::string bind = "127.0.0.1";
  unsigned short port = 0;  // 0: an ephemeral port, see SiblingServices::port()
  std::string tokens_file;  // admitted tokens, one a line; re-read on every authorize call
  std::string record_file;  // JSON lines of the authorize and anonymous calls; "" keeps none
  std::string mails_file;   // JSON lines of the accepted mails; "" keeps none
  std::chrono::milliseconds stall_time{std::chrono::seconds(60)};
};

class SiblingServices {
 public:
  explicit SiblingServices(Options options);
  // Stops the server when it runs.
  ~SiblingServices();
  SiblingServices(const SiblingServices&) = delete;
  SiblingServices& operator=(const SiblingServices&) = delete;

  // Binds and starts serving on a thread of its own. Throws std::runtime_error when the address
  // cannot be bound; calling it on a running server does nothing.
  void Start();
  // Closes the listener and every open connection, stalled ones included, and joins the thread.
  void Stop();

  // The bound port (valid after Start) and "http://bind:port/".
  unsigned short port() const;
  std::string base_url() const;

  // Admits `token` besides those of the tokens file.
  void Admit(const std::string& token);
  // Sets how `resource` (kAuthorize, kAnonymous, kEmails) answers from now on.
  void SetBehaviour(const std::string& resource, Behaviour behaviour);
  // Every resource back to its normal behaviour.
  void ResetBehaviours();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// A token of three Base64URL parts (no padding) whose middle part is `payload`; the last part is
// random, so every call gives another token.
std::string MakeToken(const Json& payload);

// The JSON objects of a JSON-lines file, in file order; an absent file gives none. Throws
// nlohmann::json::parse_error on a line that is not JSON.
std::vector<Json> ReadJsonLines(const std::string& path);

// For tests: the services started on an ephemeral port, with their files in a fresh folder
// /tmp/<prefix>-XXXXXX ("tokens.txt", "calls.jsonl", "mails.jsonl") and a stall time of five
// seconds; stopping them removes the folder.
class ScratchServices {
 public:
  explicit ScratchServices(const std::string& prefix);
  ~ScratchServices();
  ScratchServices(const ScratchServices&) = delete;
  ScratchServices& operator=(const ScratchServices&) = delete;

  SiblingServices* operator->() const { return services_.get(); }
  const std::filesystem::path& dir() const { return dir_; }
  // The recorded authorize and anonymous calls, and the accepted mails.
  std::vector<Json> Calls() const { return ReadJsonLines(dir_ / "calls.jsonl"); }
  std::vector<Json> Mails() const { return ReadJsonLines(dir_ / "mails.jsonl"); }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<SiblingServices> services_;
};

}  // namespace qxb::siblings

#endif
