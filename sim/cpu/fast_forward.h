// How many passes of a busy loop can be skipped at once, so that the run
// reaches the next scheduled event (or the run's time limit) at exactly the
// cycle that plain execution would.
//
// The run loop stops or runs events at the first block boundary at or after
// the deadline; a pass begins at a block boundary. Skipping k passes and then
// executing one normally puts the next boundary where plain execution would
// have put the one that first reaches the deadline, so k is the largest count
// that leaves the start of the executed pass before it.
#pragma once

#include <cstdint>

namespace vandrel::sim {

// subs rN, #1 (1 cycle) + taken bne (1 + 1); the last pass, not taken, is 2.
inline constexpr unsigned kCountdownPassCycles = 3;
// b . : one instruction, always taken.
inline constexpr unsigned kSelfBranchPassCycles = 2;

struct LoopSkip {
  std::uint64_t passes = 0;
  std::uint64_t cycles = 0;
  std::uint32_t counter = 0;  // rN after the skipped passes (countdown only)
};

// `counter`: rN at the top of the loop (0 means 2^32 passes). `budget`: cycles
// from now to the deadline, at least 1. The last pass is never skipped, so the
// loop's exit runs as plain code.
LoopSkip skipCountdown(std::uint32_t counter, std::uint64_t budget);
LoopSkip skipSelfBranch(std::uint64_t budget);

}  // namespace vandrel::sim
