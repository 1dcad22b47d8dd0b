// A general-purpose timer block (TIMER0..TIMER7): one 32-bit timer (CFG 0,
// timer A's registers) or two 16-bit timers A and B (CFG 4), each one-shot
// or periodic, counting down or up, with a prescaler (16-bit only), a match
// value, the time-out and match interrupts, and the system clock or PIOSC
// (CC.ALTCLK).
//
// Never stepped: each timer's count is a TickCounter, a function of time,
// and the scheduler holds one event for its next time-out and one for its
// next match.
//
// Counting down, setting TnEN loads the count from TnILR; it drops by one
// every TnPR + 1 clocks, and reaching 0 is the time-out (RIS.TnTORIS): a
// periodic timer reloads TnILR on the next tick (a period of
// (TnILR + 1) × (TnPR + 1) clocks), a one-shot timer stops there and clears
// TnEN. Counting up, the count starts at 0 and the time-out is reaching
// TnILR; a periodic timer starts again from 0 on the next tick. With TnMIE,
// the count's reaching TnMATCHR sets RIS.TnMRIS. A TnILR written while the
// timer runs takes effect at the next reload, or at once when TnILD is 0 and
// the timer counts down (the count is loaded now). Clearing TnEN holds the
// count; TnR and TnV read it, a write of TnV sets it. The direction is the
// one TnMR had when TnEN was set.
//
// Timer A's interrupt line is high while any of MIS bits 0..4 is, timer B's
// while any of bits 8..11 is. A gated block holds its counts.
//
// Capture mode (TnMR 3), PWM mode (TnAMS), wait-on-trigger (TnWOT) and the
// real-time-clock configuration (CFG 1) are not modelled: selecting one
// calls the `unsupported` callback with its name (the board ends the run
// with exit 6). Reads of other offsets give 0 and writes to them are ignored
// (implements() says which).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "driverlib/hw/hw_timer.h"
#include "sim/core/clock_tree.h"
#include "sim/core/peripheral.h"
#include "sim/core/scheduled_event.h"
#include "sim/core/scheduler.h"
#include "sim/core/tick_counter.h"
#include "sim/core/field.h"

namespace vandrel::sim {

class GpTimer : public Peripheral {
 public:
  // The register offset that selected the mode, and the mode's name.
  using Unsupported = std::function<void(std::uint32_t offset, std::string what)>;

  static constexpr Field kModeField = Field::of(TIMER_TNMR_TNMR_M);
  static constexpr std::uint32_t kCtlBits = 0x7F7F;  // timer A's seven bits and timer B's
  static constexpr std::uint32_t kIntBits = TIMER_INT_A_M | TIMER_INT_B_M;

  GpTimer(std::string name, Scheduler& scheduler, ClockTree& clocks, IrqLine irqA, IrqLine irqB,
          Unsupported unsupported);
  GpTimer(const GpTimer&) = delete;
  GpTimer& operator=(const GpTimer&) = delete;

  std::string_view name() const override { return name_; }
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value) override;
  bool implements(std::uint32_t offset) const override;

  // The chip's reset: every register at its reset value, both timers stopped.
  void reset() override;
  // Registers, both halves' counters and match events, the lines' levels.
  void state(StateIo& io) override;
  // A gated block's timers hold their counts.
  void setClocked(bool on) override;

 private:
  // One of the two timers; in the 32-bit configuration timer A is the whole.
  struct Half {
    Half(Scheduler& scheduler, std::function<void()> onTimeout)
        : counter(scheduler, std::move(onTimeout)), match(scheduler) {}
    // The count as a down-counter in both directions: counting up, the
    // count is the period's interval less it, so that a new interval waits
    // for the reload either way.
    TickCounter counter;
    ScheduledEvent match;
    std::uint32_t mr = 0;
    std::uint32_t ilr = 0;
    std::uint32_t matchr = 0;
    std::uint32_t pr = 0;
    bool up = false;             // latched when TnEN was set
    std::uint32_t interval = 0;  // counting up: the interval of this period
    std::uint32_t ended = 0;     // counting up: the interval of the period that just timed out
  };

  bool split() const { return (cfg_ & TIMER_CFG_M) == TIMER_CFG_16_BIT; }
  std::uint32_t width() const { return split() ? TIMER_16_BIT_M : 0xFFFFFFFFu; }
  std::uint32_t enableBit(unsigned h) const { return h == 0 ? TIMER_CTL_TAEN : TIMER_CTL_TBEN; }
  std::uint32_t timeoutBit(unsigned h) const { return h == 0 ? TIMER_INT_TATO : TIMER_INT_TBTO; }
  std::uint32_t matchBit(unsigned h) const { return h == 0 ? TIMER_INT_TAM : TIMER_INT_TBM; }
  bool running(unsigned h) const { return (ctl_ & enableBit(h)) != 0; }

  std::uint32_t count(unsigned h) const;
  void setCount(unsigned h, std::uint32_t value);
  void writeMode(unsigned h, std::uint32_t value);
  void writeInterval(unsigned h, std::uint32_t value);
  void writeCtl(std::uint32_t value);
  void start(unsigned h);
  void timeout(unsigned h);
  void scheduleMatch(unsigned h);
  void matched(unsigned h);
  void applyClock();
  void updateIrq();

  std::string name_;
  ClockTree& clocks_;
  IrqLine irqA_;
  IrqLine irqB_;
  Unsupported unsupported_;
  bool clocked_ = false;

  std::uint32_t cfg_ = 0;
  std::uint32_t ctl_ = 0;
  std::uint32_t imr_ = 0;
  std::uint32_t ris_ = 0;
  std::uint32_t cc_ = 0;
  std::array<Half, 2> halves_;
  bool levelA_ = false;
  bool levelB_ = false;
};

}  // namespace vandrel::sim
