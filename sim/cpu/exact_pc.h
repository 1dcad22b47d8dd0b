// Which instruction made a peripheral access. The emulator writes an
// instruction's address to PC before running it only where a code hook
// covers it; elsewhere PC in memory callbacks is the block's start. So the
// first peripheral access of a block finds its instruction from the block's
// bytes and the registers (which are current in memory callbacks), and the
// block gets a code hook over its range from then on.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "sim/cpu/emulator.h"
#include "sim/cpu/thumb_block.h"

namespace vandrel::sim {

class ExactPc {
 public:
  ExactPc(Emulator& emu, const BlockCache& blocks) : emu_(emu), blocks_(blocks) {}

  // A block begins: nothing of it has run.
  void newBlock() {
    hookRan_ = false;
    resolvedFrom_ = 0;
  }
  // A code hook ran in the block in progress: PC is exact.
  void sawInstruction() { hookRan_ = true; }

  // The instruction of the block [start, end) making a data access to
  // `address` now.
  std::uint32_t accessPc(std::uint32_t address, bool write, std::uint32_t start, std::uint32_t end);
  // Whether code hooks wait to be placed (from the block hook, where the
  // translations they need dropped are not running).
  bool due() const { return toInstrument_.has_value(); }
  void place();
  // The code was rewritten: the hooks placed for the old code go.
  void forget();
  // Blocks that have been given a code hook.
  std::size_t ranges() const { return ranges_.size(); }

 private:
  static void hook(uc_engine*, uint64_t, uint32_t, void* self);

  Emulator& emu_;
  const BlockCache& blocks_;
  struct Range {
    std::uint32_t begin, end;  // [begin, end)
    EmulatorHook hook;
  };
  std::vector<Range> ranges_;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> toInstrument_;
  bool hookRan_ = false;            // in the block in progress
  std::uint32_t resolvedFrom_ = 0;  // bytes into the block: where its next access may come from
};

}  // namespace vandrel::sim
