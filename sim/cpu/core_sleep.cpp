/*
 * Decides whether a pending exception or the event register ends the core's sleep, and uses up the
 * event when a WFE ends.
 */
#include "sim/cpu/core_sleep.h"

namespace vandrel::sim {

bool CoreSleep::wakeEvent() const {
  if (const unsigned next = nvic_.highestPending(); next != 0) {
    const auto basepri = static_cast<std::uint8_t>(emu_.reg(UC_ARM_REG_BASEPRI));
    const bool faultmask = emu_.reg(UC_ARM_REG_FAULTMASK) != 0;
    // BASEPRI and FAULTMASK can still hold a wake-up back; only PRIMASK is passed as clear.
    if (nvic_.preempts(next, nvic_.executionPriority(false, basepri, faultmask))) return true;
  }
  return kind_ == Kind::Wfe && eventSet();
}

bool CoreSleep::consumeEvent() {
  const bool event = eventSet();
  eventRegister_ = false;
  // Exceptions pended up to now no longer count as a SEVONPEND event.
  pendingsSeen_ = nvic_.pendings();
  return event;
}

void CoreSleep::wake() {
  if (kind_ == Kind::Wfe) consumeEvent();
  kind_ = Kind::Awake;
}

void CoreSleep::reset() {
  kind_ = Kind::Awake;
  eventRegister_ = false;
}

void CoreSleep::state(StateIo& io) {
  io.field("eventRegister", eventRegister_);
  io.field("pendingsSeen", pendingsSeen_);
  io.field("sleep", kind_);
}

}  // namespace vandrel::sim
