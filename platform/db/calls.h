// What this thread asked of database servers, and the error of a call that got no answer.
//
// Thread-safety: the counts are the calling thread's own.
#ifndef QXB_PLATFORM_DB_CALLS_H
#define QXB_PLATFORM_DB_CALLS_H

#include <cstddef>
#include <string>

#include "platform/db/error.h"

namespace qxb::db {

// The calls this thread has made to a database server that got no answer within their bound (cut
// by the watchdog, an attach that timed out): a caller that reads it before and after its work
// knows whether the server left it unanswered meanwhile.
size_t unanswered_calls();
// The calls this thread has made to a database server, answered or not, attaches included: a
// caller that reads it before and after its work knows whether it asked the server anything.
size_t calls_made();
// The links the watchdog of this process has cut since it started, calls past their bound.
size_t calls_cut();
// The error of a call that the server did not answer within `timeout_ms` (code kCallCut), with
// `why` after the bound in its text ("No answer from the database server within 2000 ms: WHY"),
// counted for this thread (unanswered_calls): for a wait that stands for such a call.
DbError UnansweredCall(long timeout_ms, const std::string& why);

}  // namespace qxb::db

#endif  // QXB_PLATFORM_DB_CALLS_H
