// The interrupt controller's state: for every exception whether it is
// enabled, pending and active, and its priority, with one recalculation of
// the highest-priority pending exception. Exception numbers are the
// architecture's: 1 reset, 2 NMI, 3 hard fault, ..., 16 + n for IRQ n.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <string>

#include "driverlib/hw/hw_ints.h"
#include "sim/core/state.h"

namespace vandrel::sim {

class Nvic {
 public:
  static constexpr unsigned kExceptionCount = NUM_INTERRUPTS;
  static constexpr unsigned kFirstIrq = INT_FIRST_IRQ;
  static constexpr unsigned kIrqCount = kExceptionCount - kFirstIrq;

  static constexpr unsigned kReset = 1;
  static constexpr unsigned kNmi = 2;
  static constexpr unsigned kHardFault = 3;
  static constexpr unsigned kMemManage = 4;
  static constexpr unsigned kBusFault = 5;
  static constexpr unsigned kUsageFault = 6;
  static constexpr unsigned kSvCall = 11;
  static constexpr unsigned kDebugMonitor = 12;
  static constexpr unsigned kPendSv = 14;
  static constexpr unsigned kSysTick = 15;

  // Execution priority of thread mode with nothing active and nothing masked:
  // below every configurable priority.
  static constexpr int kThreadPriority = 256;
  // Bits 7:5 of a priority byte are implemented.
  static constexpr std::uint8_t kPriorityMask = 0xE0;

  Nvic() { reset(); }
  void reset();

  // A peripheral's interrupt line, level-sensitive: while high the IRQ is
  // pending unless it is active; at its return it pends again if still high.
  void setIrqLevel(unsigned irq, bool high);

  // IRQs and the three configurable faults can be disabled; NMI, hard fault,
  // SVCall, debug monitor, PendSV and SysTick are always enabled.
  bool enabled(unsigned exception) const;
  void setEnabled(unsigned exception, bool on);

  bool pending(unsigned exception) const { return pending_.has(exception); }
  void setPending(unsigned exception);
  // A high line keeps an IRQ that is not active pending.
  void clearPending(unsigned exception);

  bool active(unsigned exception) const { return active_.has(exception); }
  unsigned activeCount() const;

  // -3, -2, -1 for reset, NMI and hard fault; 0..224 in steps of 32 otherwise.
  int priority(unsigned exception) const;
  // Ignored for the fixed ones; only bits 7:5 are kept.
  void setPriority(unsigned exception, std::uint8_t value);
  void setPriorityGrouping(unsigned prigroup);
  unsigned priorityGrouping() const { return prigroup_; }
  // The part of a priority that decides preemption (AIRCR.PRIGROUP).
  int groupPriority(int priority) const;

  // Exception entry and return.
  void activate(unsigned exception);
  void deactivate(unsigned exception);

  // The pending and enabled exception that is served next: lowest priority
  // value, then lowest number; 0 if none.
  unsigned highestPending() const;
  bool anyPending() const { return highestPending() != 0; }
  // How many times an exception has entered the pending state (for
  // SCR.SEVONPEND, which makes each such entry a wake-up event).
  std::uint64_t pendings() const { return pendings_; }
  // Any IRQ pending, enabled or not (ICSR.ISRPENDING).
  bool anyIrqPending() const;

  // The priority the core executes at, from the active exceptions and the
  // PRIMASK, BASEPRI and FAULTMASK masks.
  int executionPriority(bool primask, std::uint8_t basepri, bool faultmask) const;
  bool preempts(unsigned exception, int executionPriority) const {
    return groupPriority(priority(exception)) < executionPriority;
  }

  // Enabled, pending, active, the IRQ lines' levels, priorities, grouping.
  void state(StateIo& io);

  static bool isIrq(unsigned exception) { return exception >= kFirstIrq && exception < kExceptionCount; }

 private:
  // One bit per exception: the recalculation visits only the set ones, so
  // that its cost does not grow with the IRQs that are idle (an exception
  // storm recalculates at every entry and return).
  class Set {
   public:
    bool has(unsigned e) const { return (words_[e / 64] >> (e % 64) & 1u) != 0; }
    void put(unsigned e, bool on) {
      const std::uint64_t bit = std::uint64_t{1} << (e % 64);
      words_[e / 64] = on ? words_[e / 64] | bit : words_[e / 64] & ~bit;
    }
    unsigned count() const { return static_cast<unsigned>(std::popcount(words_[0]) + std::popcount(words_[1])); }
    bool anyFrom(unsigned first) const;
    // Calls f(e) for every member, lowest first.
    template <typename F>
    void forEach(F f) const {
      for (unsigned w = 0; w < words_.size(); ++w)
        for (std::uint64_t bits = words_[w]; bits != 0; bits &= bits - 1) f(64 * w + std::countr_zero(bits));
    }
    Set operator&(const Set& o) const { return Set{{words_[0] & o.words_[0], words_[1] & o.words_[1]}}; }

    std::array<std::uint64_t, 2> words_{};
  };
  static_assert(kExceptionCount == 128, "two words of exceptions");

  static bool exists(unsigned exception);
  void changed() { dirty_ = true; }
  void recalculate() const;

  Set enabled_, pending_, active_;
  Set level_;  // IRQ lines, for IRQs only
  std::array<std::uint8_t, kExceptionCount> priority_{};
  unsigned prigroup_ = 0;
  std::uint64_t pendings_ = 0;

  mutable bool dirty_ = true;
  mutable unsigned highestPending_ = 0;
  mutable int activeGroupPriority_ = kThreadPriority;
};

}  // namespace vandrel::sim

namespace vandrel::sim {
// "HardFault", "SVCall", "IRQ 5", ...
std::string exceptionName(unsigned exception);
}  // namespace vandrel::sim
