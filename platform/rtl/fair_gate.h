// A gate that lets a fixed number of callers through at once and makes the others wait their
// turn in the order they came.
//
// Thread-safe.
#ifndef QXB_PLATFORM_RTL_FAIR_GATE_H
#define QXB_PLATFORM_RTL_FAIR_GATE_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace qxb::rtl {

class FairGate {
 public:
  // A place held inside the gate; leaving gives it to the longest waiter. Movable, one owner.
  class Pass {
   public:
    Pass(Pass&& other) noexcept : gate_(other.gate_) { other.gate_ = nullptr; }
    Pass& operator=(Pass&&) = delete;
    ~Pass() {
      if (gate_) gate_->Leave();
    }

   private:
    friend class FairGate;
    explicit Pass(FairGate* gate) : gate_(gate) {}
    FairGate* gate_;
  };

  // `places` callers at once (at least one).
  explicit FairGate(std::size_t places);
  FairGate(const FairGate&) = delete;
  FairGate& operator=(const FairGate&) = delete;

  // Waits, without a time limit, until every earlier caller has gone in and a place is free.
  Pass Enter();

  std::size_t places() const { return places_; }
  // How many callers wait outside.
  std::size_t waiting() const;

 private:
  void Leave();

  const std::size_t places_;
  mutable std::mutex mutex_;
  std::condition_variable turn_;
  std::size_t inside_ = 0;
  // Tickets in arrival order: the next to hand out, and the next allowed in.
  std::uint64_t next_ticket_ = 0;
  std::uint64_t next_in_ = 0;
};

}  // namespace qxb::rtl

#endif  // QXB_PLATFORM_RTL_FAIR_GATE_H
