// What the run loop needs to know about a translated block, from its bytes:
// how many instructions it holds, and whether it is one of the two loops that
// can be skipped (a countdown `subs rN, #1; bne` to itself, and `b .`).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "sim/cpu/emulator.h"

namespace vandrel::sim {

// A halfword whose top five bits are 0b11101, 0b11110 or 0b11111 starts a
// 32-bit Thumb-2 instruction.
constexpr bool startsWideInstruction(std::uint16_t halfword) {
  const unsigned top = halfword >> 11;
  return top == 0b11101 || top == 0b11110 || top == 0b11111;
}

std::uint32_t countInstructions(std::span<const std::uint8_t> code);

enum class BlockKind : std::uint8_t {
  Plain,
  Countdown,   // subs rN, #1 ; bne <itself>  (rN in r0..r7; bne.n or bne.w)
  SelfBranch,  // b <itself>
};

struct BlockShape {
  std::uint32_t instructions = 0;
  BlockKind kind = BlockKind::Plain;
  std::uint8_t counter = 0;  // N of a countdown's rN
};

BlockShape shapeOf(std::span<const std::uint8_t> code);

// Shapes of the blocks seen, by address; a block is read and decoded the
// first time it runs.
class BlockCache {
 public:
  explicit BlockCache(const Emulator& emu);

  const BlockShape& lookup(std::uint32_t address, std::uint32_t size);
  // Instructions from `start` up to (not including) the one at `pc`.
  std::uint32_t instructionsBetween(std::uint32_t start, std::uint32_t pc) const;
  // After the host rewrites code.
  void clear();

 private:
  static constexpr std::size_t kSlots = 4096;  // direct-mapped by address
  struct Slot {
    std::uint32_t address = 1;  // odd: matches no block
    std::uint32_t size = 0;
    BlockShape shape;
  };
  std::vector<std::uint8_t> code(std::uint32_t address, std::uint32_t size) const;

  const Emulator& emu_;
  std::vector<Slot> slots_;
};

}  // namespace vandrel::sim
