/*
 * Implements the SysTick registers over a TickCounter, which holds the count and the reload value
 * and calls wrap() when the count reaches 0. Only CTRL's settings, COUNTFLAG and the system
 * clock's rate are kept here. The counter's rate follows from CLKSOURCE, so code that changes CTRL
 * or the system clock must also bring the counter's clock up to date.
 */
#include "sim/cpu/systick.h"

#include <utility>

namespace vandrel::sim {
namespace {

// COUNTFLAG is left out: it lives in countFlag_, and peek() adds it.
constexpr std::uint32_t kCtrlBits = NVIC_ST_CTRL_ENABLE | NVIC_ST_CTRL_TICKINT | NVIC_ST_CTRL_CLKSOURCE;
// CALIB: a reference clock exists (NOREF 0) and 10 ms of it is exactly
// 40000 ticks (SKEW 0, TENMS = 40000 - 1).
constexpr std::uint32_t kCalibValue = (SysTick::kAlternateClockHz / 100 - 1) & NVIC_ST_CALIB_TENMS_M;
static_assert(SysTick::kAlternateClockHz % 100 == 0, "10 ms is a whole number of ticks");

}  // namespace

// The counter's callback holds this object's address, so it must stay where it is built. CTRL is
// still 0 here, so the counter begins on the alternate clock.
SysTick::SysTick(Scheduler& scheduler, std::function<void()> pend, std::uint32_t systemClockHz)
    : pend_(std::move(pend)), systemHz_(systemClockHz), counter_(scheduler, [this] { wrap(); }, NVIC_ST_COUNT_M) {
  counter_.setClock(clockHz());
}

bool SysTick::holds(std::uint32_t offset) { return offset >= NVIC_O_ST_CTRL && offset <= NVIC_O_ST_CALIB; }

void SysTick::reset(std::uint32_t systemClockHz) {
  counter_.reset();
  systemHz_ = systemClockHz;
  ctrl_ = 0;
  countFlag_ = false;
  // Must follow the clearing of CTRL: with CLKSOURCE still set, clockHz() would give the system
  // clock.
  counter_.setClock(clockHz());
}

std::uint32_t SysTick::clockHz() const { return (ctrl_ & NVIC_ST_CTRL_CLKSOURCE) != 0 ? systemHz_ : kAlternateClockHz; }

void SysTick::wrap() {
  // Set with or without TICKINT, so firmware can poll it with the exception off.
  countFlag_ = true;
  if ((ctrl_ & NVIC_ST_CTRL_TICKINT) != 0) pend_();
}

void SysTick::setSystemClockHz(std::uint32_t hz) {
  if (hz == systemHz_) return;
  // Kept even while the alternate clock is selected, for a later write that sets CLKSOURCE.
  systemHz_ = hz;
  if ((ctrl_ & NVIC_ST_CTRL_CLKSOURCE) != 0) counter_.setClock(hz);
}

std::uint32_t SysTick::peek(std::uint32_t offset) const {
  switch (offset) {
    case NVIC_O_ST_CTRL: return ctrl_ | (countFlag_ ? NVIC_ST_CTRL_COUNTFLAG : 0);
    case NVIC_O_ST_LOAD: return counter_.reload();
    case NVIC_O_ST_VAL: return counter_.count();
    case NVIC_O_ST_CALIB: return kCalibValue;
    default: return 0;
  }
}

std::uint32_t SysTick::read(std::uint32_t offset) {
  // Taken before the flag is cleared, so this read reports it and the next gives 0, unless the
  // count wraps between.
  const std::uint32_t value = peek(offset);
  if (offset == NVIC_O_ST_CTRL) countFlag_ = false;  // COUNTFLAG clears when read
  return value;
}

void SysTick::write(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case NVIC_O_ST_CTRL:
      ctrl_ = value & kCtrlBits;
      if ((ctrl_ & NVIC_ST_CTRL_ENABLE) == 0) counter_.stop();
      // The clock is set before the start, so a write that sets ENABLE and CLKSOURCE together
      // starts at the system clock's rate. A write that changes only TICKINT leaves the clock
      // alone.
      if (counter_.clockHz() != clockHz()) counter_.setClock(clockHz());
      if ((ctrl_ & NVIC_ST_CTRL_ENABLE) != 0) counter_.start();
      break;
    // A new LOAD applies at the next reload; the count goes on.
    case NVIC_O_ST_LOAD: counter_.setReload(value & NVIC_ST_COUNT_M); break;
    // Any write clears the count and COUNTFLAG, without an exception.
    case NVIC_O_ST_VAL:
      countFlag_ = false;
      counter_.setCount(0);
      break;
    default: break;  // CALIB is read-only
  }
}

void SysTick::state(StateIo& io) {
  StateIo::Group g(io, "SysTick");
  io.field("systemHz", systemHz_);
  io.field("ctrl", ctrl_);
  io.field("countFlag", countFlag_);
  counter_.state(io);
}

}  // namespace vandrel::sim
