#include "sim/cpu/thumb_block.h"

namespace vandrel::sim {
namespace {

std::uint16_t halfword(std::span<const std::uint8_t> code, std::size_t at) {
  return static_cast<std::uint16_t>(code[at] | code[at + 1] << 8);
}

// SUBS Rdn, #1 (T2: 00111 nnn 00000001) or SUBS Rd, Rn, #1 with Rd == Rn
// (T1: 0001111 001 nnn ddd); -1 if neither.
int countdownRegister(std::uint16_t hw) {
  if ((hw & 0xF8FF) == 0x3801) return (hw >> 8) & 7;
  if ((hw & 0xFFC0) == 0x1E40 && ((hw >> 3) & 7) == (hw & 7)) return hw & 7;
  return -1;
}

constexpr std::uint16_t kBneBackOneInstruction = 0xD1FD;  // bne.n to the halfword before it
constexpr std::uint16_t kWideBneBackOneInstruction[] = {0xF47F, 0xAFFD};  // bne.w to the halfword before it
constexpr std::uint16_t kBranchToItself = 0xE7FE;         // b.n .
constexpr std::uint16_t kWideBranchToItself[] = {0xF7FF, 0xBFFE};  // b.w .

}  // namespace

std::uint32_t countInstructions(std::span<const std::uint8_t> code) {
  std::uint32_t n = 0;
  for (std::size_t at = 0; at + 1 < code.size(); ++n) at += startsWideInstruction(halfword(code, at)) ? 4 : 2;
  return n;
}

BlockShape shapeOf(std::span<const std::uint8_t> code) {
  BlockShape shape{countInstructions(code), BlockKind::Plain, 0};
  const auto at = [&](std::size_t i) { return halfword(code, 2 * i); };
  const int reg = code.size() >= 4 ? countdownRegister(at(0)) : -1;
  const bool bneBack = (code.size() == 4 && at(1) == kBneBackOneInstruction) ||
                       (code.size() == 6 && at(1) == kWideBneBackOneInstruction[0] &&
                        at(2) == kWideBneBackOneInstruction[1]);
  if (reg >= 0 && bneBack) {
    shape.kind = BlockKind::Countdown;
    shape.counter = static_cast<std::uint8_t>(reg);
  } else if ((code.size() == 2 && at(0) == kBranchToItself) ||
             (code.size() == 4 && at(0) == kWideBranchToItself[0] && at(1) == kWideBranchToItself[1])) {
    shape.kind = BlockKind::SelfBranch;
  }
  return shape;
}

BlockCache::BlockCache(const Emulator& emu) : emu_(emu), slots_(kSlots) {}

std::vector<std::uint8_t> BlockCache::code(std::uint32_t address, std::uint32_t size) const {
  std::vector<std::uint8_t> bytes(size);
  emu_.read(address, bytes);
  return bytes;
}

const BlockShape& BlockCache::lookup(std::uint32_t address, std::uint32_t size) {
  Slot& slot = slots_[(address >> 1) % kSlots];
  if (slot.address != address || slot.size != size) {
    slot.address = address;
    slot.size = size;
    slot.shape = shapeOf(code(address, size));
  }
  return slot.shape;
}

std::uint32_t BlockCache::instructionsBetween(std::uint32_t start, std::uint32_t pc) const {
  if (pc <= start) return 0;
  return countInstructions(code(start, pc - start));
}

void BlockCache::clear() {
  for (Slot& s : slots_) s = Slot{};
}

}  // namespace vandrel::sim
