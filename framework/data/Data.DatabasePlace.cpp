/*
 * Takes a place in the database bulkhead for the object's life and, on destruction, grades it from
 * the thread's call counters.
 */
#include "framework/data/Data.DatabasePlace.h"

#include "platform/db/connection.h"
#include "platform/web/http.h"

namespace qxb {

DatabasePlace::DatabasePlace()
    : slot_(database_bulkhead()), calls_(db::calls_made()), unanswered_(db::unanswered_calls()) {
  if (!slot_) throw web::HttpException(503, kDatabaseBusy);
}

DatabasePlace::~DatabasePlace() {
  // The counters taken belong to this thread, so on another one the place counts as ended well.
  if (std::this_thread::get_id() != thread_) return;
  if (db::unanswered_calls() != unanswered_)
    slot_.Failed();
  else if (db::calls_made() == calls_)
    slot_.Unused();
}

}  // namespace qxb
