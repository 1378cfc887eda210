// Names, once per process and object, a database object of the portal's own that a request found
// missing, with the command that adds it (db/update-db.sh of the install tree).
#ifndef QXB_API_STARTUP_MISSING_OBJECTS_H
#define QXB_API_STARTUP_MISSING_OBJECTS_H

#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "platform/db/error.h"
#include "platform/web/http.h"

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

// The error observer of the module's exception middleware: the first error of a request that
// names a missing object of the portal's own writes one line to `out` (the web server's standard
// error), with the request, that sentence and the driver's text; later errors that name the same
// object write nothing. Thread-safe.
class MissingObjectReporter {
 public:
  MissingObjectReporter(std::string update_command, std::FILE* out)
      : update_command_(std::move(update_command)), out_(out) {}
  void Report(const web::Request& request, const std::exception& error);

 private:
  const std::string update_command_;
  std::FILE* const out_;
  std::mutex mutex_;
  std::set<std::string> reported_;
};

// The update script of the install tree the module lies in: ../db/update-db.sh from its folder.
std::string installed_update_command();

}  // namespace qxb

#endif  // QXB_API_STARTUP_MISSING_OBJECTS_H
