/*
 * Checks what can be told about a Thumb block from its bytes alone, and the loop skipping that
 * rests on it. Hand-encoded instructions go through shapeOf, which yields the instruction count,
 * loop kind, stack drop and event and call marks, or through helpers that judge one instruction or
 * a prefix. The cache test also maps its bytes into an Emulator, since BlockCache works from one,
 * but no test here starts the code. Most cases sit in tables whose text names the failing row.
 */
#include "sim/cpu/thumb_block.h"

#include <gtest/gtest.h>

#include <vector>

#include "sim/cpu/emulator.h"
#include "sim/cpu/fast_forward.h"

namespace vandrel::sim {
namespace {

// Stores each halfword low byte first, as Thumb code lies in memory: 0xF04F becomes 4F F0. A wide
// instruction is two entries, its leading halfword first.
std::vector<std::uint8_t> code(std::initializer_list<std::uint16_t> halfwords) {
  std::vector<std::uint8_t> b;
  for (std::uint16_t h : halfwords) {
    b.push_back(static_cast<std::uint8_t>(h));
    b.push_back(static_cast<std::uint8_t>(h >> 8));
  }
  return b;
}

// A countdown must subtract exactly 1 from a register into that same register and branch with bne
// to the subs. Branch offsets count from the branch's address plus 4: in 0xD1FD the offset is -6,
// so a bne at 2 goes to 2 + 4 - 6 = 0, the subs, while 0xD1FE goes to 2 and loops on itself with
// the counter unchanged. The counter field is a register number, and 0 where there is none.
TEST(ThumbBlock, CountsInstructionsAndRecognisesTheTwoSkippableLoops) {
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::uint32_t instructions;
    BlockKind kind;
    std::uint8_t counter;
  } cases[] = {
      {"movs", code({0x2001}), 1, BlockKind::Plain, 0},
      {"mov.w r4, #0x40000000; movs", code({0xF04F, 0x4480, 0x2001}), 2, BlockKind::Plain, 0},
      {"ldmia.w; str.w; bl", code({0xE8BD, 0x8010, 0xF8C0, 0xE00C, 0xF000, 0xF800}), 3, BlockKind::Plain, 0},
      {"b.n (0b11100 is narrow); nop", code({0xE000, 0xBF00}), 2, BlockKind::Plain, 0},
      {"subs r0, #1; bne", code({0x3801, 0xD1FD}), 2, BlockKind::Countdown, 0},
      {"subs r5, #1; bne", code({0x3D01, 0xD1FD}), 2, BlockKind::Countdown, 5},
      {"subs r0, #1; bne.w", code({0x3801, 0xF47F, 0xAFFD}), 2, BlockKind::Countdown, 0},
      {"subs r1, r1, #1; bne", code({0x1E49, 0xD1FD}), 2, BlockKind::Countdown, 1},
      {"subs r0, r1, #1; bne", code({0x1E48, 0xD1FD}), 2, BlockKind::Plain, 0},
      {"subs r0, #2; bne", code({0x3802, 0xD1FD}), 2, BlockKind::Plain, 0},
      {"subs r0, #1; beq", code({0x3801, 0xD0FD}), 2, BlockKind::Plain, 0},
      {"subs r0, #1; bne to itself", code({0x3801, 0xD1FE}), 2, BlockKind::Plain, 0},
      {"b .", code({0xE7FE}), 1, BlockKind::SelfBranch, 0},
      {"b.w .", code({0xF7FF, 0xBFFE}), 1, BlockKind::SelfBranch, 0},
      {"b .-2", code({0xE7FD}), 1, BlockKind::Plain, 0},
  };
  for (const auto& c : cases) {
    const BlockShape s = shapeOf(c.bytes);
    EXPECT_EQ(s.instructions, c.instructions) << c.name;
    EXPECT_EQ(s.kind, c.kind) << c.name;
    EXPECT_EQ(s.counter, c.counter) << c.name;
  }
}

TEST(ThumbBlock, TheCacheCountsTheInstructionsBeforeAnyOfABlocksAsItsBytesDo) {
  // Narrow and wide instructions, past the halfwords whose starts a decoded
  // block keeps (64): before and after the block is decoded, and for a
  // block decoded shorter than the span asked about.
  std::vector<std::uint16_t> halfwords;
  // Thirty rounds of three halfwords make 90 halfwords, 180 bytes, so the last queries lie well
  // past the 64 that a decoded block keeps.
  for (int i = 0; i < 30; ++i) {
    halfwords.push_back(0x2001);                      // movs r0, #1
    halfwords.insert(halfwords.end(), {0xF04F, 0x4480});  // mov.w r4, #0x40000000
  }
  const std::vector<std::uint8_t> bytes = [&] {
    std::vector<std::uint8_t> b;
    for (std::uint16_t h : halfwords) b.insert(b.end(), {static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(h >> 8)});
    return b;
  }();
  Emulator emu;
  emu.map(0, 0x1000, UC_PROT_READ | UC_PROT_EXEC);
  emu.write(0x100, bytes);
  BlockCache cache(emu);
  const auto size = static_cast<std::uint32_t>(bytes.size());
  const auto counts = [&](std::uint32_t upTo) {
    std::vector<std::uint32_t> n;
    // Steps of 2 bytes also cut wide instructions in half: at 4 the span ends after 0xF04F. The
    // cache must count such a cut the way countInstructions does on the same bytes.
    for (std::uint32_t at = 0; at <= upTo; at += 2) n.push_back(cache.instructionsBetween(0x100, 0x100 + at));
    return n;
  };
  std::vector<std::uint32_t> want;
  for (std::uint32_t at = 0; at <= size; at += 2)
    want.push_back(countInstructions(std::span(bytes).first(at)));
  EXPECT_EQ(counts(size), want) << "not decoded";
  // 24 bytes are four rounds, eight instructions; the queries run on to 180. The order of the
  // lookups matters, as the first comparison needs a cache that has decoded nothing.
  cache.lookup(0x100, 24);
  EXPECT_EQ(counts(size), want) << "decoded shorter";
  cache.lookup(0x100, size);
  EXPECT_EQ(counts(size), want) << "decoded";
}

// The drop is an upper bound in bytes, read from the encoding without register values: five pushed
// registers give 20, eight d registers 64. Moving sp up, or addressing below it without writeback,
// gives 0. When sp comes from a register or from memory no bound exists. Narrow instructions pass
// 0 as hw2.
TEST(ThumbBlock, BoundsHowFarEachInstructionMovesSpDown) {
  constexpr std::uint32_t kAny = kUnboundedStackDrop;
  const struct {
    const char* name;
    std::uint16_t hw1, hw2;
    std::uint32_t drop;
  } cases[] = {
      {"push {r4-r7, lr}", 0xB5F0, 0, 20},
      {"sub sp, #16", 0xB084, 0, 16},
      {"add sp, #16", 0xB004, 0, 0},
      {"mov sp, r7", 0x46BD, 0, kAny},
      {"add sp, r3", 0x449D, 0, kAny},
      {"mov r7, sp", 0x466F, 0, 0},
      {"add r0, sp, #8", 0xA802, 0, 0},
      {"str r0, [sp, #4]", 0x9001, 0, 0},
      {"ldr r0, [sp, #4]", 0x9801, 0, 0},
      {"str.w r0, [sp, #-4]!", 0xF84D, 0x0D04, 4},
      {"str.w r1, [sp, #-12] (no writeback)", 0xF84D, 0x1C0C, 0},
      {"ldr.w r0, [sp], #4", 0xF85D, 0x0B04, 0},
      {"ldr.w sp, [r0]", 0xF8D0, 0xD000, kAny},
      {"stmdb sp!, {r4-r11, lr}", 0xE92D, 0x4FF0, 36},
      {"stmdb sp!, {r0-r3}", 0xE92D, 0x000F, 16},
      {"ldmdb sp!, {r0, r1}", 0xE93D, 0x0003, 8},
      {"ldmia.w sp!, {r4-r11, pc}", 0xE8BD, 0x8FF0, 0},
      {"strd r0, r1, [sp, #-8]!", 0xE96D, 0x0102, 8},
      {"vpush {d8-d15}", 0xED2D, 0x8B10, 64},
      {"vpop {d8-d15}", 0xECBD, 0x8B10, 0},
      {"vpop {s0-s3}", 0xECBD, 0x0A04, 0},
      {"sub.w sp, sp, #1024", 0xF5AD, 0x6D80, 1024},
      {"subw sp, sp, #4000", 0xF6AD, 0x7DA0, 4000},
      {"add.w sp, sp, #1024", 0xF50D, 0x6D80, 0},
      {"sub.w sp, sp, r3", 0xEBAD, 0x0D03, kAny},
      {"mov.w sp, r2", 0xEA4F, 0x0D02, kAny},
      {"msr msp, r0", 0xF380, 0x8808, kAny},
      {"msr psp, r0 (not the main stack)", 0xF380, 0x8809, 0},
      {"bl", 0xF000, 0xF800, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(stackDropOf(c.hw1, c.hw2), c.drop) << c.name;
}

// Drops add up: push {r4, lr} is 8 and sub sp, #8 is 8, giving 16. A block that sets sp has its
// own value only if no store follows, even one through another register. A store through r0 before
// the set is accepted, but a push before it makes the block unbounded.
TEST(ThumbBlock, ABlocksStackDropAddsItsInstructionsAndTellsASetSpWithNothingStoredAfter) {
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::uint32_t drop;
  } cases[] = {
      {"push {r4, lr}; sub sp, #8; bl", code({0xB510, 0xB082, 0xF000, 0xF800}), 16},
      {"adds r7, #16; mov sp, r7; pop {r7, pc}", code({0x3710, 0x46BD, 0xBD80}), kStackSetByBlock},
      {"str r1, [r0]; msr msp, r0; ldr r0, [r1]; b", code({0x6001, 0xF380, 0x8808, 0x6808, 0xE7FE}), kStackSetByBlock},
      {"mov sp, r0; str r0, [r1]", code({0x4685, 0x6008}), kUnboundedStackDrop},
      {"mov sp, r0; push {r0-r3}", code({0x4685, 0xB40F}), kUnboundedStackDrop},
      {"push {lr}; mov sp, r0", code({0xB500, 0x4685}), kUnboundedStackDrop},
  };
  for (const auto& c : cases) EXPECT_EQ(shapeOf(c.bytes).stackDrop, c.drop) << c.name;
}

TEST(FastForward, SkipsAllButTheLastPassAndStopsShortOfTheDeadline) {
  const struct {
    const char* name;
    std::uint32_t counter;
    std::uint64_t budget;  // cycles to the deadline
    std::uint64_t passes;
  } cases[] = {
      {"far deadline: all passes but the one that exits", 10, 1000, 9},
      {"one pass left: nothing to skip", 1, 1000, 0},
      {"0 counts 2^32 passes", 0, ~std::uint64_t{0}, 0xFFFFFFFFull},
      // After k passes the next pass starts at 3k; it must start before the
      // deadline, so that its end is the first boundary at or after it.
      {"deadline 3 cycles away: the pass now is the last before it", 10, 3, 0},
      {"deadline 4 cycles away", 10, 4, 1},
      {"deadline 7 cycles away", 10, 7, 2},
  };
  for (const auto& c : cases) {
    // A pass costs 3 cycles, one for subs and two for the taken bne. The deadline allows (budget -
    // 1) / 3 passes, so 7 gives 2 and 3 gives 0; the counter allows all but its last.
    const LoopSkip s = skipCountdown(c.counter, c.budget);
    EXPECT_EQ(s.passes, c.passes) << c.name;
    EXPECT_EQ(s.cycles, 3 * c.passes) << c.name;
    // The subtraction wraps at 32 bits: a counter of 0 less 0xFFFFFFFF passes leaves 1, the pass
    // that exits the loop.
    EXPECT_EQ(s.counter, static_cast<std::uint32_t>(c.counter - c.passes)) << c.name;
  }
  // A self-branch pass takes 2 cycles. With 5 to go, two passes end at 4, still short of the
  // deadline, and a third would end at 6.
  EXPECT_EQ(skipSelfBranch(5).passes, 2u);
  EXPECT_EQ(skipSelfBranch(1).passes, 0u);
}

}  // namespace
}  // namespace vandrel::sim

namespace vandrel::sim {
namespace {

TEST(ThumbBlock, TheInstructionOfAnAccessIsFoundFromTheBlocksBytesAndRegisters) {
  // Registers as a memory callback would read them.
  const auto regs = [](unsigned n) -> std::uint32_t {
    switch (n) {
      case 0: return 0x50000000;  // a peripheral
      case 2: return 0x20000000;  // SRAM
      case 3: return 0xE000ED00;
      case 13: return 0x20008000;
      default: return 0;
    }
  };
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;  // at 0x100
    // The search starts here, so accesses already matched are not matched again.
    std::uint32_t from;               // bytes into the block already accounted for
    std::uint32_t address;
    bool write;
    std::uint32_t pc, nextFrom;
  } cases[] = {
      {"ldr r3, =lit; ldr r3, [r3]: the literal reaches only its word", code({0x4B01, 0x681B, 0xE7FE}), 0,
       0xE000ED00, false, 0x102, 4},
      {"ldr r1, [r2] (SRAM); ldr r1, [r0]: the operands tell", code({0x6811, 0x6801}), 0, 0x50000000, false,
       0x102, 4},
      {"str r1, [r0]; str r1, [r0, #4]: in order from the last", code({0x6001, 0x6041}), 2, 0x50000004, true,
       0x102, 4},
      {"ldr r1, [r0]; str r1, [r0]: the direction tells", code({0x6801, 0x6001}), 0, 0x50000000, true, 0x102, 4},
      {"ldr.w r1, [r0, #0x10]", code({0xBF00, 0xF8D0, 0x1010}), 0, 0x50000010, false, 0x102, 6},
      {"push {r4, lr}: several accesses, from stays", code({0xB510}), 0, 0x20007FF8, true, 0x100, 0},
      {"ldmia r0!, {r1, r2}: several accesses, from stays", code({0xBF00, 0xC806}), 0, 0x50000004, false, 0x102, 2},
      {"no load in the block: its start", code({0x2001, 0x6001}), 0, 0x50000000, false, 0x100, 0},
  };
  for (const auto& c : cases) {
    // Passed by reference and updated. After a single access it moves past the instruction, from 0
    // to 4 for a match at 0x102; for a push or ldmia it stops at the instruction's start, so that
    // its next access can match too. With no match it stays and the block's start is returned.
    std::uint32_t from = c.from;
    EXPECT_EQ(accessingInstruction(c.bytes, 0x100, from, c.address, c.write, regs), c.pc) << c.name;
    EXPECT_EQ(from, c.nextFrom) << c.name;
  }
}

TEST(ThumbBlock, TheInstructionsAnItMakesConditionalAreFoundFromItsMask) {
  // Each case: the code before an instruction, and whether that instruction
  // is inside an IT block.
  const struct {
    const char* name;
    std::vector<std::uint8_t> before;
    bool inside;
  } cases[] = {
      {"nothing", code({}), false},
      {"it ne", code({0xBF18}), true},
      {"it ne; movne", code({0xBF18, 0x2001}), false},
      {"itte eq; 1 of 3", code({0xBF06, 0x3501}), true},
      {"itte eq; 2 of 3", code({0xBF06, 0x3501, 0x3501}), true},
      {"itte eq; add.w ne ends it", code({0xBF06, 0x3501, 0x3501, 0xF108, 0x0801}), false},
      {"itttt: a wide one inside", code({0xBF01, 0xF108, 0x0801}), true},
      {"itttt; 4 of 4", code({0xBF01, 0x2001, 0x2001, 0x2001, 0x2001}), false},
      {"wfi (a hint with mask 0)", code({0xBF30}), false},
      {"nop", code({0xBF00}), false},
  };
  // The lowest set bit of the IT mask gives the length: 0xBF06 has mask 0110, bit 1, so 4 - 1 = 3
  // instructions follow under the condition. A wide one counts once, and a zero mask is a hint,
  // not an IT.
  for (const auto& c : cases) EXPECT_EQ(endsInsideItBlock(c.before), c.inside) << c.name;
}

TEST(ThumbBlock, ABlockWithSevOrEndingInACallIsMarked) {
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool sev, call;
  } cases[] = {
      {"sev; wfe", code({0xBF40, 0xBF20}), true, false},
      {"sev.w", code({0xF3AF, 0x8004}), true, false},
      {"movs; bl", code({0x2001, 0xF000, 0xF800}), false, true},
      {"blx r3", code({0x4798}), false, true},
      {"bx lr", code({0x4770}), false, false},
      {"bl in the middle is not the end", code({0xF000, 0xF800, 0x2001}), false, false},
  };
  for (const auto& c : cases) {
    const BlockShape s = shapeOf(c.bytes);
    EXPECT_EQ(s.sendsEvent, c.sev) << c.name;
    EXPECT_EQ(s.endsInCall, c.call) << c.name;
    // A closing call is reported by endsInCall but does not by itself make a block special; in
    // these cases only the event does.
    EXPECT_EQ(s.special(), c.sev) << c.name;
  }
}

}  // namespace
}  // namespace vandrel::sim
