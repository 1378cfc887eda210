// The one exception type of the data layer.
#ifndef QXB_PLATFORM_DB_ERROR_H
#define QXB_PLATFORM_DB_ERROR_H

#include <stdexcept>
#include <string>

namespace qxb::db {

// A database or data-layer failure. what() is the driver's own text for database errors (the
// engine's message lines joined by line feeds) and a plain sentence for the layer's own checks;
// code() is the engine's first error code (isc_...), 0 for the layer's own errors.
class DbError : public std::runtime_error {
 public:
  explicit DbError(const std::string& message, long code = 0)
      : std::runtime_error(message), code_(code) {}
  long code() const { return code_; }

 private:
  long code_;
};

// The code of the error of a call that the server did not answer within its bound (the engine's
// isc_cancelled): such a call is not tried again on a fresh link.
constexpr long kCallCut = 335544794;

// A commit whose link was lost or cut after it was sent: the server may have committed it, or
// may still commit it once it reads the request. what() is the driver's text and a line saying
// so; code() that of the loss (kCallCut when the bound cut it).
class CommitOutcomeUnknown : public DbError {
 public:
  using DbError::DbError;
};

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
