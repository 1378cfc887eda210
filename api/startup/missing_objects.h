// Names, once per process and object, a database object of the portal's own that a request found
// missing, with the command that adds it (db/update-db.sh of the install tree).
#ifndef QXB_API_STARTUP_MISSING_OBJECTS_H
#define QXB_API_STARTUP_MISSING_OBJECTS_H

#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "platform/db/error.h"

namespace qxb {

// The sentence that names the object of the portal's own that the engine's `error` says is
// missing (a table, a sequence, a column the portal adds to a payroll table, or the module user's
// rights on a portal table), its database and the command that adds it, `update_command` being
// that script's path; nullopt when the error names no such object. The object's name is read from
// the error's arguments, not from its text. `key` gets the database and what it lacks ("qxb: the
// table T").
std::optional<std::string> missing_object_sentence(const db::DbError& error,
                                                   const std::string& update_command,
                                                   std::string* key = nullptr);

// The better name of a failed request's cause (FailureSentence of ReportFailures, verdict.h):
// the first error that names a missing object of the portal's own gets that sentence, so that the
// line naming the failed request says what to add and how; later errors that name the same
// object, and every other error, get none. Thread-safe.
class MissingObjectReporter {
 public:
  explicit MissingObjectReporter(std::string update_command)
      : update_command_(std::move(update_command)) {}
  std::optional<std::string> FirstSentence(const std::exception& error);

 private:
  const std::string update_command_;
  std::mutex mutex_;
  std::set<std::string> reported_;
};

// The update script of the install tree the module lies in: ../db/update-db.sh from its folder.
std::string installed_update_command();

}  // namespace qxb

#endif  // QXB_API_STARTUP_MISSING_OBJECTS_H
