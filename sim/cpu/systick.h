// The core's SysTick timer: a 24-bit down-counter on the system clock or on
// the alternate clock (PIOSC / 4 = 4 MHz), COUNTFLAG, reload, and exception
// 15 (B3.3).
//
// It is never stepped: while it runs, the counter is a function of time
// from the last change of its settings or of its clock, and the scheduler
// holds one event, at the next time it counts from 1 to 0. There COUNTFLAG
// is set, SysTick pends if TICKINT is set, and the next such event is
// scheduled; a read of VAL computes the count from the time of the read.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "driverlib/hw/hw_nvic.h"
#include "sim/core/scheduler.h"

namespace vandrel::sim {

class SysTick {
 public:
  static constexpr std::uint32_t kAlternateClockHz = NVIC_ST_ALTCLK_FREQ;  // PIOSC / 4

  // `pend` pends the SysTick exception.
  SysTick(Scheduler& scheduler, std::function<void()> pend, std::uint32_t systemClockHz);
  SysTick(const SysTick&) = delete;
  SysTick& operator=(const SysTick&) = delete;
  ~SysTick();

  // Offsets from the system control space's base (0xE000E000).
  static bool holds(std::uint32_t offset);
  std::uint32_t read(std::uint32_t offset);
  // The same without a read's side effect (clearing COUNTFLAG).
  std::uint32_t peek(std::uint32_t offset) const;
  void write(std::uint32_t offset, std::uint32_t value);

  void reset(std::uint32_t systemClockHz);
  // The system clock's new rate, from now on.
  void setSystemClockHz(std::uint32_t hz);

 private:
  // Where the count stands at `t`, and the time of the tick that made it so.
  struct Count {
    std::uint32_t value;
    SimTime tickTime;
  };

  bool running() const;
  std::uint32_t clockHz() const;
  Count countAt(SimTime t) const;
  // The value after `ticks` ticks from `start`.
  std::uint32_t after(std::uint32_t start, std::uint64_t ticks) const;
  // Ticks from a count of `start` to its next step from 1 to 0.
  std::optional<std::uint64_t> ticksToWrap(std::uint32_t start) const;
  // Applies `change` to the settings with the count carried across it, or
  // set to `newCount`.
  template <class Change>
  void reconfigure(Change change, std::optional<std::uint32_t> newCount = std::nullopt);
  void schedule();
  void wrap();

  Scheduler& scheduler_;
  std::function<void()> pend_;
  std::uint32_t systemHz_;
  std::uint32_t ctrl_ = 0;  // ENABLE, TICKINT, CLKSOURCE
  bool countFlag_ = false;
  std::uint32_t load_ = 0;
  // While running: the count is `anchorValue_` at tick `anchorTick_` of the
  // clock counted from `baseTime_`; while stopped, `anchorValue_` holds.
  SimTime baseTime_ = 0;
  std::uint64_t anchorTick_ = 0;
  std::uint32_t anchorValue_ = 0;
  std::optional<Scheduler::EventId> event_;
};

}  // namespace vandrel::sim
