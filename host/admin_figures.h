// The host's own figures for the admin listener's /metrics, counted where they happen: relaxed
// atomic increments, the only cost they put on the request path.
//
// Thread-safe; one set per process.
#ifndef QXB_HOST_ADMIN_FIGURES_H
#define QXB_HOST_ADMIN_FIGURES_H

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>

namespace qxb::host {

// Upper bounds, in seconds, of the latency histogram's buckets (a last one, +Inf, follows).
inline constexpr std::array<double, 12> kLatencyBounds = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                          0.1,   0.25,   0.5,   1,    2.5,   10};

struct HostFigures {
  // The time the module took to answer a request, by bucket (not cumulative), and their sum.
  std::array<std::atomic<std::uint64_t>, kLatencyBounds.size() + 1> latency_buckets{};
  std::atomic<std::uint64_t> latency_sum_ns{0};
  // Connections closed to make room at the cap on open connections.
  std::atomic<std::uint64_t> connections_evicted{0};

  void observe_latency(std::chrono::nanoseconds took);
};

HostFigures& host_figures();

}  // namespace qxb::host

#endif
