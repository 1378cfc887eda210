/*
 * Keeps per-route answer counters in one registry: a mutex and a deque of RouteAnswers whose first
 * entry is kUnrouted. AnswersOf finds or appends a pattern under the lock, and CountAnswer
 * increments a counter without it. AnswerCounts copies every counter under the lock.
 */
#include "platform/web/route_answers.h"

#include <deque>
#include <mutex>

namespace qxb::web {
namespace {

// A deque keeps every element where it is as it grows: the counters are reached by pointer.
struct Registry {
  std::mutex mutex;
  std::deque<RouteAnswers> routes;
};

Registry& registry() {
  // Built once on first use and never deleted, so references to counters stay usable.
  static Registry* kept = [] {
    auto* made = new Registry;
    made->routes.emplace_back(kUnrouted);
    return made;
  }();
  return *kept;
}

}  // namespace

RouteAnswers& AnswersOf(const std::string& pattern) {
  Registry& all = registry();
  std::lock_guard lock(all.mutex);
  for (RouteAnswers& route : all.routes) {
    if (route.pattern == pattern) return route;
  }
  return all.routes.emplace_back(pattern);
}

void CountAnswer(RouteAnswers* route, int status) {
  // Resolved once, on the first count.
  static RouteAnswers& unrouted = AnswersOf(kUnrouted);
  // A status of 404 gives index 3 and 200 gives 1; 700 or 42 fall to index 4, the 5xx slot.
  const int index = status >= 100 && status <= 599 ? status / 100 - 1 : 4;
  (route ? *route : unrouted).by_class[index].fetch_add(1, std::memory_order_relaxed);
}

std::vector<RouteAnswerCounts> AnswerCounts() {
  Registry& all = registry();
  std::lock_guard lock(all.mutex);
  std::vector<RouteAnswerCounts> counts;
  for (const RouteAnswers& route : all.routes) {
    RouteAnswerCounts entry{route.pattern, {}};
    // The lock holds off new patterns only; counts may still move between loads.
    for (size_t i = 0; i < entry.by_class.size(); ++i) entry.by_class[i] = route.by_class[i].load();
    counts.push_back(std::move(entry));
  }
  return counts;
}

}  // namespace qxb::web
