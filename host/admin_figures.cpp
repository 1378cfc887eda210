/*
 * Adds one request's latency to the process's single HostFigures, a count in the bucket it falls
 * in and the nanoseconds to the sum, with relaxed atomics.
 */
#include "host/admin_figures.h"

#include <algorithm>

namespace qxb::host {

void HostFigures::observe_latency(std::chrono::nanoseconds took) {
  const double seconds = std::chrono::duration<double>(took).count();
  // lower_bound finds the first bound not below the value, so a bound's own value counts in that
  // bound's bucket: 0.003 s gives index 2 (0.005), and anything past 10 s gives index 12, the +Inf
  // slot.
  const auto bucket = std::lower_bound(kLatencyBounds.begin(), kLatencyBounds.end(), seconds) -
                      kLatencyBounds.begin();
  latency_buckets[static_cast<std::size_t>(bucket)].fetch_add(1, std::memory_order_relaxed);
  latency_sum_ns.fetch_add(static_cast<std::uint64_t>(took.count()), std::memory_order_relaxed);
}

HostFigures& host_figures() {
  static HostFigures figures;
  return figures;
}

}  // namespace qxb::host
