// A watchdog timer (WDT0 on the system clock, WDT1 on PIOSC): LOAD, VALUE,
// CTL, ICR, RIS, MIS, TEST and LOCK.
//
// Setting CTL.INTEN starts the counter down from LOAD (only a reset stops
// it). Reaching 0 is a time-out: RIS is set, the interrupt line goes high
// (or, with CTL.INTTYPE, the NMI is pended instead) and the counter reloads
// from LOAD on the next tick, so later time-outs are LOAD + 1 ticks apart.
// A time-out while RIS is still set, with CTL.RESEN, resets the chip (the
// `resetChip` callback). A write of LOAD reloads the counter at once; any
// write of ICR clears RIS and reloads it.
//
// LOCK: the key 0x1ACCE551 unlocks the other registers, any other value
// locks them, and a read gives 1 while locked; writes to a locked watchdog
// are ignored. WDT1's CTL.WRC reads 1: its writes complete at once.
//
// TEST.STALL is kept. While a debugger holds the core, simulated time stands
// still, so the watchdog stops with it whether or not STALL is set.
//
// Never stepped: the count is a TickCounter, a function of time. A gated
// watchdog holds its count. Reads of other offsets give 0 and writes to
// them are ignored (implements() says which).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "driverlib/hw/hw_watchdog.h"
#include "sim/core/clock_tree.h"
#include "sim/core/peripheral.h"
#include "sim/core/scheduler.h"
#include "sim/core/tick_counter.h"

namespace vandrel::sim {

class Watchdog : public Peripheral {
 public:
  enum class Clock { System, Piosc };

  // `irq`: the interrupt line (IRQ 18, shared by both watchdogs); `nmi`
  // pends the NMI; `resetChip` resets the chip for this watchdog.
  Watchdog(std::string name, Scheduler& scheduler, ClockTree& clocks, Clock clock, IrqLine irq,
           std::function<void()> nmi, std::function<void()> resetChip);
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  std::string_view name() const override { return name_; }
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value) override;
  bool implements(std::uint32_t offset) const override;

  void reset() override;
  // Registers, the counter with its time-out event, the line's level.
  void state(StateIo& io) override;
  void setClocked(bool on) override;

 private:
  void timeout();
  void applyClock();
  void updateIrq();

  std::string name_;
  ClockTree& clocks_;
  const Clock clock_;
  IrqLine irq_;
  std::function<void()> nmi_;
  std::function<void()> resetChip_;
  bool clocked_ = false;

  TickCounter counter_;
  std::uint32_t load_ = WDT_LOAD_RESET;
  std::uint32_t ctl_ = 0;
  std::uint32_t test_ = 0;
  bool ris_ = false;
  bool locked_ = false;
  bool level_ = false;
};

}  // namespace vandrel::sim
