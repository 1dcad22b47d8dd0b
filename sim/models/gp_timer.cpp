/*
 * Models a two-half timer block by computing counts from time instead of ticking. Register writes
 * configure each half's counter; the counter calls timeout() at the end of a period, and a
 * separate event calls matched(). Both set bits in ris_, and updateIrq() turns ris_ & imr_ into
 * the two line levels. The match event is booked for a fixed time, so whatever changes a count,
 * its rate, its interval or its match value has to end in scheduleMatch(); applyClock() does that
 * for both halves.
 */
#include "sim/models/gp_timer.h"

#include <utility>

#include <fmt/format.h>

namespace vandrel::sim {

namespace {

// Timer B's register of an A/B pair sits one word above timer A's.
constexpr std::uint32_t offsetOf(std::uint32_t offsetA, unsigned h) { return offsetA + h * TIMER_O_B_STRIDE; }

}  // namespace

// The counters' callbacks and the clock listener capture this, so the object has to stay at its
// address while they can still be called. clocked_ starts false, so the counters get 0 Hz until
// setClocked(true).
GpTimer::GpTimer(std::string name, Scheduler& scheduler, ClockTree& clocks, IrqLine irqA, IrqLine irqB,
                 Unsupported unsupported)
    : name_(std::move(name)),
      clocks_(clocks),
      irqA_(std::move(irqA)),
      irqB_(std::move(irqB)),
      unsupported_(std::move(unsupported)),
      halves_{{{scheduler, [this] { timeout(0); }}, {scheduler, [this] { timeout(1); }}}} {
  reset();
  clocks_.onSystemClockChange([this](std::uint32_t) { applyClock(); });
}

// Leaves clocked_ as it is: the gate belongs to the caller. The final updateIrq() drops a line
// that was high, because ris_ is now 0.
void GpTimer::reset() {
  cfg_ = ctl_ = imr_ = ris_ = cc_ = 0;
  for (unsigned h = 0; h < 2; ++h) {
    Half& half = halves_[h];
    half.counter.reset();
    half.match.cancel();
    const std::uint32_t ones = h == 0 ? TIMER_A_RESET : TIMER_B_RESET;
    half.mr = half.pr = 0;
    half.ilr = half.matchr = ones;
    half.up = false;
    half.interval = half.ended = 0;
    half.counter.setReload(ones);
    half.counter.setCount(ones);
  }
  applyClock();
  updateIrq();
}

// Gating changes only the counters' rate to 0 Hz; the enable bits in ctl_ stay set, so an enabled
// timer goes on from its held count when the clock returns.
void GpTimer::setClocked(bool on) {
  clocked_ = on;
  applyClock();
}

// Has to run after a change to clocked_, cc_, cfg_ or a prescaler, since all four feed the rate or
// the divisor. In the 16-bit configuration a pr of 7 gives a divisor of 8; in the 32-bit one pr is
// ignored.
void GpTimer::applyClock() {
  const std::uint32_t hz =
      !clocked_ ? 0 : (cc_ & TIMER_CC_ALTCLK) != 0 ? clocks_.pioscHz() : clocks_.systemClockHz();
  for (unsigned h = 0; h < 2; ++h) {
    // The prescaler divides only a 16-bit timer's clock.
    const std::uint32_t divisor = split() ? (halves_[h].pr & TIMER_TNPR_M) + 1 : 1;
    halves_[h].counter.setClock(hz, divisor);
    // The match was booked at the old rate, so its time has to be worked out again.
    scheduleMatch(h);
  }
}

// Turns the down-counter into the count software sees. Counting up with interval 9, a counter at 9
// reads as 0 and one at 4 reads as 5. At 0 it reads as ended, because timeout() has by then set
// interval for the next period.
std::uint32_t GpTimer::count(unsigned h) const {
  const Half& half = halves_[h];
  const std::uint32_t down = half.counter.count();
  if (!half.up) return down;
  // At the time-out the count stands at the interval that ended; the reload
  // comes on the next tick.
  return down == 0 ? half.ended : half.interval - down;
}

void GpTimer::setCount(unsigned h, std::uint32_t value) {
  Half& half = halves_[h];
  value &= width();
  if (!half.up) {
    half.counter.setCount(value);
  } else {
    // A count past the interval counts as at it.
    half.counter.setCount(value >= half.interval ? 0 : half.interval - value);
    // With the counter at 0, count() returns ended, so it has to be this period's interval here
    // too.
    half.ended = half.interval;
  }
  scheduleMatch(h);
}

bool GpTimer::implements(std::uint32_t offset) const {
  switch (offset) {
    case TIMER_O_CFG: case TIMER_O_TAMR: case TIMER_O_TBMR: case TIMER_O_CTL: case TIMER_O_IMR:
    case TIMER_O_RIS: case TIMER_O_MIS: case TIMER_O_ICR: case TIMER_O_TAILR: case TIMER_O_TBILR:
    case TIMER_O_TAMATCHR: case TIMER_O_TBMATCHR: case TIMER_O_TAPR: case TIMER_O_TBPR: case TIMER_O_TAR:
    case TIMER_O_TBR: case TIMER_O_TAV: case TIMER_O_TBV: case TIMER_O_CC: return true;
    default: return false;
  }
}

std::uint32_t GpTimer::read(std::uint32_t offset) {
  switch (offset) {
    case TIMER_O_CFG: return cfg_;
    case TIMER_O_TAMR:
    // Timer B's offset is one stride above timer A's, so the division gives 0 for A and 1 for B,
    // the index into halves_.
    case TIMER_O_TBMR: return halves_[(offset - TIMER_O_TAMR) / TIMER_O_B_STRIDE].mr;
    case TIMER_O_CTL: return ctl_;
    case TIMER_O_IMR: return imr_;
    case TIMER_O_RIS: return ris_;
    case TIMER_O_MIS: return ris_ & imr_;
    case TIMER_O_TAILR:
    case TIMER_O_TBILR: {
      const unsigned h = (offset - TIMER_O_TAILR) / TIMER_O_B_STRIDE;
      // The whole written word is stored and masked only on reading, so a later return to the
      // 32-bit configuration shows timer A's upper bits again.
      return h == 0 ? halves_[0].ilr & width() : halves_[1].ilr & TIMER_16_BIT_M;
    }
    case TIMER_O_TAMATCHR:
    case TIMER_O_TBMATCHR: {
      const unsigned h = (offset - TIMER_O_TAMATCHR) / TIMER_O_B_STRIDE;
      return h == 0 ? halves_[0].matchr & width() : halves_[1].matchr & TIMER_16_BIT_M;
    }
    case TIMER_O_TAPR:
    case TIMER_O_TBPR: return halves_[(offset - TIMER_O_TAPR) / TIMER_O_B_STRIDE].pr;
    case TIMER_O_TAR:
    case TIMER_O_TAV: return count(0);
    case TIMER_O_TBR:
    case TIMER_O_TBV: return count(1);
    case TIMER_O_CC: return cc_;
    default: return 0;
  }
}

void GpTimer::write(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case TIMER_O_CFG:
      // The value is stored even when the configuration is then reported as unsupported. The
      // prescaler counts only when split, so the divisors are set again below.
      cfg_ = value & TIMER_CFG_M;
      if (cfg_ != TIMER_CFG_32_BIT && cfg_ != TIMER_CFG_16_BIT)
        unsupported_(offset, cfg_ == 1 ? std::string("the real-time clock configuration (CFG 1)")
                                       : fmt::format("the reserved configuration CFG {}", cfg_));
      applyClock();
      break;
    case TIMER_O_TAMR:
    case TIMER_O_TBMR: writeMode((offset - TIMER_O_TAMR) / TIMER_O_B_STRIDE, value); break;
    case TIMER_O_CTL: writeCtl(value); break;
    case TIMER_O_IMR:
      imr_ = value & kIntBits;
      updateIrq();
      break;
    case TIMER_O_ICR:  // write 1 to clear
      ris_ &= ~value;
      updateIrq();
      break;
    case TIMER_O_TAILR:
    case TIMER_O_TBILR: writeInterval((offset - TIMER_O_TAILR) / TIMER_O_B_STRIDE, value); break;
    case TIMER_O_TAMATCHR:
    case TIMER_O_TBMATCHR: {
      const unsigned h = (offset - TIMER_O_TAMATCHR) / TIMER_O_B_STRIDE;
      halves_[h].matchr = value;
      scheduleMatch(h);
      break;
    }
    case TIMER_O_TAPR:
    case TIMER_O_TBPR:
      halves_[(offset - TIMER_O_TAPR) / TIMER_O_B_STRIDE].pr = value & TIMER_TNPR_M;
      applyClock();
      break;
    case TIMER_O_TAV:
    case TIMER_O_TBV: setCount((offset - TIMER_O_TAV) / TIMER_O_B_STRIDE, value); break;
    case TIMER_O_CC:
      cc_ = value & TIMER_CC_ALTCLK;
      applyClock();
      break;
    default: break;  // TnR, RIS and MIS are read-only
  }
}

// Reports at most one unsupported mode per write, PWM first, then capture, then wait-on-trigger. A
// new direction bit is only stored; start() latches it into up.
void GpTimer::writeMode(unsigned h, std::uint32_t value) {
  Half& half = halves_[h];
  half.mr = value & TIMER_TNMR_BITS;
  const char t = h == 0 ? 'A' : 'B';
  const std::uint32_t offset = offsetOf(TIMER_O_TAMR, h);
  if ((half.mr & TIMER_TNMR_TNAMS) != 0)
    unsupported_(offset, fmt::format("PWM mode (T{0}MR.T{0}AMS)", t));
  else if (kModeField.get(half.mr) == TIMER_TNMR_TNMR_CAP)
    unsupported_(offset, fmt::format("capture mode (T{0}MR.T{0}MR 3)", t));
  else if ((half.mr & TIMER_TNMR_TNWOT) != 0)
    unsupported_(offset, fmt::format("wait-on-trigger (T{0}MR.T{0}WOT)", t));
  scheduleMatch(h);
}

void GpTimer::writeInterval(unsigned h, std::uint32_t value) {
  Half& half = halves_[h];
  half.ilr = value;
  const std::uint32_t interval = value & (h == 0 ? width() : TIMER_16_BIT_M);
  // Taken at the next reload in both directions (the count is a
  // down-counter), except counting down with TnILD 0: loaded now.
  half.counter.setReload(interval);
  // Counting up, only the reload value changes: with interval 9 and count 5, writing 20 still
  // times out at 9, and timeout() then takes 20 as the next interval.
  if (running(h) && !half.up && (half.mr & TIMER_TNMR_TNILD) == 0) half.counter.setCount(interval);
  scheduleMatch(h);
}

void GpTimer::writeCtl(std::uint32_t value) {
  const std::uint32_t was = ctl_;
  // Stored before the loop because running() reads ctl_. Comparing with the old value makes only a
  // change of an enable bit start or stop a timer; writing 1 over 1 does not reload the count.
  ctl_ = value & kCtlBits;
  for (unsigned h = 0; h < 2; ++h) {
    const bool on = running(h);
    if (on && (was & enableBit(h)) == 0) start(h);
    if (!on && (was & enableBit(h)) != 0) {
      halves_[h].counter.stop();  // the count holds
      scheduleMatch(h);
    }
  }
}

void GpTimer::start(unsigned h) {
  Half& half = halves_[h];
  // Timer B runs only in the 16-bit configuration.
  if (h == 1 && !split()) return;
  const std::uint32_t interval = half.ilr & (h == 0 ? width() : TIMER_16_BIT_M);
  half.up = (half.mr & TIMER_TNMR_TNCDIR) != 0;
  half.interval = half.ended = interval;
  // Counting down the count starts at TnILR; counting up at 0, which is the
  // interval in the down-counter.
  half.counter.setReload(interval);
  half.counter.setCount(interval);
  half.counter.start();
  scheduleMatch(h);
}

void GpTimer::timeout(unsigned h) {
  Half& half = halves_[h];
  ris_ |= timeoutBit(h);
  if (half.up) {
    // ended has to take the old interval before the next line replaces it, since count() returns
    // ended while the counter stands at 0.
    half.ended = half.interval;
    half.interval = half.counter.reload();
  }
  // A match at the time-out's count is due at this same instant.
  if ((half.mr & TIMER_TNMR_TNMIE) != 0 && count(h) == (half.matchr & width())) ris_ |= matchBit(h);
  if (kModeField.get(half.mr) == TIMER_TNMR_TNMR_ONE_SHOT) {
    half.counter.stop();
    // Clearing the enable bit makes running() false, so scheduleMatch() below only cancels.
    ctl_ &= ~enableBit(h);
  }
  // Also cancels a match event still pending for this instant; its bit was set above if it
  // applied.
  scheduleMatch(h);
  updateIrq();
}

// Cancels first, so a half has at most one match pending and repeated calls are harmless.
void GpTimer::scheduleMatch(unsigned h) {
  Half& half = halves_[h];
  half.match.cancel();
  if (!running(h) || (half.mr & TIMER_TNMR_TNMIE) == 0) return;
  const std::uint32_t match = half.matchr & (h == 0 ? width() : TIMER_16_BIT_M);
  std::uint32_t target = match;
  if (half.up) {
    // Only within this period: the next one may have another interval, and
    // the time-out schedules again for it.
    if (match > half.interval) return;
    // With interval 9 and match 6 the counter must reach 3. If it already stands at 3 or lower,
    // but not 0, the match is past for this period. At 0 the next period is about to begin, so its
    // match still lies ahead.
    target = half.interval - match;
    const std::uint32_t down = half.counter.count();
    if (down != 0 && target >= down) return;
  }
  const auto when = half.counter.nextTimeOf(target);
  if (!when) return;
  half.match.at(*when, [this, h] { matched(h); });
}

void GpTimer::matched(unsigned h) {
  ris_ |= matchBit(h);
  updateIrq();
  // Counting down, this books the next period's match; counting up, that normally waits for
  // timeout().
  scheduleMatch(h);
}

// Has to follow each change of ris_ or imr_. A line is called only when its level changes, and the
// level is recorded even if no line is connected.
void GpTimer::updateIrq() {
  const std::uint32_t mis = ris_ & imr_;
  const bool a = (mis & TIMER_INT_A_M) != 0;
  const bool b = (mis & TIMER_INT_B_M) != 0;
  if (a != levelA_ && irqA_) irqA_(a);
  if (b != levelB_ && irqB_) irqB_(b);
  levelA_ = a;
  levelB_ = b;
}

void GpTimer::state(StateIo& io) {
  StateIo::Group g(io, name_);
  io.field("clocked", clocked_);
  io.field("cfg", cfg_);
  io.field("ctl", ctl_);
  io.field("imr", imr_);
  io.field("ris", ris_);
  io.field("cc", cc_);
  for (unsigned h = 0; h < halves_.size(); ++h) {
    Half& half = halves_[h];
    StateIo::Group at(io, h == 0 ? "A" : "B");
    half.counter.state(io);
    // The callback is passed again because a restored event needs its action, which is not among
    // the saved fields.
    io.event("match", half.match, [this, h] { matched(h); });
    io.field("mr", half.mr);
    io.field("ilr", half.ilr);
    io.field("matchr", half.matchr);
    io.field("pr", half.pr);
    io.field("up", half.up);
    io.field("interval", half.interval);
    io.field("ended", half.ended);
  }
  // Restoring the levels calls neither interrupt line; the next updateIrq() compares against them
  // and so reports only real changes.
  io.field("levelA", levelA_);
  io.field("levelB", levelB_);
}

}  // namespace vandrel::sim
