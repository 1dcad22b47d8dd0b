// What the run loop needs to know about a translated block, from its bytes:
// how many instructions it holds, whether it is one of the two loops that
// can be skipped (a countdown `subs rN, #1; bne` to itself, and `b .`), and
// how far it may move SP down.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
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

// Whether the instruction just after `code` is one of the conditional
// instructions of an IT block that `code` opened (IT's mask names one to four;
// ARMv7-M A7.7.38).
bool endsInsideItBlock(std::span<const std::uint8_t> code);

enum class BlockKind : std::uint8_t {
  Plain,
  Countdown,   // subs rN, #1 ; bne <itself>  (rN in r0..r7; bne.n or bne.w)
  SelfBranch,  // b <itself>
};

// The furthest down one instruction may move SP, in bytes: 0 for one that
// leaves SP alone or only raises it, kUnboundedStackDrop for one that writes
// SP with a value its encoding does not bound (MOV SP, Rm; ADD SP, Rm;
// LDR SP; MSR MSP; ...).
constexpr std::uint32_t kUnboundedStackDrop = 0xFFFFFFFF;
std::uint32_t stackDropOf(std::uint16_t hw1, std::uint16_t hw2);
// A block's stackDrop when its only moves of SP down are such writes, with no
// store after the first: SP is known again after the block, and the block
// stores nothing relative to it before then.
constexpr std::uint32_t kStackSetByBlock = 0xFFFFFFFE;

struct BlockShape {
  std::uint32_t instructions = 0;
  BlockKind kind = BlockKind::Plain;
  std::uint8_t counter = 0;  // N of a countdown's rN
  bool sendsEvent = false;   // holds a SEV (which the emulator runs as a no-op)
  bool endsInCall = false;   // its last instruction is BL or BLX: it returns to the block's end
  // The sum of its instructions' stackDropOf (kUnboundedStackDrop if one is
  // unbounded, or kStackSetByBlock): SP stays above SP at its start less
  // this while it runs.
  std::uint32_t stackDrop = 0;
  // The run loop must look at the block beyond its time: a loop to skip, or a SEV.
  bool special() const { return kind != BlockKind::Plain || sendsEvent; }
  // special() and a stackDrop other than 0 as bits of one byte, for the
  // block hook's fast path: 0 for nearly every block.
  static constexpr std::uint8_t kSpecial = 1, kDropsStack = 2;
  std::uint8_t looks = 0;
  // Bit h: an instruction starts at halfword h (of the first 64), for
  // counting the instructions before one without reading the bytes again.
  static constexpr unsigned kStartBits = 64;
  std::uint64_t starts = 0;
};

BlockShape shapeOf(std::span<const std::uint8_t> code);

// What a load or store instruction touches, from its encoding and the
// registers as they stand while it executes (the emulator writes its
// registers back before every access that may fault; base and index
// registers are written back only after the access).
struct DataAccessForm {
  bool load = false;
  bool store = false;
  // The bytes it may touch, [first, first + length); length 0: not told.
  std::uint32_t first = 0;
  std::uint32_t length = 0;
  bool several = false;  // may make more than one access (LDM, PUSH, LDRD, ...)
};
// `reg(n)` reads rN (n = 13 is SP; 0..14); `pc` is the instruction's address.
// Empty for an instruction that makes no data access.
using ReadRegister = std::function<std::uint32_t(unsigned)>;
std::optional<DataAccessForm> dataAccessOf(std::uint16_t hw1, std::uint16_t hw2, std::uint32_t pc,
                                           const ReadRegister& reg);

// The instruction of the block at `start` that made a data access to
// `address` (a write or not), looking from byte `from` of the block on
// (accesses of one pass come in program order): the first load or store of
// that direction whose operands reach the address, else the first whose
// address cannot be told, else the first of that direction. Used where the
// emulator reports only the block's start as PC; `start` if nothing fits.
// `from` is then moved to where the next access of the pass may come from.
std::uint32_t accessingInstruction(std::span<const std::uint8_t> code, std::uint32_t start, std::uint32_t& from,
                                   std::uint32_t address, bool write, const ReadRegister& reg);

// Shapes of the blocks seen, by address; a block is read and decoded the
// first time it runs.
class BlockCache {
 public:
  explicit BlockCache(const Emulator& emu);

  // A block's address and size as one word, compared at once.
  static constexpr std::uint64_t key(std::uint32_t address, std::uint32_t size) {
    return address | std::uint64_t{size} << 32;
  }
  // The shape if the block is in the cache; nullptr if it must be decoded.
  const BlockShape* find(std::uint32_t address, std::uint32_t size) const {
    const Slot& slot = slots_[(address >> 1) % kSlots];
    return slot.key == key(address, size) ? &slot.shape : nullptr;
  }
  const BlockShape& lookup(std::uint32_t address, std::uint32_t size) {
    Slot& slot = slots_[(address >> 1) % kSlots];
    if (slot.key != key(address, size)) [[unlikely]]
      decode(slot, address, size);
    return slot.shape;
  }
  // Instructions from `start` up to (not including) the one at `pc`.
  std::uint32_t instructionsBetween(std::uint32_t start, std::uint32_t pc) const;
  // Whether the instruction at `pc` is inside an IT block opened in the
  // block at `start`.
  bool insideItBlock(std::uint32_t start, std::uint32_t pc) const;
  // The block's bytes into `out` (at most its size); false if unreadable.
  bool read(std::uint32_t address, std::span<std::uint8_t> out) const { return emu_.tryRead(address, out); }
  // After the host rewrites code.
  void clear();

 private:
  static constexpr std::size_t kSlots = 4096;  // direct-mapped by address
  struct Slot {
    std::uint64_t key = 1;  // an odd address: matches no block
    BlockShape shape;
  };
  std::vector<std::uint8_t> code(std::uint32_t address, std::uint32_t size) const;
  void decode(Slot& slot, std::uint32_t address, std::uint32_t size) const;

  const Emulator& emu_;
  std::vector<Slot> slots_;
};

}  // namespace vandrel::sim
