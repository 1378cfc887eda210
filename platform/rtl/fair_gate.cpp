/*
 * Hands out tickets in arrival order under one mutex and admits them strictly by ticket while
 * places remain. Each entry and each leave wakes every waiter, so the holder of the next ticket
 * rechecks; at least one place keeps the gate from blocking everyone.
 */
#include "platform/rtl/fair_gate.h"

#include <algorithm>

namespace qxb::rtl {

FairGate::FairGate(std::size_t places) : places_(std::max<std::size_t>(places, 1)) {}

FairGate::Pass FairGate::Enter() {
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  turn_.wait(lock, [&] { return ticket == next_in_ && inside_ < places_; });
  ++next_in_;
  ++inside_;
  // The next in line may find a place free as well.
  turn_.notify_all();
  return Pass(this);
}

std::size_t FairGate::waiting() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(next_ticket_ - next_in_);
}

void FairGate::Leave() {
  {
    std::lock_guard lock(mutex_);
    --inside_;
  }
  turn_.notify_all();
}

}  // namespace qxb::rtl
