/*
 * Turns a cycle budget into whole loop passes by integer division, keeping no state.
 */
#include "sim/cpu/fast_forward.h"

#include <algorithm>

namespace vandrel::sim {

LoopSkip skipCountdown(std::uint32_t counter, std::uint64_t budget) {
  const std::uint64_t remaining = counter == 0 ? std::uint64_t{1} << 32 : counter;
  // Counter 10 and budget 7 give min(9, 6 / 3) = 2 passes, 6 cycles, counter 8.
  const std::uint64_t passes = std::min(remaining - 1, (budget - 1) / kCountdownPassCycles);
  return {passes, passes * kCountdownPassCycles, static_cast<std::uint32_t>(counter - passes)};
}

LoopSkip skipSelfBranch(std::uint64_t budget) {
  const std::uint64_t passes = (budget - 1) / kSelfBranchPassCycles;
  return {passes, passes * kSelfBranchPassCycles, 0};
}

}  // namespace vandrel::sim
