/*
 * Each thread keeps one budget: a depth counter for nested RequestBudget objects and a due time
 * fixed by the first wait inside the outermost one. WaitDue answers that shared due time, and
 * WaitRemainingMs turns it into milliseconds left.
 */
#include "platform/db/deadline.h"

namespace qxb::db {
namespace {

struct Budget {
  int depth = 0;
  bool started = false;
  DeadlineClock::time_point due{};
};

thread_local Budget t_budget;

DeadlineClock::time_point due_after(int64_t bound_ms, DeadlineClock::time_point now) {
  if (bound_ms <= 0) return DeadlineClock::time_point::max();
  return now + std::chrono::milliseconds(bound_ms);
}

}  // namespace

// Only the outermost budget clears the clock, so an inner one leaves the request's due time as it
// stands.
RequestBudget::RequestBudget() : outer_(t_budget.depth == 0) {
  ++t_budget.depth;
  if (outer_) t_budget.started = false;
}

RequestBudget::~RequestBudget() {
  --t_budget.depth;
  if (outer_) t_budget.started = false;
}

bool RequestBudget::Open() { return t_budget.depth > 0; }

bool RequestBudget::Started() { return t_budget.depth > 0 && t_budget.started; }

DeadlineClock::time_point WaitDue(int64_t bound_ms, DeadlineClock::time_point now) {
  if (t_budget.depth == 0) return due_after(bound_ms, now);
  if (!t_budget.started) {
    t_budget.started = true;
    t_budget.due = due_after(bound_ms, now);
  }
  return t_budget.due;
}

int64_t WaitRemainingMs(int64_t bound_ms, DeadlineClock::time_point now) {
  const DeadlineClock::time_point due = WaitDue(bound_ms, now);
  // The maximum time point stands for no bound, so -1 keeps it apart from 0, already due.
  if (due == DeadlineClock::time_point::max()) return -1;
  if (due <= now) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count();
}

}  // namespace qxb::db
