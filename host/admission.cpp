/*
 * Decides which open connections to close at the connection cap. standing_of() ranks each Occupant
 * from its flags and age against the one-second grace. plan_room() collects the ranked ones, holds
 * back clients served before while a newcomer is still within its grace, and picks at most `most`
 * of them in order.
 */
#include "host/admission.h"

#include <algorithm>
#include <tuple>

namespace qxb::host {
namespace {

std::int64_t grace_ticks() {
  return ticks(std::chrono::duration_cast<Clock::duration>(kRequestGrace));
}

}  // namespace

Standing standing_of(const Occupant& occupant, std::int64_t now, bool door_blocked) {
  // A connection with a request in progress makes room only when it is behind the rate, whatever
  // its age.
  if (!occupant.waiting) return occupant.behind_rate ? Standing::kBehindRate : Standing::kKeeps;
  if (now - occupant.waiting_since >= grace_ticks()) {
    return occupant.served ? Standing::kServedPastGrace : Standing::kNeverServedPastGrace;
  }
  // A served connection within its grace is a candidate only when the door is blocked. One that
  // has never been served is always kept within its grace.
  return occupant.served && door_blocked ? Standing::kServedInGraceDoorBlocked : Standing::kKeeps;
}

RoomPlan plan_room(const std::vector<Occupant>& occupants, std::int64_t now, bool door_blocked,
                   std::size_t most) {
  RoomPlan plan;
  std::vector<std::tuple<Standing, std::int64_t, std::size_t>> candidates;
  bool newcomer_in_grace = false;
  for (std::size_t i = 0; i < occupants.size(); ++i) {
    const Occupant& occupant = occupants[i];
    const Standing standing = standing_of(occupant, now, door_blocked);
    if (standing != Standing::kKeeps) {
      candidates.emplace_back(standing, occupant.waiting_since, i);
    } else if (occupant.waiting) {
      // A connection waiting within its grace will either send a head or pass its grace soon.
      plan.soon = true;
      newcomer_in_grace = newcomer_in_grace || !occupant.served;
    } else {
      plan.soon = plan.soon || occupant.transferring;
    }
  }
  // Clients served before wait while there is a connection that has never completed a request:
  // one within its grace sends its head or makes room itself before long. Those behind the rate
  // do not.
  if (newcomer_in_grace) {
    std::erase_if(candidates, [](const auto& candidate) {
      const Standing standing = std::get<Standing>(candidate);
      return standing == Standing::kServedPastGrace ||
             standing == Standing::kServedInGraceDoorBlocked;
    });
  }
  // The tuples compare by standing, then by waiting_since (oldest first), then by index.
  // nth_element moves the `count` smallest to the front in no particular order: with most 2 and
  // three kNeverServedPastGrace entries since 5, 3 and 9, the ones since 3 and 5 are evicted.
  const auto count = static_cast<std::ptrdiff_t>(std::min(most, candidates.size()));
  std::nth_element(candidates.begin(), candidates.begin() + count, candidates.end());
  for (auto it = candidates.begin(); it != candidates.begin() + count; ++it) {
    plan.evict.push_back(std::get<std::size_t>(*it));
  }
  return plan;
}

bool door_blocked(std::int64_t blocked_since, std::int64_t now) {
  // 0 means no newcomer waits, so the door is never blocked then.
  return blocked_since != 0 && now - blocked_since >= grace_ticks();
}

bool newcomer_gives_up(Clock::duration waited, Clock::duration header_timeout) {
  return waited >= header_timeout + kRequestGrace;
}

}  // namespace qxb::host
