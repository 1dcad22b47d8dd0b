// The core's cycle count and the simulated time it stands for.
//
// Time is exact across changes of rate: the time of the last change plus the
// time of the cycles counted since, at the rate in force.
#pragma once

#include <cstdint>

#include "sim/core/state.h"
#include "sim/core/time.h"

namespace vandrel::sim {

class CycleClock {
 public:
  static constexpr std::uint32_t kResetHz = 16'000'000;  // PIOSC

  explicit CycleClock(std::uint32_t hz = kResetHz) { setHz(hz); }

  std::uint64_t cycles() const { return cycles_; }
  std::uint32_t hz() const { return hz_; }
  SimTime now() const { return baseTime_ + cyclesToTime(cycles_ - baseCycles_, hz_); }

  void advance(std::uint64_t cycles) { cycles_ += cycles; }

  // The rate from now on; throws SimError for 0 Hz.
  void setHz(std::uint32_t hz);

  // The first cycle count at which now() >= t, at the current rate
  // (saturating at the largest count).
  std::uint64_t cycleAt(SimTime t) const;

  // Changes with every setHz: a cached cycleAt() is stale when it does.
  std::uint64_t generation() const { return generation_; }

  // The count, the rate and its base, for a snapshot (a load is a new
  // generation).
  void state(StateIo& io) {
    io.field("cycles", cycles_);
    io.field("baseCycles", baseCycles_);
    io.field("baseTime", baseTime_);
    io.field("hz", hz_);
    if (io.loading()) ++generation_;
  }

 private:
  std::uint64_t cycles_ = 0;
  std::uint64_t baseCycles_ = 0;
  SimTime baseTime_ = 0;
  std::uint32_t hz_ = 0;
  std::uint64_t generation_ = 0;
};

}  // namespace vandrel::sim
