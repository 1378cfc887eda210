// The one exception type of the data layer.
#ifndef QXB_PLATFORM_DB_ERROR_H
#define QXB_PLATFORM_DB_ERROR_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qxb::db {

// A database or data-layer failure. what() is the driver's own text for database errors (the
// engine's message lines joined by line feeds) and a plain sentence for the layer's own checks;
// code() is the engine's first error code (isc_...), 0 for the layer's own errors; codes() every
// error code of the engine's status in order, the first included (empty for the layer's own);
// concurrent_transaction() the number of the other transaction that a conflict names
// ("concurrent transaction number is N"), 0 when it names none; arguments() the text arguments of
// the engine's status, which name the objects its message lines quote.
class DbError : public std::runtime_error {
 public:
  // A text argument of the status and the error it belongs to (an index into codes()).
  struct Argument {
    size_t error;
    std::string text;
  };

  explicit DbError(const std::string& message, long code = 0)
      : std::runtime_error(message), code_(code) {
    if (code != 0) codes_.push_back(code);
  }
  // `codes` as the engine gave them; code() is their first (0 when there is none).
  DbError(const std::string& message, std::vector<long> codes, int64_t concurrent_transaction = 0,
          std::vector<Argument> arguments = {})
      : std::runtime_error(message),
        code_(codes.empty() ? 0 : codes.front()),
        codes_(std::move(codes)),
        arguments_(std::move(arguments)),
        concurrent_transaction_(concurrent_transaction) {}
  long code() const { return code_; }
  const std::vector<long>& codes() const { return codes_; }
  const std::vector<Argument>& arguments() const { return arguments_; }
  // The text arguments of the first error `code` of the status and of the errors after it, in
  // order ("Table unknown" is followed by an error whose one argument is the table's name);
  // empty when the status holds no `code`.
  std::vector<std::string> arguments_from(long code) const {
    std::vector<std::string> found;
    size_t first = 0;
    while (first < codes_.size() && codes_[first] != code) ++first;
    for (const Argument& argument : arguments_)
      if (argument.error >= first && first < codes_.size()) found.push_back(argument.text);
    return found;
  }
  int64_t concurrent_transaction() const { return concurrent_transaction_; }

 private:
  long code_;
  std::vector<long> codes_;
  std::vector<Argument> arguments_;
  int64_t concurrent_transaction_ = 0;
};

// The code of the error of a call that the server did not answer within its bound (the engine's
// isc_cancelled): such a call is not tried again on a fresh link.
constexpr long kCallCut = 335544794;

// The code of a login that the server refused (the engine's isc_login: "Your user name and
// password are not defined"): a wrong password, or a user the server does not have.
constexpr long kLoginRefused = 335544472;

// Codes of the engine's errors that name a missing object, each followed by the object's name
// among the status's text arguments (DbError::arguments_from): a table and a column a statement
// names ("Table unknown", "Column unknown"), a sequence ("generator X is not defined"), and the
// rights of the attachment's user (its arguments: the access, the kind of object, its name).
constexpr long kTableUnknown = 335544580;
constexpr long kColumnUnknown = 335544578;
constexpr long kSequenceUnknown = 335544463;
constexpr long kNoPermission = 335544352;

// A commit whose link was lost or cut after it was sent: the server may have committed it, or
// may still commit it once it reads the request, so the layer never runs it again (retry.h).
// what() is the driver's text and a line saying so; code() that of the loss (kCallCut when the
// bound cut it).
class CommitOutcomeUnknown : public DbError {
 public:
  using DbError::DbError;
};

// The pool of a definition had no place within its bound (POOL_MaximumItems or POOL_Concurrency
// reached): the database busy, not failing; what() names the bound that was full.
class PoolExhausted : public DbError {
 public:
  using DbError::DbError;
};

// Whether `code` says that the link to the server is gone: lost (the network, the server's
// process ended), or ended by the server (its shutdown, the attachment deleted by an
// administrator). The attachment is of no further use.
inline bool is_lost_link(long code) {
  constexpr long kBadDbHandle = 335544324, kShutdown = 335544528, kConnLost = 335544648,
                 kNetworkError = 335544721, kNetReadErr = 335544726, kNetWriteErr = 335544727,
                 kLostDbConnection = 335544741, kAttShutdown = 335544856;
  return code == kNetworkError || code == kNetReadErr || code == kNetWriteErr ||
         code == kLostDbConnection || code == kAttShutdown || code == kShutdown ||
         code == kConnLost || code == kBadDbHandle;
}

// Whether `error` is a failure of the database server or of the link to it, rather than the
// database's answer to what was asked: a call the server did not answer within its bound
// (kCallCut), a lost or ended link, the server or database shutting down or unavailable, its
// own I/O failing, an attach it refused, and what follows from them on the same attachment (a
// cursor or transaction the server closed with it). Whatever the engine refuses because of the
// data or the statement (a constraint, a value too long, a conversion, a conflict with another
// transaction, a missing object or right) is not one; nor is an error of the layer's own checks
// (no code). Any of the status's codes counts, not only the first.
inline bool is_server_failure(const DbError& error) {
  constexpr long kBadTransHandle = 335544332, kIoError = 335544344, kUnavailable = 335544375,
                 kConnectReject = 335544421, kShutdownInProgress = 335544506,
                 kNetLookupErr = 335544704, kNetConnectErr = 335544722, kCursorNotOpen = 335544834,
                 kNetServerShutdown = 335544971, kDsqlCursorNotOpen = 336003095;
  for (long code : error.codes()) {
    if (code == kCallCut || is_lost_link(code) || code == kBadTransHandle || code == kIoError ||
        code == kUnavailable || code == kConnectReject || code == kShutdownInProgress ||
        code == kNetLookupErr || code == kNetConnectErr || code == kCursorNotOpen ||
        code == kNetServerShutdown || code == kDsqlCursorNotOpen)
      return true;
  }
  return false;
}

// The same for any exception: only a DbError can be one.
inline bool is_server_failure(const std::exception& error) {
  const auto* db_error = dynamic_cast<const DbError*>(&error);
  return db_error != nullptr && is_server_failure(*db_error);
}

// Whether `code` says that a concurrent transaction wrote the row this statement writes: it was
// waited for and committed (update conflict, deadlock) or committed the same unique key meanwhile.
// In a read-committed transaction the statement may simply run again.
inline bool is_write_conflict(long code) {
  constexpr long kDeadlock = 335544336, kNoDup = 335544349, kUpdateConflict = 335544451,
                 kUniqueKeyViolation = 335544665;
  return code == kDeadlock || code == kNoDup || code == kUpdateConflict ||
         code == kUniqueKeyViolation;
}

}  // namespace qxb::db

#endif  // QXB_PLATFORM_DB_ERROR_H
