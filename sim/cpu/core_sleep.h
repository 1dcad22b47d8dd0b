// The core's sleep (WFI, WFE, sleep-on-exit) and the event register: whether
// something wakes it is decided here; the time it sleeps through is the run
// loop's.
#pragma once

#include <cstdint>

#include "sim/core/state.h"
#include "sim/cpu/emulator.h"
#include "sim/cpu/nvic.h"
#include "sim/cpu/system_control_space.h"

namespace vandrel::sim {

class CoreSleep {
 public:
  enum class Kind { Awake, Wfi, Wfe };

  CoreSleep(const Emulator& emu, const Nvic& nvic, const SystemControlSpace& scs)
      : emu_(emu), nvic_(nvic), scs_(scs) {}

  bool asleep() const { return kind_ != Kind::Awake; }
  void sleep(Kind kind) { kind_ = kind; }
  // SEV, and every exception return (ARMv7-M B1.5.18).
  void sendEvent() { eventRegister_ = true; }
  // A wake-up event for the sleep in progress: an exception that would
  // preempt were PRIMASK clear (PRIMASK wakes the core without letting it
  // take the exception); for WFE also the event register, and with SEVONPEND
  // any exception newly pending, enabled or not.
  bool wakeEvent() const;
  // WFE's look at the event register: whether it was set (WFE then goes
  // straight on); it is clear afterwards.
  bool consumeEvent();
  // Woken by a wake-up event: the event that ended a WFE is consumed.
  void wake();
  // The chip's reset: awake, the event register clear.
  void reset();
  void state(StateIo& io);

 private:
  // The event register as WFE sees it: set, or (SEVONPEND) an exception
  // pended since the last WFE.
  bool eventSet() const { return eventRegister_ || (scs_.sevOnPend() && nvic_.pendings() != pendingsSeen_); }

  const Emulator& emu_;
  const Nvic& nvic_;
  const SystemControlSpace& scs_;
  Kind kind_ = Kind::Awake;
  bool eventRegister_ = false;
  std::uint64_t pendingsSeen_ = 0;
};

}  // namespace vandrel::sim
