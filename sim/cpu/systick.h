// The core's SysTick timer: a 24-bit down-counter on the system clock or on
// the alternate clock (PIOSC / 4 = 4 MHz), COUNTFLAG, reload, and exception
// 15 (B3.3).
//
// It is never stepped: the count is a TickCounter, a function of time, with
// one scheduler event at the next time it counts from 1 to 0. There COUNTFLAG
// is set and SysTick pends if TICKINT is set; a read of VAL computes the
// count from the time of the read.
#pragma once

#include <cstdint>
#include <functional>

#include "driverlib/hw/hw_nvic.h"
#include "sim/core/scheduler.h"
#include "sim/core/tick_counter.h"

namespace vandrel::sim {

class SysTick {
 public:
  static constexpr std::uint32_t kAlternateClockHz = NVIC_ST_ALTCLK_FREQ;  // PIOSC / 4

  // `pend` pends the SysTick exception.
  SysTick(Scheduler& scheduler, std::function<void()> pend, std::uint32_t systemClockHz);
  SysTick(const SysTick&) = delete;
  SysTick& operator=(const SysTick&) = delete;

  // Offsets from the system control space's base (0xE000E000).
  static bool holds(std::uint32_t offset);
  std::uint32_t read(std::uint32_t offset);
  // The same without a read's side effect (clearing COUNTFLAG).
  std::uint32_t peek(std::uint32_t offset) const;
  void write(std::uint32_t offset, std::uint32_t value);

  void reset(std::uint32_t systemClockHz);
  // The system clock's new rate, from now on.
  void setSystemClockHz(std::uint32_t hz);

  // CTRL, COUNTFLAG, the system clock's rate and the counter, for a snapshot.
  void state(StateIo& io);

 private:
  std::uint32_t clockHz() const;
  void wrap();

  std::function<void()> pend_;
  std::uint32_t systemHz_;
  std::uint32_t ctrl_ = 0;  // ENABLE, TICKINT, CLKSOURCE
  bool countFlag_ = false;
  // The 24-bit count, reloaded from LOAD; its wrap is the step from 1 to 0.
  TickCounter counter_;
};

}  // namespace vandrel::sim
