// Who makes room at the connection cap, as logic over plain records (no sockets, no locks): the
// server describes its open connections and evicts the ones chosen, as nginx reuses its idle
// keep-alive connections (ngx_drain_connections) when it runs out of them.
//
// At the cap, connections without a request in progress (idle ones, and heads still arriving) are
// closed, a few at a time, so that no client can keep a new one out by holding places it does
// not use. Each has a grace of its own first (from its opening or its last answer), the round
// trip it needs to send its next head. Past it, those that have never completed a request go
// first, oldest first (a flood of connections that send nothing, or trickle a head, then only ever
// replaces itself), then, once no connection that has never completed a request is left within
// its grace, those of clients served before, idle longest first: a kept-alive client keeps its
// connection while connections that send nothing come and go. While every candidate is within
// its grace, the newcomer waits aside for the first grace to end (or for a head to come in), and
// the connections behind it wait in the listening socket's queue, in the order they came: clients
// that reconnect at once whenever they are closed come back behind the ones already waiting, and
// take no place from them. Once the door has been blocked for a whole grace, clients served
// before make room within their grace too, idle longest first, so that clients asking again and
// again cannot hold every place either; never one within its first grace. A connection whose body
// arrives below the minimum rate (--min-body-rate, counted from a grace as well), or whose answer
// its client has taken nothing of for a grace, counts as one that does not send: it makes room
// after those waiting past their grace, before a newcomer waits, as nginx's send_timeout closes an
// answer not taken. A minimum rate of 0 holds neither to anything.
#ifndef QXB_HOST_ADMISSION_H
#define QXB_HOST_ADMISSION_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/deadlines.h"

namespace qxb::host {

// What a connection waiting for a request is given, from its opening or from its last answer, to
// send its next head: the round trip of a client that sends at once, with room for a slow link.
constexpr std::chrono::seconds kRequestGrace{1};

// Whether a newcomer has a place: free now (made by evicting, if need be), soon (once an evicted
// connection has closed, a grace has run out or a body has ended) or none (every place holds a
// request in progress, or the server stops).
enum class Room { kFree, kSoon, kNone };

// What admission knows of one open connection.
struct Occupant {
  // It holds no request in progress: it waits for one, or its head is still arriving.
  bool waiting = false;
  // A request of it has been answered.
  bool served = false;
  // Since when it waits (its opening, or its last answer); ticks.
  std::int64_t waiting_since = 0;
  // A request body of it is arriving, or an answer waits for its client to take it: it ends, or
  // falls behind the minimum rate, before long.
  bool transferring = false;
  // Transferring and behind the minimum rate.
  bool behind_rate = false;
};

// How a waiting connection stands in the order of making room, first to last; kKeeps: it makes
// no room now.
enum class Standing {
  kNeverServedPastGrace,
  kServedPastGrace,
  kBehindRate,
  kServedInGraceDoorBlocked,
  kKeeps
};

// The standing of `occupant` at `now`. `door_blocked`: newcomers have been waiting at the door
// for a whole grace.
Standing standing_of(const Occupant& occupant, std::int64_t now, bool door_blocked);

struct RoomPlan {
  // Indexes into the occupants, of the connections to close, at most the number asked.
  std::vector<std::size_t> evict;
  // Whether a place will come without a request ending: a connection within its grace, or one
  // transferring.
  bool soon = false;
};

// Chooses at most `most` of `occupants` to make room at `now`, in the order above.
RoomPlan plan_room(const std::vector<Occupant>& occupants, std::int64_t now, bool door_blocked,
                   std::size_t most);

// How many connections may be on their way out at once to make room (an evicted connection holds
// its descriptor until its own thread has closed it: the descriptors held back beyond the cap
// cover that many).
inline std::size_t eviction_batch(std::size_t max_connections) {
  return max_connections / 64 > 0 ? max_connections / 64 : 1;
}

// Whether newcomers waiting at the door since `blocked_since` (0: none waits) have waited a
// whole grace at `now`.
bool door_blocked(std::int64_t blocked_since, std::int64_t now);

// Whether a newcomer kept aside for `waited` while a place is to come gives up (is closed): it
// has waited as long as every body that arrived before it needs to be in or cut by the minimum
// rate, past `header_timeout`.
bool newcomer_gives_up(Clock::duration waited, Clock::duration header_timeout);

}  // namespace qxb::host

#endif
