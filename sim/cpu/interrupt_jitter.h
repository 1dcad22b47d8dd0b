// The delay of each interrupt's arrival at the core (--irq-jitter): for every
// exception that becomes the highest pending one, 0..maxCycles cycles drawn
// from a generator seeded once, the same on every host.
#pragma once

#include <cstdint>
#include <limits>

#include "sim/core/state.h"

namespace vandrel::sim {

// Each interrupt's arrival at the core is delayed by 0..maxCycles cycles drawn
// from a generator seeded with `seed`; maxCycles 0 is off.
struct IrqJitter {
  std::uint64_t seed = 0;
  std::uint32_t maxCycles = 0;
};

class InterruptJitter {
 public:
  static constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

  void configure(IrqJitter jitter);
  const IrqJitter& settings() const { return settings_; }
  bool on() const { return settings_.maxCycles != 0; }

  // Whether `exception`, the highest pending one at cycle `now`, has arrived
  // at the core (always, with the jitter off). A new one draws its delay.
  bool arrived(unsigned exception, std::uint64_t now);
  // The cycle at which the one waiting arrives; kNever if none waits.
  std::uint64_t arrival() const { return for_ != 0 ? arrival_ : kNever; }
  // An exception was taken (or the core reset): the next one draws afresh.
  void taken() { for_ = 0; }

  void state(StateIo& io);

 private:
  IrqJitter settings_;
  std::uint64_t rng_ = 0;
  unsigned for_ = 0;  // the pending exception the delay was drawn for
  std::uint64_t arrival_ = 0;
};

}  // namespace vandrel::sim
