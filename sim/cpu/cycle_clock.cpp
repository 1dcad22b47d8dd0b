/*
 * Restarts the time base at each change of rate, and converts a simulated time back into the cycle
 * count that reaches it.
 */
#include "sim/cpu/cycle_clock.h"

#include <limits>

#include "sim/cpu/sim_error.h"

namespace vandrel::sim {

void CycleClock::setHz(std::uint32_t hz) {
  if (hz == 0) throw SimError("the core clock cannot be 0 Hz");
  // Must precede the new hz_, since now() uses the old rate; during construction hz_ is 0, which
  // now() would divide by.
  baseTime_ = hz_ != 0 ? now() : 0;
  baseCycles_ = cycles_;
  hz_ = hz;
  ++generation_;
}

std::uint64_t CycleClock::cycleAt(SimTime t) const {
  if (t <= baseTime_) return baseCycles_;
  // Smallest n with floor(n * 1e12 / hz) >= dt, that is n = ceil(dt * hz / 1e12).
  const unsigned __int128 scaled = static_cast<unsigned __int128>(t - baseTime_) * hz_;
  const unsigned __int128 n = (scaled + kSecond - 1) / kSecond;
  const unsigned __int128 at = baseCycles_ + n;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return at > kMax ? kMax : static_cast<std::uint64_t>(at);
}

}  // namespace vandrel::sim
