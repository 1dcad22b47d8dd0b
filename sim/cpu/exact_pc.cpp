#include "sim/cpu/exact_pc.h"

#include <algorithm>
#include <array>
#include <span>

namespace vandrel::sim {
namespace {

// The emulator's register ids of r0..r14, for operands.
int operandRegister(unsigned n) {
  static constexpr std::array<int, 15> kIds{UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                            UC_ARM_REG_R4, UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                                            UC_ARM_REG_R8, UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                                            UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR};
  return kIds[n % kIds.size()];
}

// Neighbouring blocks (within this many bytes) share one code hook, so that
// a driver's functions do not each add one.
constexpr std::uint32_t kMergeGap = 256;
// Beyond this many ranges, one hook covers all code.
constexpr std::size_t kMaxRanges = 64;
constexpr std::uint32_t kAllCode = 0xFFFFFFFF;

}  // namespace

void ExactPc::hook(uc_engine*, uint64_t, uint32_t, void* self) { static_cast<ExactPc*>(self)->hookRan_ = true; }

std::uint32_t ExactPc::accessPc(std::uint32_t address, bool write, std::uint32_t start, std::uint32_t end) {
  const std::uint32_t pc = emu_.reg(UC_ARM_REG_PC);
  if (hookRan_ || end <= start) return pc;
  // No code hook in this block yet: PC is its start (or, after the emulator
  // mapped a block, some earlier instruction of it). Find the instruction
  // from the block's bytes, and give the block a code hook from now on.
  std::array<std::uint8_t, 512> bytes{};
  const std::uint32_t size = std::min<std::uint32_t>(end - start, bytes.size());
  const std::span<std::uint8_t> code(bytes.data(), size);
  toInstrument_ = {start, end};
  if (!blocks_.read(start, code)) return pc;
  return accessingInstruction(code, start, resolvedFrom_, address, write,
                              [this](unsigned n) { return emu_.reg(operandRegister(n)); });
}

void ExactPc::place() {
  auto [begin, end] = *std::exchange(toInstrument_, std::nullopt);
  // Already covered (the whole code, or this block): nothing to translate again.
  for (const Range& r : ranges_)
    if (r.begin <= begin && end <= r.end) return;
  if (ranges_.size() >= kMaxRanges) {
    // Code that touches peripherals from everywhere (garbled code in an
    // exception storm): one hook over all code, and no more retranslation.
    ranges_.clear();
    ranges_.push_back({0, kAllCode, emu_.addCodeHook(&ExactPc::hook, this, 0, kAllCode - 1)});
    emu_.dropCode(0, kAllCode);
    return;
  }
  std::vector<Range> kept;
  for (Range& r : ranges_) {
    if (begin <= r.end + kMergeGap && r.begin <= end + kMergeGap) {
      begin = std::min(begin, r.begin);
      end = std::max(end, r.end);
    } else {
      kept.push_back(std::move(r));
    }
  }
  kept.push_back({begin, end, emu_.addCodeHook(&ExactPc::hook, this, begin, end - 1)});
  ranges_ = std::move(kept);
  emu_.dropCode(begin, end);
}

void ExactPc::forget() {
  ranges_.clear();
  toInstrument_.reset();
}

}  // namespace vandrel::sim
