#include "sim/cpu/thumb_block.h"

#include <algorithm>
#include <array>
#include <bit>

namespace vandrel::sim {
namespace {

// Little-endian: bytes FD D1 give 0xD1FD. The caller must make sure that `at` + 1 is inside the
// span.
std::uint16_t halfword(std::span<const std::uint8_t> code, std::size_t at) {
  return static_cast<std::uint16_t>(code[at] | code[at + 1] << 8);
}

// SUBS Rdn, #1 (T2: 00111 nnn 00000001) or SUBS Rd, Rn, #1 with Rd == Rn
// (T1: 0001111 001 nnn ddd); -1 if neither.
int countdownRegister(std::uint16_t hw) {
  // 0x3B01 matches with register 3, and so does 0x1E5B in the other encoding, where both register
  // fields are 3.
  if ((hw & 0xF8FF) == 0x3801) return (hw >> 8) & 7;
  if ((hw & 0xFFC0) == 0x1E40 && ((hw >> 3) & 7) == (hw & 7)) return hw & 7;
  return -1;
}

// Branch offsets count from the instruction's address + 4: here the offset is -3 halfwords, so -6
// + 4 = -2 bytes, which is the halfword before.
constexpr std::uint16_t kBneBackOneInstruction = 0xD1FD;  // bne.n to the halfword before it
constexpr std::uint16_t kWideBneBackOneInstruction[] = {0xF47F, 0xAFFD};  // bne.w to the halfword before it
// Offset -2 halfwords: -4 + 4 = 0, the branch itself.
constexpr std::uint16_t kBranchToItself = 0xE7FE;         // b.n .
constexpr std::uint16_t kWideBranchToItself[] = {0xF7FF, 0xBFFE};  // b.w .
constexpr std::uint16_t kSev = 0xBF40;
constexpr std::uint16_t kWideSev[] = {0xF3AF, 0x8004};

// IT: 10111111 firstcond mask, with a mask other than 0 (0 is a hint: NOP,
// YIELD, WFE, WFI, SEV).
bool isIt(std::uint16_t hw) { return (hw & 0xFF00) == 0xBF00 && (hw & 0xF) != 0; }
// The instructions an IT makes conditional: the mask's lowest set bit ends it.
unsigned itLength(std::uint16_t hw) { return 4 - static_cast<unsigned>(std::countr_zero(hw & 0xFu)); }

// Bit 7 separates BLX from BX: 0x47A0 (BLX r4) matches, 0x4770 (BX LR) does not. In the wide form,
// bit 14 of the second halfword is what tells BL from a plain B.W.
bool isCall(std::uint16_t hw1, std::uint16_t hw2, bool wide) {
  if (!wide) return (hw1 & 0xFF87) == 0x4780;  // BLX Rm
  return (hw1 & 0xF800) == 0xF000 && (hw2 & 0xD000) == 0xD000;  // BL
}

// ThumbExpandImm (ARMv7-M A5.3.2) of i:imm3:imm8 in a modified-immediate
// data-processing instruction.
std::uint32_t expandImmediate(std::uint16_t hw1, std::uint16_t hw2) {
  const std::uint32_t imm12 = (hw1 & 0x0400u) << 1 | (hw2 & 0x7000u) >> 4 | (hw2 & 0xFFu);
  const std::uint32_t imm8 = imm12 & 0xFF;
  switch (imm12 >> 8) {
    case 0: return imm8;
    case 1: return imm8 << 16 | imm8;
    case 2: return imm8 << 24 | imm8 << 8;
    case 3: return imm8 << 24 | imm8 << 16 | imm8 << 8 | imm8;
    default: return std::rotr(0x80u | (imm12 & 0x7F), static_cast<int>(imm12 >> 7));
  }
}

constexpr unsigned kSp = 13;

}  // namespace

std::uint32_t stackDropOf(std::uint16_t hw1, std::uint16_t hw2) {
  constexpr std::uint32_t kNone = 0;
  constexpr std::uint32_t kAny = kUnboundedStackDrop;
  const auto bits = [](std::uint32_t v, unsigned low, unsigned n) { return (v >> low) & ((1u << n) - 1); };
  if (!startsWideInstruction(hw1)) {
    // PUSH (T1), SUB SP, SP, #imm7 (T1), and ADD/MOV (register, T2/T1)
    // whose Rd is SP, the only 16-bit writers of SP (A6.2).
    if ((hw1 & 0xFE00) == 0xB400) return 4 * static_cast<std::uint32_t>(std::popcount(hw1 & 0x1FFu));
    if ((hw1 & 0xFF80) == 0xB080) return 4 * (hw1 & 0x7Fu);
    if ((hw1 & 0xFD00) == 0x4400 && (bits(hw1, 7, 1) << 3 | bits(hw1, 0, 3)) == kSp) return kAny;
    return kNone;
  }
  const unsigned rn = hw1 & 0xF;
  const unsigned rt = hw2 >> 12;
  const unsigned rd = bits(hw2, 8, 4);
  const bool load = (hw1 & 0x0010) != 0;
  if ((hw1 & 0xFE40) == 0xE800) {
    // LDM/STM (A6.3.5): a load of SP, or DB with SP written back.
    if (load && (hw2 & 0x2000) != 0) return kAny;
    const bool writeback = (hw1 & 0x0020) != 0;
    const bool decrement = bits(hw1, 7, 2) == 0b10;
    if (writeback && rn == kSp && decrement) return 4 * static_cast<std::uint32_t>(std::popcount(hw2));
    return kNone;
  }
  if ((hw1 & 0xFE40) == 0xE840) {
    // LDRD/STRD (P or W set), else exclusives and table branches (A6.3.6).
    if ((hw1 & 0x0120) != 0) {
      if (load && (rt == kSp || rd == kSp)) return kAny;
      const bool down = (hw1 & 0x0080) == 0;
      if ((hw1 & 0x0020) != 0 && rn == kSp && down) return 4 * (hw2 & 0xFFu);
      return kNone;
    }
    return rt == kSp || rd == kSp ? kAny : kNone;
  }
  if ((hw1 & 0xFE00) == 0xEA00) return rd == kSp ? kAny : kNone;  // data processing, shifted register
  if ((hw1 & 0xEE00) == 0xEC00) {
    // Extension register and coprocessor loads and stores (VPUSH, VSTMDB,
    // VLDM, LDC...), and the 64-bit transfers to core registers (A6.3.18).
    if ((hw1 & 0xEFE0) == 0xEC40) return load && (rt == kSp || rn == kSp) ? kAny : kNone;
    const bool down = (hw1 & 0x0080) == 0;
    if ((hw1 & 0x0020) != 0 && rn == kSp && down) return 4 * (hw2 & 0xFFu);
    return kNone;
  }
  if ((hw1 & 0xEF00) == 0xEE00) return (hw2 & 0x0010) != 0 && load && rt == kSp ? kAny : kNone;  // MRC, VMOV, VMRS
  if ((hw1 & 0xF800) == 0xF000 && (hw2 & 0x8000) == 0) {
    if (rd != kSp) return kNone;
    if ((hw1 & 0xFA00) == 0xF000) {
      // Modified immediate (A6.3.1): SUB SP, SP, #const drops by the
      // constant, ADD SP, SP, #const raises SP unless it wraps.
      const unsigned op = bits(hw1, 5, 4);
      const std::uint32_t imm = expandImmediate(hw1, hw2);
      if (op == 0b1101 && rn == kSp) return imm;
      if (op == 0b1000 && rn == kSp && imm < 0x80000000u) return kNone;
      return kAny;
    }
    // Plain binary immediate (A6.3.3): SUBW and ADDW with SP.
    const unsigned op = bits(hw1, 4, 5);
    const std::uint32_t imm12 = (hw1 & 0x0400u) << 1 | (hw2 & 0x7000u) >> 4 | (hw2 & 0xFFu);
    if (op == 0b01010 && rn == kSp) return imm12;
    if (op == 0b00000 && rn == kSp) return kNone;
    return kAny;
  }
  if ((hw1 & 0xF800) == 0xF000) {
    // Branches and miscellaneous control (A6.3.4): MSR MSP, MRS into SP.
    if ((hw1 & 0xFFE0) == 0xF380 && (hw2 & 0xD000) == 0x8000 && (hw2 & 0xFF) == 8) return kAny;
    if ((hw1 & 0xFFFF) == 0xF3EF && (hw2 & 0xD000) == 0x8000 && rd == kSp) return kAny;
    return kNone;
  }
  if ((hw1 & 0xFE00) == 0xF800) {
    // Single loads and stores (A6.3.7-A6.3.10): a load of SP, or the
    // immediate form with SP written back downwards.
    if (load && rt == kSp) return kAny;
    const bool indexed = (hw1 & 0x0080) == 0 && (hw2 & 0x0800) != 0 && (hw2 & 0x0100) != 0;
    if (indexed && rn == kSp && (hw2 & 0x0200) == 0) return hw2 & 0xFFu;
    return kNone;
  }
  if ((hw1 & 0xFF00) == 0xFA00) return rd == kSp ? kAny : kNone;  // data processing, register
  if ((hw1 & 0xFF80) == 0xFB00) return rd == kSp ? kAny : kNone;  // multiply
  if ((hw1 & 0xFF80) == 0xFB80) return rd == kSp || rt == kSp ? kAny : kNone;  // long multiply, divide
  return kNone;
}

// An IT counts as an instruction of its own. A wide instruction cut off by the end still counts
// once, and a lone last byte is ignored.
std::uint32_t countInstructions(std::span<const std::uint8_t> code) {
  std::uint32_t n = 0;
  for (std::size_t at = 0; at + 1 < code.size(); ++n) at += startsWideInstruction(halfword(code, at)) ? 4 : 2;
  return n;
}

// The code must start outside an IT block, as the count starts at 0. Example: ITE EQ is 0xBF0C,
// its mask 0xC has two trailing zeros, so 4 - 2 = 2 instructions follow; code that ends after the
// first of them leaves 1 and gives true.
bool endsInsideItBlock(std::span<const std::uint8_t> code) {
  unsigned left = 0;  // conditional instructions of the open IT block still to come
  for (std::size_t at = 0; at + 1 < code.size();) {
    const std::uint16_t hw = halfword(code, at);
    if (left > 0) {
      --left;
    } else if (isIt(hw)) {
      left = itLength(hw);
    }
    at += startsWideInstruction(hw) ? 4 : 2;
  }
  return left > 0;
}

BlockShape shapeOf(std::span<const std::uint8_t> code) {
  BlockShape shape{countInstructions(code), BlockKind::Plain, 0};
  const auto at = [&](std::size_t i) { return halfword(code, 2 * i); };
  for (std::size_t i = 0; i + 1 < code.size();) {
    const std::uint16_t hw1 = halfword(code, i);
    if (i / 2 < BlockShape::kStartBits) shape.starts |= std::uint64_t{1} << (i / 2);
    const bool wide = startsWideInstruction(hw1) && i + 3 < code.size();
    const std::uint16_t hw2 = wide ? halfword(code, i + 2) : 0;
    if ((!wide && hw1 == kSev) || (wide && hw1 == kWideSev[0] && hw2 == kWideSev[1])) shape.sendsEvent = true;
    if (shape.stackDrop != kUnboundedStackDrop) {
      const std::uint32_t drop = stackDropOf(hw1, hw2);
      const bool stores = drop != 0 || [&] {
        const auto access = dataAccessOf(hw1, hw2, 0, [](unsigned) { return 0u; });
        return access && access->store;
      }();
      if (shape.stackDrop == kStackSetByBlock) {
        if (stores) shape.stackDrop = kUnboundedStackDrop;
      } else if (drop == kUnboundedStackDrop) {
        shape.stackDrop = shape.stackDrop == 0 ? kStackSetByBlock : kUnboundedStackDrop;
      } else {
        shape.stackDrop = std::min(shape.stackDrop + std::min(drop, kStackSetByBlock), kStackSetByBlock - 1);
      }
    }
    i += wide ? 4 : 2;
    if (i + 1 >= code.size()) shape.endsInCall = isCall(hw1, hw2, wide);
  }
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
  shape.looks = static_cast<std::uint8_t>((shape.special() ? BlockShape::kSpecial : 0) |
                                         (shape.stackDrop != 0 ? BlockShape::kDropsStack : 0));
  return shape;
}

BlockCache::BlockCache(const Emulator& emu) : emu_(emu), slots_(kSlots) {}

std::vector<std::uint8_t> BlockCache::code(std::uint32_t address, std::uint32_t size) const {
  std::vector<std::uint8_t> bytes(size);
  emu_.read(address, bytes);
  return bytes;
}

namespace {
// Blocks are short: their bytes fit on the stack, with no allocation on the
// path of every peripheral access.
constexpr std::size_t kShortBlock = 512;
}  // namespace

void BlockCache::decode(Slot& slot, std::uint32_t address, std::uint32_t size) const {
  slot.key = key(address, size);
  slot.shape = shapeOf(code(address, size));
}

std::uint32_t BlockCache::instructionsBetween(std::uint32_t start, std::uint32_t pc) const {
  if (pc <= start) return 0;
  // Within the first halfwords of a block decoded from `start`: its
  // instructions begin where they did when it was decoded.
  const Slot& slot = slots_[(start >> 1) % kSlots];
  const std::uint32_t halfwords = (pc - start) / 2;
  if (static_cast<std::uint32_t>(slot.key) == start && pc - start <= slot.key >> 32 &&
      halfwords < BlockShape::kStartBits)
    return static_cast<std::uint32_t>(std::popcount(slot.shape.starts & ((std::uint64_t{1} << halfwords) - 1)));
  if (pc - start <= kShortBlock) {
    std::array<std::uint8_t, kShortBlock> bytes;  // the read fills what is counted
    const std::span<std::uint8_t> span(bytes.data(), pc - start);
    emu_.read(start, span);
    return countInstructions(span);
  }
  return countInstructions(code(start, pc - start));
}

bool BlockCache::insideItBlock(std::uint32_t start, std::uint32_t pc) const {
  if (pc <= start || pc - start > kShortBlock) return false;
  std::array<std::uint8_t, kShortBlock> bytes;  // the read fills what is looked at
  const std::span<std::uint8_t> span(bytes.data(), pc - start);
  return emu_.tryRead(start, span) && endsInsideItBlock(span);
}

// Gives nullopt for instructions not recognized as data accesses. A length of 0 means that the
// direction is known but the address is not. Addresses come from the values `reg` gives at the
// time of the call, so they fit the access only if the base and index registers still hold what it
// used.
std::optional<DataAccessForm> dataAccessOf(std::uint16_t hw1, std::uint16_t hw2, std::uint32_t pc,
                                           const ReadRegister& reg) {
  const auto bit = [](std::uint32_t v, unsigned n) { return ((v >> n) & 1u) != 0; };
  const auto form = [](bool load, std::uint32_t first = 0, std::uint32_t length = 0, bool several = false) {
    return DataAccessForm{load, !load, first, length, several};
  };
  const auto count = [](unsigned list) { return 4u * static_cast<unsigned>(std::popcount(list)); };
  // PC as a literal base: the instruction's address + 4, word-aligned.
  const std::uint32_t literalBase = (pc + 4) & ~3u;
  if (!startsWideInstruction(hw1)) {
    const unsigned rn = (hw1 >> 3) & 7, rm = (hw1 >> 6) & 7, imm5 = (hw1 >> 6) & 31;
    // 0x4B02 at pc 0x1002: the base is 0x1006 rounded down to 0x1004, plus 2 * 4, so 0x100C.
    if ((hw1 & 0xF800) == 0x4800) return form(true, literalBase + (hw1 & 0xFFu) * 4, 4);      // LDR (literal)
    // Operations 0 to 2 are the stores STR, STRH and STRB; 3 to 7 are loads.
    if ((hw1 & 0xF000) == 0x5000) return form(((hw1 >> 9) & 7) >= 3, reg(rn) + reg(rm), 4);  // register offset
    if ((hw1 & 0xE000) == 0x6000) {                                                           // STR/LDR(B) imm5
      const bool byte = bit(hw1, 12);
      return form(bit(hw1, 11), reg(rn) + (byte ? imm5 : imm5 * 4), byte ? 1 : 4);
    }
    if ((hw1 & 0xF000) == 0x8000) return form(bit(hw1, 11), reg(rn) + imm5 * 2, 2);            // STRH/LDRH
    if ((hw1 & 0xF000) == 0x9000) return form(bit(hw1, 11), reg(13) + (hw1 & 0xFFu) * 4, 4);  // SP-relative
    if ((hw1 & 0xFE00) == 0xB400) {                                                           // PUSH
      // Bit 8 stands for LR: 0xB510, PUSH {r4, lr}, has two bits set, so 8 bytes starting at SP -
      // 8.
      const unsigned n = count(hw1 & 0x1FFu);
      return form(false, reg(13) - n, n, true);
    }
    if ((hw1 & 0xFE00) == 0xBC00) return form(true, reg(13), count(hw1 & 0x1FFu), true);       // POP
    if ((hw1 & 0xF000) == 0xC000) return form(bit(hw1, 11), reg((hw1 >> 8) & 7), count(hw1 & 0xFFu), true);
    return std::nullopt;
  }
  const unsigned rn = hw1 & 15;
  const bool load = bit(hw1, 4);
  if ((hw1 & 0xFE40) == 0xE800) {  // LDM/STM: increment after, decrement before
    const unsigned op = (hw1 >> 7) & 3, n = count(hw2);
    if (op == 1) return form(load, reg(rn), n, true);
    if (op == 2) return form(load, reg(rn) - n, n, true);
    return form(load, 0, 0, true);
  }
  if ((hw1 & 0xFE40) == 0xE840) return form(load, 0, 0, true);  // LDRD/STRD, exclusives, TBB/TBH
  if ((hw1 & 0xFE00) == 0xF800) {                               // single loads and stores
    const unsigned size = 1u << ((hw1 >> 5) & 3);
    const std::uint32_t imm12 = hw2 & 0xFFFu, imm8 = hw2 & 0xFFu;
    if (rn == 15) return form(load, bit(hw1, 7) ? literalBase + imm12 : literalBase - imm12, size);
    if (bit(hw1, 7)) return form(load, reg(rn) + imm12, size);
    // The index register is shifted left by 0 to 3: with r2 = 3, [r1, r2, LSL #2] reaches r1 + 12.
    if ((hw2 & 0x0FC0) == 0) return form(load, reg(rn) + (reg(hw2 & 15) << ((hw2 >> 4) & 3)), size);
    if (bit(hw2, 11)) {  // imm8: P (bit 10) indexes before the access, U (bit 9) adds
      const std::uint32_t base = reg(rn);
      return form(load, !bit(hw2, 10) ? base : bit(hw2, 9) ? base + imm8 : base - imm8, size);
    }
    return form(load);
  }
  // The excluded pattern is MCRR/MRRC, which move data between core registers and a coprocessor
  // without touching memory.
  if ((hw1 & 0xEE00) == 0xEC00 && (hw1 & 0xEFE0) != 0xEC40) return form(load, 0, 0, true);  // coprocessor, FP
  return std::nullopt;
}

// Returns the address of the likeliest instruction at or after offset `from`, and moves `from` on
// so that the next call finds the next access. An instruction with several transfers keeps `from`
// on itself, as it may account for the next access too. If nothing fits the direction, it returns
// `start` and leaves `from` alone.
std::uint32_t accessingInstruction(std::span<const std::uint8_t> code, std::uint32_t start, std::uint32_t& from,
                                   std::uint32_t address, bool write, const ReadRegister& reg) {
  // The best candidate so far: 0 reaches the address, 1 cannot be told, 2 only the direction fits.
  std::optional<std::pair<std::size_t, bool>> best;  // offset, several
  int bestRank = 3;
  std::size_t bestWidth = 2;
  // Walks from 0 even when `from` is larger, to stay on instruction boundaries; an exact match
  // ends the search.
  for (std::size_t at = 0; at + 1 < code.size() && bestRank > 0;) {
    const std::uint16_t hw1 = halfword(code, at);
    const bool wide = startsWideInstruction(hw1) && at + 3 < code.size();
    const std::size_t width = wide ? 4 : 2;
    if (at >= from) {
      const auto f = dataAccessOf(hw1, wide ? halfword(code, at + 2) : 0, start + static_cast<std::uint32_t>(at), reg);
      if (f && (write ? f->store : f->load)) {
        // The unsigned difference tests both ends at once: for 8 bytes at 0x20000000, address
        // 0x20000004 gives 4 and fits, while 0x1FFFFFFC wraps to a huge value and does not.
        const int rank = f->length == 0 ? 1 : address - f->first < f->length ? 0 : 2;
        // Strictly less, so the earliest of equally ranked candidates wins.
        if (rank < bestRank) {
          bestRank = rank;
          best = {at, f->several};
          bestWidth = width;
        }
      }
    }
    at += width;
  }
  if (!best) return start;
  from = static_cast<std::uint32_t>(best->second ? best->first : best->first + bestWidth);
  return start + static_cast<std::uint32_t>(best->first);
}

// Empties the slots but keeps their number.
void BlockCache::clear() {
  for (Slot& s : slots_) s = Slot{};
}

}  // namespace vandrel::sim
