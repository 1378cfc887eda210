// The verdict on a failure: what a request that ended in an exception is answered, decided once,
// by the failure's cause, never by the catch that meets it.
//
// Three causes:
// - the data refused: the database or the rules refused what the client sent (a constraint, a
//   duplicate key, a value too long, a conversion of the client's value, a message of a trigger
//   or a rule). A catch that turns a failure into the answer's message (the apply, the uploads,
//   the change log, the request road, the e-mail step) answers it 400 with that message, as
//   before; anything else that is neither busy nor a failure of the server goes the same way
//   there, and is answered 500 by the exception middleware elsewhere.
// - the database busy: another transaction or request holds what the write needs (a lock
//   conflict, a lock time-out, the worker's turn, the lock row), or the pool or the database's
//   share of the workers is full. Answered 503 with Retry-After: the same request may succeed
//   once the holder is done.
// - the server failed: the link lost or cut, the server or database shut down, its I/O or disk,
//   a login it refused, a right or an object of the installation missing, a commit whose outcome
//   is unknown. Answered 500 with the driver's text, which names what happened.
//
// Stateless and thread-safe.
#ifndef QXB_FRAMEWORK_RESPONSE_VERDICT_H
#define QXB_FRAMEWORK_RESPONSE_VERDICT_H

#include <cstdio>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "platform/web/app.h"
#include "platform/web/http.h"

namespace qxb {

enum class FailureCause {
  kDataRefused,
  kBusy,
  kServerFailed,
  // None of the above: a fault of the request's handling (a missing key, a value of the wrong
  // type), a refusal that the catch meeting it turns into its message.
  kOther,
};

// The cause of `error`, from the engine's status codes (every one, not only the first) and the
// exception's type. A framework exception (web::HttpException) of status 503 is the database
// or a dependency busy; any other framework exception is kOther (its status is its own).
FailureCause CauseOf(const std::exception& error);

// For a catch that makes a failure the answer's message: called while `error` is being handled,
// it rethrows it unless it is a refusal (kDataRefused or kOther), so that a busy database and a
// failing server reach the exception middleware as what they are. Returns when the catch is to
// add the message.
void ThrowUnlessRefusal(const std::exception& error);

// Seconds a client is told to wait before trying a busy request again (Retry-After).
constexpr int kRetryAfterSeconds = 1;

// The status of an answer to `error` at the exception middleware: a framework exception's own
// status; 503 for the database busy; 500 for a failure of the server; otherwise `status_so_far`
// when it is already 400 or more, else 500.
int StatusOf(const std::exception& error, int status_so_far);

// The exception middleware's answerer: sets `response`'s status from StatusOf and, on a 503,
// the Retry-After header (SetRetryAfter). The body is the middleware's own ({"error": text}).
void AnswerFailure(const std::exception& error, web::Response& response);

// Sets Retry-After on an answer of the database or a dependency busy.
void SetRetryAfter(web::Response& response);

// A better name for a failure than its text, or nullopt: the missing object of the portal's own
// that it names, for example.
using FailureSentence = std::function<std::optional<std::string>(const std::exception&)>;

// Names each answer of status 500 or more once on `out` (the web server's standard error), when
// the chain after it has run: "qxb: METHOD PATH failed: CAUSE (answered STATUS)". CAUSE is
// `sentence`'s text followed by the exception's when it gives one, else the exception's text (the
// exception middleware keeps it on the response), else the answer's {"error"} text. Installed
// outside the exception middleware; `sentence`, when given, must be thread-safe.
web::Middleware ReportFailures(std::FILE* out, FailureSentence sentence = nullptr);

// Names on standard error a log file that could not be written, with the line it lost: a full
// disk under logs/ never refuses or loses a request.
void ReportUnwrittenLog(const std::string& path, const std::string& why, const std::string& line);

}  // namespace qxb

#endif  // QXB_FRAMEWORK_RESPONSE_VERDICT_H
