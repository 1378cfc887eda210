// The deadline of one request's waits on its databases.
//
// A request's database budget starts at its first wait and every wait that is not the server
// working on a statement of ours ends by it: the pool's queue, a lock held by another request
// (in the process or in the database), connecting and attaching. The serving code opens a
// `RequestBudget` on the thread that runs the request; the first wait that asks for the deadline
// starts the clock with the bound it names (the calls' bound of its database), and every later
// wait of the request gets that same due time. Outside an open budget (the sweeper, start-up,
// tests of the layer alone) each wait gets its own `now + bound`.
//
// Thread-safety: the budget is the calling thread's own; nothing here is shared between threads.
#ifndef QXB_PLATFORM_DB_DEADLINE_H
#define QXB_PLATFORM_DB_DEADLINE_H

#include <chrono>
#include <cstdint>

namespace qxb::db {

using DeadlineClock = std::chrono::steady_clock;

// Opens the budget of the request served on this thread for the object's lifetime. An inner
// budget opened while one is open is part of the outer one (the request's), and changes nothing.
class RequestBudget {
 public:
  RequestBudget();
  ~RequestBudget();
  RequestBudget(const RequestBudget&) = delete;
  RequestBudget& operator=(const RequestBudget&) = delete;

  // True while a budget is open on this thread.
  static bool Open();
  // True once a wait of the open budget started its clock.
  static bool Started();

 private:
  bool outer_;
};

// The due time of a wait bounded by `bound_ms` (<= 0: unbounded, the time point's maximum). In an
// open budget the first call starts the clock at `now` with its bound; later calls answer the
// same due time whatever bound they name. Outside a budget: `now + bound_ms`.
DeadlineClock::time_point WaitDue(int64_t bound_ms,
                                  DeadlineClock::time_point now = DeadlineClock::now());

// Milliseconds from `now` to WaitDue(bound_ms, now), never below 0; -1 when unbounded.
int64_t WaitRemainingMs(int64_t bound_ms, DeadlineClock::time_point now = DeadlineClock::now());

}  // namespace qxb::db

#endif  // QXB_PLATFORM_DB_DEADLINE_H
