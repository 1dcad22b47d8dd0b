/*
 * Models a watchdog timer on a down-counter whose time-outs escalate: the first sets a raw status
 * and signals the interrupt line or the NMI, and a second that finds the status still set can
 * reset the chip. Register writes steer this through the control bits, the reload value and a lock
 * that blocks every register but its own. Each change to status or control ends in one routine
 * that works out the interrupt level again and reports only changes.
 */
#include "sim/models/watchdog.h"

#include <utility>

namespace vandrel::sim {

namespace {
constexpr std::uint32_t kCtlBits = WDT_CTL_INTEN | WDT_CTL_RESEN | WDT_CTL_INTTYPE;
}  // namespace

Watchdog::Watchdog(std::string name, Scheduler& scheduler, ClockTree& clocks, Clock clock, IrqLine irq,
                   std::function<void()> nmi, std::function<void()> resetChip)
    : name_(std::move(name)),
      clocks_(clocks),
      clock_(clock),
      irq_(std::move(irq)),
      nmi_(std::move(nmi)),
      resetChip_(std::move(resetChip)),
      counter_(scheduler, [this] { timeout(); }) {
  reset();
  // The callback holds a raw `this`, so the watchdog must stay at its address while the clock tree
  // can call it.
  clocks_.onSystemClockChange([this](std::uint32_t) { applyClock(); });
}

// Keeps clocked_ and level_: the gate is not a register, and updateIrq() needs the old level to
// report a line that falls.
void Watchdog::reset() {
  counter_.reset();
  load_ = WDT_LOAD_RESET;
  counter_.setReload(load_);
  counter_.setCount(load_);
  ctl_ = test_ = 0;
  ris_ = locked_ = false;
  applyClock();
  updateIrq();
}

void Watchdog::setClocked(bool on) {
  clocked_ = on;
  applyClock();
}

void Watchdog::applyClock() {
  const std::uint32_t hz = !clocked_ ? 0 : clock_ == Clock::Piosc ? clocks_.pioscHz() : clocks_.systemClockHz();
  // Rate 0 stands for a gated clock. A PIOSC watchdog also gets here on system clock changes, and
  // the comparison then leaves its counter alone.
  if (counter_.clockHz() != hz) counter_.setClock(hz);
}

bool Watchdog::implements(std::uint32_t offset) const {
  switch (offset) {
    case WDT_O_LOAD: case WDT_O_VALUE: case WDT_O_CTL: case WDT_O_ICR: case WDT_O_RIS: case WDT_O_MIS:
    case WDT_O_TEST: case WDT_O_LOCK: return true;
    default: return false;
  }
}

std::uint32_t Watchdog::read(std::uint32_t offset) {
  switch (offset) {
    case WDT_O_LOAD: return load_;
    case WDT_O_VALUE: return counter_.count();
    // WDT1's writes complete at once: WRC always reads 1.
    case WDT_O_CTL: return ctl_ | (clock_ == Clock::Piosc ? WDT_CTL_WRC : 0);
    case WDT_O_RIS: return ris_ ? WDT_RIS_WDTRIS : 0;
    // INTTYPE plays no part here, so MIS can read 1 while updateIrq() holds the line low.
    case WDT_O_MIS: return ris_ && (ctl_ & WDT_CTL_INTEN) != 0 ? WDT_MIS_WDTMIS : 0;
    case WDT_O_TEST: return test_;
    case WDT_O_LOCK: return locked_ ? WDT_LOCK_LOCKED : 0;
    default: return 0;
  }
}

void Watchdog::write(std::uint32_t offset, std::uint32_t value) {
  // Comes before the lock test, or a locked watchdog could never be unlocked. Any value but the
  // unlock key locks.
  if (offset == WDT_O_LOCK) {
    locked_ = value != WDT_LOCK_UNLOCK;
    return;
  }
  if (locked_) return;
  switch (offset) {
    case WDT_O_LOAD:
      load_ = value;
      counter_.setReload(load_);
      counter_.setCount(load_);
      break;
    case WDT_O_CTL: {
      // INTEN, once set, stays set until a reset.
      const bool starting = (ctl_ & WDT_CTL_INTEN) == 0 && (value & WDT_CTL_INTEN) != 0;
      // After INTEN | RESEN, writing 0 clears RESEN and leaves INTEN. Since `starting` needs INTEN
      // to go from 0 to 1, later CTL writes don't reload the count.
      ctl_ = (ctl_ & WDT_CTL_INTEN) | (value & kCtlBits);
      if (starting) {
        counter_.setCount(load_);
        counter_.start();
      }
      updateIrq();
      break;
    }
    case WDT_O_ICR:  // any value: the time-out clears and the count reloads
      ris_ = false;
      counter_.setCount(load_);
      updateIrq();
      break;
    case WDT_O_TEST: test_ = value & WDT_TEST_STALL; break;
    default: break;  // VALUE, RIS and MIS are read-only
  }
}

void Watchdog::timeout() {
  if (ris_) {
    // The second time-out with the first not cleared.
    if ((ctl_ & WDT_CTL_RESEN) != 0 && resetChip_) resetChip_();
    return;
  }
  // Set before nmi_() runs, so a handler that reads RIS sees the time-out.
  ris_ = true;
  if ((ctl_ & WDT_CTL_INTTYPE) != 0 && nmi_) nmi_();
  updateIrq();
}

void Watchdog::updateIrq() {
  // With INTTYPE the time-out is the NMI's, not the interrupt line's.
  const bool level = ris_ && (ctl_ & WDT_CTL_INTEN) != 0 && (ctl_ & WDT_CTL_INTTYPE) == 0;
  if (level != level_ && irq_) irq_(level);
  level_ = level;
}

void Watchdog::state(StateIo& io) {
  StateIo::Group g(io, name_);
  io.field("clocked", clocked_);
  counter_.state(io);
  io.field("load", load_);
  io.field("ctl", ctl_);
  io.field("test", test_);
  io.field("ris", ris_);
  io.field("locked", locked_);
  // Restoring calls no irq_; the saved level is what the next updateIrq() compares with.
  io.field("level", level_);
}

}  // namespace vandrel::sim
