// Two bounds on how long a connection may wait on its client, as arithmetic over ticks (see
// deadlines.h), without sockets: the minimum rate a request body keeps, and the stop's budget.
#ifndef QXB_HOST_BUDGETS_H
#define QXB_HOST_BUDGETS_H

#include <atomic>
#include <cstdint>

#include "host/deadlines.h"

namespace qxb::host {

// When a body whose head came at `began` and of which `bytes` have come since falls behind
// `rate` bytes a second on average: after a grace of `grace` from its head, plus a second for
// each `rate` bytes. A trickle of a byte now and then falls behind as soon as the grace is over,
// however short its pauses; an upload at a usable rate never does. A rate of 0 is no minimum
// (the largest tick).
std::int64_t body_due(std::int64_t began, std::uint64_t bytes, std::uint64_t rate,
                      Clock::duration grace);

// The stop's budget of one connection. Once the server stops, a connection finishes the request
// whose head is in and those whose heads are whole in its buffer, and its waits on the client
// (a body's pauses, a slow reader's, a streamed answer's) add up to `read_timeout` from the stop
// at most. The module's work on the requests that were in at the stop is not the client's, so it
// extends the budget; the work on one begun after the stop is the budget's.
//
// The owner of the connection calls everything but stop(), which any thread may call once.
class StopBudget {
 public:
  explicit StopBudget(Clock::duration read_timeout) : read_timeout_(ticks(read_timeout)) {}

  // The server stopped at `at`.
  void stop(std::int64_t at) { stopped_at_.store(at); }
  bool stopped() const { return stopped_at_.load() != 0; }

  // A request began to arrive at `at`.
  void request_began(std::int64_t at) { request_began_ = at; }
  // The module got the request at `at`.
  void dispatched(std::int64_t at);
  // The module returned at `now`: its work since the dispatch is counted when the request was in
  // at the stop, net of the streamed answer's waits on the client.
  void module_returned(std::int64_t now);
  // A streamed answer waited on its client from `from` to `to`.
  void streamed_wait(std::int64_t from, std::int64_t to);

  // The latest moment a pause of the client that begins at `now` may end: `read_timeout` from
  // now, and after the stop no later than the budget's end.
  std::int64_t pause_deadline(std::int64_t now) const;
  // How long a streamed answer may wait on its client at `now` (the module still working on the
  // request): `read_timeout`, and after the stop what is left of the budget, never below 0.
  std::int64_t stream_pause_limit(std::int64_t now) const;
  // Whether a request whose head is in the buffer may begin at `now`: always before the stop,
  // and after it while less than `read_timeout` has passed since.
  bool may_begin(std::int64_t now) const;

 private:
  const std::int64_t read_timeout_;
  std::atomic<std::int64_t> stopped_at_{0};
  // How long the module has worked since the stop on requests that were in at the stop.
  std::int64_t worked_after_stop_ = 0;
  std::int64_t request_began_ = 0;
  std::int64_t dispatched_at_ = 0;
  // How long the streamed answer in progress has waited on the client since the stop.
  std::int64_t streamed_after_stop_ = 0;
};

}  // namespace qxb::host

#endif
