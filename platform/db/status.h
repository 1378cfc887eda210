// The layer's link to the Firebird client library: its master interface, the status vectors of
// its calls, and the DbError of a failed one. Used inside platform/db only.
#ifndef QXB_PLATFORM_DB_STATUS_H
#define QXB_PLATFORM_DB_STATUS_H

#include <firebird/Interface.h>

#include <string>

#include "platform/db/charset.h"
#include "platform/db/error.h"

namespace qxb::db::detail {

// The chosen client library's master interface (UseClientLibrary), the default one when none was
// chosen; no other can be chosen after the first call.
Firebird::IMaster* master();
inline Firebird::IUtil* util() { return master()->getUtilInterface(); }

// A status vector for one call sequence, disposed at the end of the scope.
struct Status {
  Status() : w(master()->getStatus()) {}
  ~Status() { w.dispose(); }
  Status(const Status&) = delete;
  Status& operator=(const Status&) = delete;
  Firebird::ThrowStatusWrapper w;
};

// The status of the calls every run of a statement makes (execute, fetch): a Status allocates
// one from the client library each time, under the library's own lock. A call through the
// wrapper first clears what an earlier call left, and an exception takes a copy of it, so one per
// thread serves every call in turn.
Firebird::ThrowStatusWrapper& call_status();

// Whether `code` ends a statement's wait for a row or lock of another transaction (deadlock, lock
// conflict, lock timeout).
bool is_lock_wait(long code);

// The first error code of a status vector, 0 when it holds none.
long first_code(const ISC_STATUS* vector);

// A DbError of `message` with every error code of a status vector in order, the text arguments
// of each (in the character set `charset`), and the number of the concurrent transaction it names.
DbError error_of(const std::string& message, const ISC_STATUS* vector, int charset);

// The engine's text of `e`; values quoted in it come in the character set `charset`.
std::string text_of(const Firebird::FbException& e, int charset);

// Throws the DbError of `e`.
[[noreturn]] void rethrow(const Firebird::FbException& e, int charset = kCsUtf8);

}  // namespace qxb::db::detail

#endif  // QXB_PLATFORM_DB_STATUS_H
