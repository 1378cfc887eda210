// Answers counted by route pattern and status class, for the module's figures (the host's
// /metrics). A pattern is the router's registered path ("/api/qxb/holerite/:id"), never a
// request's own path, so the number of series is fixed at start-up; a request that reached no
// route (not found, refused before routing) counts under kUnrouted.
//
// Thread-safe: counting is one relaxed atomic increment; patterns are added at start-up and their
// counters never move or go away.
#ifndef QXB_PLATFORM_WEB_ROUTE_ANSWERS_H
#define QXB_PLATFORM_WEB_ROUTE_ANSWERS_H

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace qxb::web {

inline constexpr const char* kUnrouted = "unrouted";

// The answers of one pattern, by status class: 1xx to 5xx.
struct RouteAnswers {
  explicit RouteAnswers(std::string route) : pattern(std::move(route)) {}
  const std::string pattern;
  std::array<std::atomic<std::uint64_t>, 5> by_class{};
};

// The counters of `pattern`, made on its first use.
RouteAnswers& AnswersOf(const std::string& pattern);

// Counts an answer of `status` under `route` (nullptr: kUnrouted). A status outside 100-599
// counts as 5xx.
void CountAnswer(RouteAnswers* route, int status);

struct RouteAnswerCounts {
  std::string pattern;
  std::array<std::uint64_t, 5> by_class;
};
// Every pattern's counts now, kUnrouted's included.
std::vector<RouteAnswerCounts> AnswerCounts();

}  // namespace qxb::web

#endif
