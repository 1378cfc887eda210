/*
 * Computes the deadline a request body must meet under the minimum rate. StopBudget tracks one
 * connection's time after a stop: dispatched, module_returned and streamed_wait add up the
 * module's work on requests that were in before the stop, net of streamed waits. The query methods
 * extend the stop's read_timeout budget by that work.
 */
#include "host/budgets.h"

#include <algorithm>
#include <limits>

namespace qxb::host {

std::int64_t body_due(std::int64_t began, std::uint64_t bytes, std::uint64_t rate,
                      Clock::duration grace) {
  if (rate == 0) return std::numeric_limits<std::int64_t>::max();
  // For 1,000,000 bytes at 100,000 B/s, the body earns 10 s, so with a 1 s grace it is due 11 s
  // after `began`.
  const std::chrono::duration<double> earned(static_cast<double>(bytes) / rate);
  const auto allowed = std::chrono::duration_cast<Clock::duration>(
      grace + std::min<std::chrono::duration<double>>(earned, std::chrono::hours(24 * 365)));
  return began + allowed.count();
}

void StopBudget::dispatched(std::int64_t at) {
  dispatched_at_ = at;
  streamed_after_stop_ = 0;
}

void StopBudget::module_returned(std::int64_t now) {
  const auto stopped = stopped_at_.load();
  // Work on a request begun after the stop is not counted, so it uses up the budget.
  if (stopped == 0 || request_began_ >= stopped) return;
  // Counts from the later of the dispatch and the stop, minus the time the streamed answer waited
  // on the client.
  worked_after_stop_ += now - std::max(dispatched_at_, stopped) - streamed_after_stop_;
}

void StopBudget::streamed_wait(std::int64_t from, std::int64_t to) {
  const auto stopped = stopped_at_.load();
  if (stopped != 0) streamed_after_stop_ += std::max<std::int64_t>(0, to - std::max(from, stopped));
}

std::int64_t StopBudget::pause_deadline(std::int64_t now) const {
  const auto deadline = now + read_timeout_;
  const auto stopped = stopped_at_.load();
  if (stopped == 0) return deadline;
  return std::min(deadline, stopped + read_timeout_ + worked_after_stop_);
}

std::int64_t StopBudget::stream_pause_limit(std::int64_t now) const {
  const auto stopped = stopped_at_.load();
  if (stopped == 0) return read_timeout_;
  auto worked = worked_after_stop_;
  if (request_began_ < stopped)
    worked += now - std::max(dispatched_at_, stopped) - streamed_after_stop_;
  // Includes the module's current work on a request that was in before the stop. The result is
  // kept between 0 and read_timeout.
  return std::clamp<std::int64_t>(stopped + read_timeout_ + worked - now, 0, read_timeout_);
}

bool StopBudget::may_begin(std::int64_t now) const {
  const auto stopped = stopped_at_.load();
  return stopped == 0 || now - stopped < read_timeout_;
}

}  // namespace qxb::host
