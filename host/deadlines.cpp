/*
 * Reports what has newly fallen due for a connection: the close deadline before the body's rate
 * deadline, each reported only once.
 */
#include "host/deadlines.h"

namespace qxb::host {

ConnectionDeadlines::Due ConnectionDeadlines::check(std::int64_t now) {
  const auto close_at = close_at_.load(std::memory_order_acquire);
  if (close_at != 0 && now >= close_at) return expire() ? Due::kExpired : Due::kNothing;
  const auto slow_at = slow_at_.load(std::memory_order_acquire);
  if (slow_at != 0 && now >= slow_at && !too_slow_.exchange(true)) return Due::kTooSlow;
  return Due::kNothing;
}

}  // namespace qxb::host
