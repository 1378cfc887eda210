// A place in the database's share of the workers (database_bulkhead) for whatever holds a
// database connection for a request, which tells the share whether the server answered the calls
// made in it.
#ifndef QXB_FRAMEWORK_DATA_DATA_DATABASEPLACE_H
#define QXB_FRAMEWORK_DATA_DATA_DATABASEPLACE_H

#include <cstddef>
#include <thread>

#include "framework/utils/bulkhead.h"

namespace qxb {

// A place in the database bulkhead for the lifetime of the object, taken by whatever holds a
// database connection for a request. Throws web::HttpException 503 kDatabaseBusy when refused.
// A place in which the server left a call of its thread unanswered (cut by the watchdog, an
// attach that timed out) is given back as a failed one, and one in which its thread made no call
// to the server (given back before a wait of the request's own) as an unused one: neither is
// progress. One given back on another thread than the one that took it cannot tell, and counts as
// a call that ended well.
class DatabasePlace {
 public:
  DatabasePlace();
  ~DatabasePlace();
  DatabasePlace(const DatabasePlace&) = delete;
  DatabasePlace& operator=(const DatabasePlace&) = delete;

 private:
  Bulkhead::Slot slot_;
  std::thread::id thread_ = std::this_thread::get_id();
  size_t calls_;       // the thread's calls to a database server when the place was taken
  size_t unanswered_;  // and those of them left unanswered
};

}  // namespace qxb

#endif  // QXB_FRAMEWORK_DATA_DATA_DATABASEPLACE_H
