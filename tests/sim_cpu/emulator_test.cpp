// Pins the behaviours of the emulator (Debian's Unicorn 2.0.1) that the run
// loop is built on, each with a few hand-encoded Thumb instructions. If an
// upgrade changes one of them, the test that names it fails here first.
#include "sim/cpu/emulator.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace vandrel::sim {
namespace {

constexpr std::uint32_t kMmio = 0x40000000;
constexpr std::uint32_t kNowhere = 0x50000000;
constexpr std::uint32_t kXpsrThumb = 1u << 24;

// Code at 0, SRAM at 0x20000000, hooks that record what the tests look at.
// The block hook stops the run at `stopAt` (each program ends in `b .`).
class Bench {
 public:
  // SRAM on the host's `sram` bytes (0x10000 of them, outliving the bench),
  // if given, as the simulator maps it.
  explicit Bench(std::vector<std::uint16_t> code, std::uint8_t* sram = nullptr) {
    emu.map(0, 0x10000, UC_PROT_READ | UC_PROT_EXEC);
    if (sram != nullptr) {
      emu.mapHost(0x20000000, 0x10000, UC_PROT_ALL, sram);
    } else {
      emu.map(0x20000000, 0x10000, UC_PROT_ALL);
    }
    std::vector<std::uint8_t> bytes;
    for (std::uint16_t h : code) {
      bytes.push_back(static_cast<std::uint8_t>(h));
      bytes.push_back(static_cast<std::uint8_t>(h >> 8));
    }
    emu.write(0, bytes);
    emu.setReg(UC_ARM_REG_SP, 0x20008000);
    blockHook_ = emu.addBlockHook(&Bench::onBlock, this);
    interruptHook_ = emu.addInterruptHook(&Bench::onInterrupt, this);
  }

  void withCodeHook() { codeHook_ = emu.addCodeHook([](uc_engine*, uint64_t, uint32_t, void*) {}, this); }
  void mapMmio() { emu.mapMmio(kMmio, 0x1000, &Bench::onRead, &Bench::onWrite, this); }
  void mapMmioWhenTouched() {
    unmappedHook_ = emu.addMemoryEventHook(UC_HOOK_MEM_UNMAPPED, &Bench::onUnmapped, this);
  }

  uc_err run(std::uint32_t pc = 0) { return emu.start(pc); }
  std::uint32_t reg(int id) const { return emu.reg(id); }

  Emulator emu;
  std::uint32_t stopAt = ~0u;
  int stopAtVisit = 1;  // the how-manieth block at stopAt stops
  // Block hook actions at one address: write PC (once), or set IPSR and LR.
  std::uint32_t redirectAt = ~0u, redirectTo = 0;
  std::uint32_t enterHandlerAt = ~0u;
  bool stopInWrite = false;
  // Interrupt hook: at a BKPT, write PC past it (and stop, if asked) instead of stopping there.
  bool stepOverBkpt = false, stopAfterStepOver = false;

  std::vector<std::pair<std::uint32_t, std::uint32_t>> blocks;  // address, size
  std::vector<std::uint32_t> accessPcs;
  std::vector<std::uint32_t> accessR3s;  // r3 as a memory callback reads it
  std::vector<std::uint32_t> writes;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> interrupts;  // number, PC
  int unmappedCalls = 0;

 private:
  static void onBlock(uc_engine*, uint64_t address, uint32_t size, void* self) {
    Bench& b = *static_cast<Bench*>(self);
    b.blocks.emplace_back(static_cast<std::uint32_t>(address), size);
    if ((address == b.stopAt && --b.stopAtVisit <= 0) || b.blocks.size() > 100) return b.emu.stop();
    if (address == b.redirectAt) {
      b.redirectAt = ~0u;
      b.emu.setReg(UC_ARM_REG_PC, b.redirectTo);
    }
    if (address == b.enterHandlerAt) {
      b.emu.setReg(UC_ARM_REG_XPSR, (b.emu.reg(UC_ARM_REG_XPSR) & ~0x1FFu) | 16);
      b.emu.setReg(UC_ARM_REG_LR, 0xFFFFFFF9);
    }
  }
  static void onInterrupt(uc_engine*, uint32_t intno, void* self) {
    Bench& b = *static_cast<Bench*>(self);
    b.interrupts.emplace_back(intno, b.emu.reg(UC_ARM_REG_PC));
    if (intno == 7 && b.stepOverBkpt) {
      b.emu.setReg(UC_ARM_REG_PC, (b.emu.reg(UC_ARM_REG_PC) + 2) | 1);
      if (b.stopAfterStepOver) b.emu.stop();
      return;
    }
    if (intno != 2) b.emu.stop();
  }
  static uint64_t onRead(uc_engine*, uint64_t, unsigned, void* self) {
    Bench& b = *static_cast<Bench*>(self);
    b.accessPcs.push_back(b.emu.reg(UC_ARM_REG_PC));
    b.accessR3s.push_back(b.emu.reg(UC_ARM_REG_R3));
    return 0x1234;
  }
  static void onWrite(uc_engine*, uint64_t, unsigned, uint64_t value, void* self) {
    Bench& b = *static_cast<Bench*>(self);
    b.accessPcs.push_back(b.emu.reg(UC_ARM_REG_PC));
    b.writes.push_back(static_cast<std::uint32_t>(value));
    if (b.stopInWrite) {
      b.stopInWrite = false;
      b.emu.stop();
    }
  }
  static bool onUnmapped(uc_engine*, uc_mem_type, uint64_t address, int, int64_t, void* self) {
    Bench& b = *static_cast<Bench*>(self);
    ++b.unmappedCalls;
    if ((address & ~0xFFFull) != kMmio) return false;
    b.mapMmio();
    return true;
  }

  EmulatorHook blockHook_, interruptHook_, codeHook_, unmappedHook_;
};

// 0: movs r0, #1   2: movs r1, #2   4: ldr r2, [r3]   6: b .
const std::vector<std::uint16_t> kLoadProgram{0x2001, 0x2102, 0x681A, 0xE7FE};

TEST(Emulator, PcInAMemoryCallbackIsTheBlockStartUnlessACodeHookExists) {
  for (const auto& [codeHook, pc] : {std::pair{false, 0u}, {true, 4u}}) {
    Bench b(kLoadProgram);
    if (codeHook) b.withCodeHook();
    b.mapMmio();
    b.emu.setReg(UC_ARM_REG_R3, kMmio);
    b.stopAt = 6;
    ASSERT_EQ(b.run(), UC_ERR_OK);
    EXPECT_EQ(b.accessPcs, std::vector<std::uint32_t>{pc}) << "code hook " << codeHook;
  }
}

TEST(Emulator, MappingFromTheUnmappedHookAndReturningTrueRetriesTheAccess) {
  Bench b(kLoadProgram);
  b.mapMmioWhenTouched();
  b.emu.setReg(UC_ARM_REG_R3, kMmio);
  b.stopAt = 6;
  ASSERT_EQ(b.run(), UC_ERR_OK);
  EXPECT_EQ(b.unmappedCalls, 1);
  EXPECT_EQ(b.accessPcs.size(), 1u);
  EXPECT_EQ(b.reg(UC_ARM_REG_R2), 0x1234u);
}

TEST(Emulator, AFaultingLoadEndsTheRunThereWithTheBlocksEarlierInstructionsDone) {
  // PC after the stop is exact only with a code hook; without one it is the
  // block's start, although movs r0 has run: restarting there would run it
  // twice. This is why the run loop keeps a code hook.
  for (const auto& [codeHook, pc] : {std::pair{false, 0u}, {true, 4u}}) {
    Bench b(kLoadProgram);
    if (codeHook) b.withCodeHook();
    b.mapMmioWhenTouched();
    b.emu.setReg(UC_ARM_REG_R3, kNowhere);
    EXPECT_EQ(b.run(), UC_ERR_READ_UNMAPPED);
    EXPECT_EQ(b.reg(UC_ARM_REG_PC), pc) << "code hook " << codeHook;
    EXPECT_EQ(b.reg(UC_ARM_REG_R1), 2u) << "the instruction before the load ran";
  }
}

TEST(Emulator, AStopInTheBlockHookLeavesTheBlockUnrunButACodeHookCanMovePcToItsLastInstruction) {
  // Seen from the third pass of a loop on (the block chained to itself): its
  // instructions are skipped, but with a code hook PC is left at the last of
  // them. The run loop therefore sets PC back to the block's start itself.
  // 0: movs r0, #5   2: adds r1, #1   4: subs r0, #1   6: bne 2   8: b .
  for (const auto& [codeHook, pc] : {std::pair{false, 2u}, {true, 6u}}) {
    Bench b({0x2005, 0x3101, 0x3801, 0xD1FC, 0xE7FE});
    if (codeHook) b.withCodeHook();
    b.stopAt = 2;
    b.stopAtVisit = 3;
    ASSERT_EQ(b.run(), UC_ERR_OK);
    EXPECT_EQ(b.reg(UC_ARM_REG_R1), 3u) << "code hook " << codeHook << ": three passes, then nothing of the stopped block";
    EXPECT_EQ(b.reg(UC_ARM_REG_R0), 2u) << "code hook " << codeHook;
    EXPECT_EQ(b.reg(UC_ARM_REG_PC), pc) << "code hook " << codeHook;
  }
}

TEST(Emulator, APcWriteInTheBlockHookGoesThereFirstTakingTheThumbStateFromBit0) {
  // 0: b.n 2   2: movs r0, #7   4: b .   6: movs r1, #9   8: b .
  const std::vector<std::uint16_t> code{0xE7FF, 0x2007, 0xE7FE, 0x2109, 0xE7FE};
  Bench b(code);
  b.redirectAt = 2;
  b.redirectTo = 6 | 1;
  b.stopAt = 8;
  ASSERT_EQ(b.run(), UC_ERR_OK);
  EXPECT_EQ(b.reg(UC_ARM_REG_R0), 0u) << "the redirected block did not run";
  EXPECT_EQ(b.reg(UC_ARM_REG_R1), 9u);

  Bench even(code);
  even.redirectAt = 2;
  even.redirectTo = 6;
  EXPECT_EQ(even.run(), UC_ERR_INSN_INVALID);
  EXPECT_EQ(even.reg(UC_ARM_REG_XPSR) & kXpsrThumb, 0u);
}

TEST(Emulator, AnExcReturnLoadedIntoPcInHandlerModeEndsInInterrupt8) {
  // 0: b.n 2   2: bx lr   with IPSR = 16 and LR = 0xFFFFFFF9 set at 2
  Bench b({0xE7FF, 0x4770});
  b.enterHandlerAt = 2;
  EXPECT_EQ(b.run(), UC_ERR_OK);
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> want{{8, 0xFFFFFFF8}};
  EXPECT_EQ(b.interrupts, want) << "exception exit, PC = EXC_RETURN without bit 0, nothing unstacked";
  EXPECT_EQ(b.reg(UC_ARM_REG_SP), 0x20008000u);
}

TEST(Emulator, InThreadModeTooAnExcReturnValueLoadedIntoPcEndsInInterrupt8) {
  // 0: bx lr   with LR = 0xFFFFFFF9 and IPSR 0
  Bench b({0x4770});
  b.emu.setReg(UC_ARM_REG_LR, 0xFFFFFFF9);
  EXPECT_EQ(b.run(), UC_ERR_OK);
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> want{{8, 0xFFFFFFF8}};
  EXPECT_EQ(b.interrupts, want);
}

TEST(Emulator, WfiEndsTheRunWithoutAnErrorAndWfeAsAnInvalidInstructionBothWithPcAfterIt) {
  const struct {
    const char* name;
    std::vector<std::uint16_t> code;  // the sleep, then b .
    uc_err err;
    std::uint32_t pcAfter;
  } cases[] = {
      {"wfi", {0xBF30, 0xE7FE}, UC_ERR_OK, 2},
      {"wfe", {0xBF20, 0xE7FE}, UC_ERR_INSN_INVALID, 2},
      {"wfi.w", {0xF3AF, 0x8003, 0xE7FE}, UC_ERR_OK, 4},
      {"wfe.w", {0xF3AF, 0x8002, 0xE7FE}, UC_ERR_INSN_INVALID, 4},
  };
  for (const auto& c : cases) {
    for (const bool codeHook : {false, true}) {
      Bench b(c.code);
      if (codeHook) b.withCodeHook();
      EXPECT_EQ(b.run(), c.err) << c.name << ", code hook " << codeHook;
      EXPECT_EQ(b.reg(UC_ARM_REG_PC), c.pcAfter) << c.name << ", code hook " << codeHook;
      EXPECT_TRUE(b.interrupts.empty()) << c.name;
    }
  }
}

TEST(Emulator, AMemoryCallbackSeesTheRegistersAsTheBlockLeftThem) {
  // 0: movs r0, #1   2: adds r3, r3, r0   4: ldr r2, [r3]   6: b .
  // Without a code hook PC is stale there, but the registers are not.
  Bench b({0x2001, 0x181B, 0x681A, 0xE7FE});
  b.mapMmio();
  b.emu.setReg(UC_ARM_REG_R3, kMmio - 1);
  b.stopAt = 6;
  ASSERT_EQ(b.run(), UC_ERR_OK);
  EXPECT_EQ(b.accessR3s, std::vector<std::uint32_t>{kMmio});
  EXPECT_EQ(b.accessPcs, std::vector<std::uint32_t>{0}) << "the block's start";
}

TEST(Emulator, ARangedCodeHookCallsForItsRangeOnlyAndReachesCodeTranslatedBeforeOnlyOnceDropped) {
  // 0: nop   2: adds r0, #1   4: cmp r0, #6   6: bne 2   8: b .
  // A first run translates the loop; a hook over its first instruction is
  // added before the second.
  for (const bool drop : {false, true}) {
    Bench b({0xBF00, 0x3001, 0x2806, 0xD1FC, 0xE7FE});
    b.stopAt = 8;
    ASSERT_EQ(b.run(), UC_ERR_OK);
    ASSERT_EQ(b.reg(UC_ARM_REG_R0), 6u);
    int calls = 0;
    const EmulatorHook hook = b.emu.addCodeHook(
        [](uc_engine*, uint64_t, uint32_t, void* n) { ++*static_cast<int*>(n); }, &calls, 2, 3);
    if (drop) b.emu.dropCode(0, 10);
    b.emu.setReg(UC_ARM_REG_R0, 0);
    ASSERT_EQ(b.run(0), UC_ERR_OK);
    EXPECT_EQ(b.reg(UC_ARM_REG_R0), 6u);
    EXPECT_EQ(calls, drop ? 6 : 0) << "dropped " << drop << ": one call a pass, for the one instruction in range";
  }
}

TEST(Emulator, AStoreHookReachesCodeTranslatedBeforeItAndALoadHookOnlyOnceThatIsDropped) {
  // 0: str r0, [r1] (or ldr r2, [r1])   2: adds r0, #1   4: cmp r0, #6   6: bne 0   8: b .
  // Every store takes the emulator's slow path, which looks for the hooks as
  // it runs; a load does only in code translated with a load or store hook in
  // force, anywhere, and every access of such code takes the slow path
  // (measured, not pinned: the memory bench 2x slower). So the stack watch's
  // store hook sees every store from when it is put in, and its code is
  // translated afresh once it goes.
  for (const bool store : {true, false}) {
    for (const bool drop : {false, true}) {
      SCOPED_TRACE(testing::Message() << "store " << store << ", dropped " << drop);
      Bench b({static_cast<std::uint16_t>(store ? 0x6008 : 0x680A), 0x3001, 0x2806, 0xD1FB, 0xE7FE});
      b.stopAt = 8;
      b.emu.setReg(UC_ARM_REG_R1, 0x20000100);
      ASSERT_EQ(b.run(), UC_ERR_OK);
      ASSERT_EQ(b.reg(UC_ARM_REG_R0), 6u);
      int calls = 0;
      const EmulatorHook hook = b.emu.addMemoryHook(
          store ? UC_HOOK_MEM_WRITE : UC_HOOK_MEM_READ,
          [](uc_engine*, uc_mem_type, uint64_t, int, int64_t, void* n) { ++*static_cast<int*>(n); }, &calls,
          0x20000100, 0x20000103);
      if (drop) b.emu.dropCode(0, 10);
      b.emu.setReg(UC_ARM_REG_R0, 0);
      b.stopAtVisit = 1;
      ASSERT_EQ(b.run(0), UC_ERR_OK);
      EXPECT_EQ(b.reg(UC_ARM_REG_R0), 6u);
      // A load of code translated before the hook reaches it only when it
      // fills the TLB: the first.
      EXPECT_EQ(calls, store || drop ? 6 : 1) << "one call a pass";
    }
  }
}

TEST(Emulator, SvcEndsInInterrupt2WithPcAfterIt) {
  // 0: svc #0   2: b .
  Bench b({0xDF00, 0xE7FE});
  b.stopAt = 2;
  ASSERT_EQ(b.run(), UC_ERR_OK);
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> want{{2, 2}};
  EXPECT_EQ(b.interrupts, want);
}

TEST(Emulator, AnUndefinedInstructionStopsAtItWithInsnInvalid) {
  // With and without a code hook (the ROM watch has none), inside a block
  // and as a call's target. 0: movs r0, #1   2: udf #0   4: bl 8 (two
  // halfwords)   8: udf #0
  const struct {
    std::uint32_t start, pc;
    bool codeHook;
  } cases[] = {{0, 2, true}, {0, 2, false}, {4, 8, true}, {4, 8, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "from " << c.start << (c.codeHook ? ", code hook" : ""));
    Bench b({0x2001, 0xDE00, 0xF000, 0xF800, 0xDE00});
    if (c.codeHook) b.withCodeHook();
    EXPECT_EQ(b.run(c.start), UC_ERR_INSN_INVALID);
    EXPECT_EQ(b.reg(UC_ARM_REG_PC), c.pc);
    EXPECT_NE(b.reg(UC_ARM_REG_XPSR) & kXpsrThumb, 0u);
    if (c.start == 4) {
      EXPECT_EQ(b.reg(UC_ARM_REG_LR), 9u) << "the call's return address, for the watch's report";
    }
  }
}

TEST(Emulator, ABranchToAnEvenAddressStopsThereWithInsnInvalidAndThumbClear) {
  // 0: bx r7   with r7 = 0x20
  Bench b({0x4738});
  b.withCodeHook();
  b.emu.setReg(UC_ARM_REG_R7, 0x20);
  EXPECT_EQ(b.run(), UC_ERR_INSN_INVALID);
  EXPECT_EQ(b.reg(UC_ARM_REG_PC), 0x20u);
  EXPECT_EQ(b.reg(UC_ARM_REG_XPSR) & kXpsrThumb, 0u);
}

TEST(Emulator, AnFpInstructionRunsWithoutCpacrAndSetsControlFpca) {
  // 0: vmov s0, r1   4: mrs r2, control   8: b .
  Bench b({0xEE00, 0x1A10, 0xF3EF, 0x8214, 0xE7FE});
  b.emu.setReg(UC_ARM_REG_R1, 0x3F800000);
  b.stopAt = 8;
  b.run();
  EXPECT_EQ(b.reg(UC_ARM_REG_S0), 0x3F800000u);
  EXPECT_EQ(b.reg(UC_ARM_REG_R2) & 0xC, 0xCu) << "CONTROL.FPCA, and the v8-M SFPA bit with it";
}

TEST(Emulator, NeverExecuteFetchesBkptAbsentCoprocessorsAndUnalignedExclusivesArriveAsItsExceptionNumbers) {
  // Each with PC at the instruction (or the fetch address); the run goes on
  // unless the hook stops it.
  const struct {
    const char* what;
    std::vector<std::uint16_t> code;
    std::uint32_t number, pc;
  } cases[] = {
      {"fetch from the peripheral region", {0x4700 | 3 << 3}, 3, kMmio},  // bx r3
      {"bkpt", {0x2001, 0xBE01}, 7, 2},                                   // movs r0, #1; bkpt #1
      {"mcr p0", {0x2001, 0xEE00, 0x0010}, 17, 2},                        // movs; mcr p0, 0, r0, c0, c0, 0
      {"cdp2 p12", {0x2001, 0xFE00, 0x0C00}, 17, 2},                      // movs; cdp2 p12, 0, c0, c0, c0, 0
      {"unaligned ldrex", {0x2001, 0xE852, 0x3F00}, 4, 2},                // movs; ldrex r3, [r2]
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bench b(c.code);
    b.mapMmio();
    b.emu.setReg(UC_ARM_REG_R3, kMmio | 1);
    b.emu.setReg(UC_ARM_REG_R2, 0x20000002);
    EXPECT_EQ(b.run(), UC_ERR_OK);
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> want{{c.number, c.pc}};
    EXPECT_EQ(b.interrupts, want);
  }
}

TEST(Emulator, APcWrittenPastABkptInTheInterruptHookResumesThereAndLosesAStopMadeWithIt) {
  // 0: bkpt #0xab   2: movs r0, #5   4: bkpt #0xab   6: b .
  // Semihosting resumes after the BKPT this way; a stop made with the PC
  // write does not end the run (the next BKPT is reached), so an exit leaves
  // PC on its BKPT, where a stop holds (the case above).
  Bench b({0xBEAB, 0x2005, 0xBEAB, 0xE7FE});
  b.stepOverBkpt = true;
  b.stopAt = 6;
  EXPECT_EQ(b.run(), UC_ERR_OK);
  EXPECT_EQ(b.reg(UC_ARM_REG_R0), 5u);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> want{{7, 0}, {7, 4}};
  EXPECT_EQ(b.interrupts, want);

  Bench stopping({0xBEAB, 0x2005, 0xBEAB, 0xE7FE});
  stopping.stepOverBkpt = stopping.stopAfterStepOver = true;
  stopping.stopAt = 6;
  EXPECT_EQ(stopping.run(), UC_ERR_OK);
  EXPECT_EQ(stopping.interrupts, want);
}

TEST(Emulator, MultipleAndDoublewordAccessesRunUnalignedAndDivisionByZeroGivesZero) {
  // No alignment check of its own on these, and no CCR to reach: the
  // simulator checks them itself (InstructionTraps).
  // 0: ldrd r4, r5, [r0]   4: ldm r0!, {r6, r7}   6: udiv r1, r2, r3   10: b .
  Bench b({0xE9D0, 0x4500, 0xC8C0, 0xFBB2, 0xF1F3, 0xE7FE});
  b.emu.setReg(UC_ARM_REG_R0, 0x20000002);
  b.emu.setReg(UC_ARM_REG_R2, 7);
  b.emu.setReg(UC_ARM_REG_R1, 0x55);
  b.stopAt = 10;
  ASSERT_EQ(b.run(), UC_ERR_OK);
  EXPECT_EQ(b.reg(UC_ARM_REG_R0), 0x2000000Au) << "both ran, the LDM with its write-back";
  EXPECT_EQ(b.reg(UC_ARM_REG_R1), 0u);
  EXPECT_TRUE(b.interrupts.empty());
}

TEST(Emulator, AStopFromACodeHookBoundedToOneInstructionLeavesItUnrunWithPcAtIt) {
  // 0: movs r0, #1   2: movs r1, #2   4: movs r2, #3   6: b .
  Bench b({0x2001, 0x2102, 0x2203, 0xE7FE});
  EmulatorHook hook;
  uc_hook handle = 0;
  ASSERT_EQ(uc_hook_add(b.emu.handle(), &handle, UC_HOOK_CODE,
                        reinterpret_cast<void*>(+[](uc_engine* uc, uint64_t, uint32_t, void*) { uc_emu_stop(uc); }),
                        nullptr, 2, 2),
            UC_ERR_OK);
  hook = EmulatorHook(b.emu.handle(), handle);
  ASSERT_EQ(b.run(), UC_ERR_OK);
  EXPECT_EQ(b.reg(UC_ARM_REG_PC), 2u);
  EXPECT_EQ(b.reg(UC_ARM_REG_R0), 1u);
  EXPECT_EQ(b.reg(UC_ARM_REG_R1), 0u);
}

TEST(Emulator, InsideAnItBlockACodeHookSkipsFailedInstructionsAndLosesAPcWrite) {
  // 0: cmp r0, r0   2: itte eq   4: addeq r1, #1   6: addeq r2, #1
  // 8: addne r3, #1   10: b .   12: movs r4, #1   14: b .
  struct Seen {
    Emulator* emu;
    std::uint32_t redirectAt;
    std::vector<std::uint32_t> hooked;
  };
  for (const std::uint32_t redirectAt : {~0u, 6u}) {
    SCOPED_TRACE(redirectAt);
    Bench b({0x4280, 0xBF06, 0x3101, 0x3201, 0x3301, 0xE7FE, 0x2401, 0xE7FE});
    b.stopAt = 10;
    Seen seen{&b.emu, redirectAt, {}};
    const EmulatorHook hook = b.emu.addCodeHook(
        [](uc_engine*, uint64_t address, uint32_t, void* self) {
          Seen& s = *static_cast<Seen*>(self);
          s.hooked.push_back(static_cast<std::uint32_t>(address));
          if (address == s.redirectAt) s.emu->setReg(UC_ARM_REG_PC, 12 | 1);
        },
        &seen);
    ASSERT_EQ(b.run(), UC_ERR_OK);
    // The `ne` instruction, whose condition fails, gets no hook call.
    EXPECT_EQ(seen.hooked, (std::vector<std::uint32_t>{0, 2, 4, 6, 10}));
    // A PC written at 6 is lost: the block runs on as if nothing happened.
    EXPECT_EQ(b.reg(UC_ARM_REG_R2), 1u);
    EXPECT_EQ(b.reg(UC_ARM_REG_R3), 0u);
    EXPECT_EQ(b.reg(UC_ARM_REG_R4), 0u);
    ASSERT_FALSE(b.blocks.empty());
    EXPECT_EQ(b.blocks.back().first, 10u);
  }
}

TEST(Emulator, WithFpcaAloneInControlTheNextFpInstructionStartsANewContextAndResetsFpscr) {
  // Its own mark of a live FP context is bit 3, next to FPCA: the exception
  // return writes both, or the interrupted code's FPSCR is lost.
  // 0: vmrs r0, fpscr   4: b .
  for (const auto& [control, fpscr] : {std::pair{0x4u, 0u}, {0xCu, 0x03C00000u}}) {
    Bench b({0xEEF1, 0x0A10, 0xE7FE});
    b.emu.setReg(UC_ARM_REG_FPSCR, 0x03C00000);
    b.emu.setReg(UC_ARM_REG_CONTROL, control);
    b.stopAt = 4;
    ASSERT_EQ(b.run(), UC_ERR_OK);
    EXPECT_EQ(b.reg(UC_ARM_REG_R0), fpscr) << "CONTROL 0x" << std::hex << control;
  }
}

TEST(Emulator, InUnprivilegedThreadModeWritesOfMspPspAndControlAreDroppedAndReadsGiveZero) {
  // Register writes go through the same MSR helper as the instruction, which
  // ignores them from unprivileged code; in handler mode every one lands,
  // and an xPSR write that changes the mode moves SP to the stack the mode
  // uses. Exception entry and return write them in handler mode.
  Bench b({0xE7FE});
  b.emu.setReg(UC_ARM_REG_MSP, 0x20001000);
  b.emu.setReg(UC_ARM_REG_PSP, 0x20002000);
  b.emu.setReg(UC_ARM_REG_CONTROL, 3);  // nPRIV, SPSEL
  EXPECT_EQ(b.reg(UC_ARM_REG_SP), 0x20002000u);
  b.emu.setReg(UC_ARM_REG_PSP, 0x20002100);
  b.emu.setReg(UC_ARM_REG_CONTROL, 0);
  EXPECT_EQ(b.reg(UC_ARM_REG_CONTROL), 3u);
  EXPECT_EQ(b.reg(UC_ARM_REG_SP), 0x20002000u);
  EXPECT_EQ(b.reg(UC_ARM_REG_MSP), 0u);
  EXPECT_EQ(b.reg(UC_ARM_REG_PSP), 0u);

  b.emu.setReg(UC_ARM_REG_XPSR, kXpsrThumb | 16);  // handler mode: SP is MSP
  EXPECT_EQ(b.reg(UC_ARM_REG_SP), 0x20001000u);
  EXPECT_EQ(b.reg(UC_ARM_REG_PSP), 0x20002000u);
  b.emu.setReg(UC_ARM_REG_PSP, 0x20002100);
  b.emu.setReg(UC_ARM_REG_CONTROL, 1);  // SPSEL too, with no move of SP
  EXPECT_EQ(b.reg(UC_ARM_REG_CONTROL), 1u);
  b.emu.setReg(UC_ARM_REG_CONTROL, 3);
  EXPECT_EQ(b.reg(UC_ARM_REG_SP), 0x20001000u);
  b.emu.setReg(UC_ARM_REG_XPSR, kXpsrThumb);  // thread mode: SP is PSP again
  EXPECT_EQ(b.reg(UC_ARM_REG_SP), 0x20002100u);
}

TEST(Emulator, AStoreToReadOnlyMemoryIsDroppedWhenTheProtectionHookReturnsTrue) {
  // 0: str r0, [r3]   2: ldr r2, [r3]   4: b .
  Bench b({0x6018, 0x681A, 0xE7FE});
  EmulatorHook drop = b.emu.addMemoryEventHook(
      UC_HOOK_MEM_WRITE_PROT, [](uc_engine*, uc_mem_type, uint64_t, int, int64_t, void*) { return true; }, nullptr);
  b.emu.setReg(UC_ARM_REG_R0, 0x12345678);
  b.emu.setReg(UC_ARM_REG_R3, 0x100);
  b.stopAt = 4;
  ASSERT_EQ(b.run(), UC_ERR_OK);
  EXPECT_EQ(b.reg(UC_ARM_REG_R2), 0u);
}

TEST(Emulator, TheBlockHookGetsEachTranslatedBlockWithItsSizeInBytes) {
  // 0: movs r0, #2   2: subs r0, #1   4: bne 2   6: b .
  Bench b({0x2002, 0x3801, 0xD1FD, 0xE7FE});
  b.stopAt = 6;
  b.run();
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> want{{0, 6}, {2, 4}, {6, 2}};
  EXPECT_EQ(b.blocks, want);
}

TEST(Emulator, AStopFromAMemoryCallbackReplaysTheAccessOnRestart) {
  // The trap the run loop avoids by never stopping from a memory callback:
  // the stop leaves PC at the block's start.
  // 0: str r0, [r3]   2: b .
  Bench b({0x6018, 0xE7FE});
  b.mapMmio();
  b.emu.setReg(UC_ARM_REG_R3, kMmio);
  b.stopInWrite = true;
  b.stopAt = 2;
  b.run();
  EXPECT_EQ(b.reg(UC_ARM_REG_PC), 0u);
  b.run(b.reg(UC_ARM_REG_PC));
  EXPECT_EQ(b.writes.size(), 2u);
}

// What the MPU's page protections rest on (MpuGuard).
struct ProtectionEvents {
  bool allow = false;  // the hook's answer
  int calls = 0;
  std::uint32_t address = 0;
  std::uint32_t pc = 0;
  std::vector<std::uint32_t> values;  // stores seen
  bool writeBack = false;            // make a store let through from the hook
};

bool onProtection(uc_engine* uc, uc_mem_type, uint64_t address, int size, int64_t value, void* self) {
  auto& e = *static_cast<ProtectionEvents*>(self);
  ++e.calls;
  e.address = static_cast<std::uint32_t>(address);
  uc_reg_read(uc, UC_ARM_REG_PC, &e.pc);
  e.values.push_back(static_cast<std::uint32_t>(value));
  if (e.writeBack) {
    const auto v = static_cast<std::uint32_t>(value);
    uc_mem_write(uc, address, &v, static_cast<std::size_t>(size));
  }
  return e.allow;
}

constexpr std::uint32_t kProtectedPage = 0x20000400;

TEST(Emulator, PagesAre1KiBAndARefusedLoadReachesTheProtectionHookThenEndsTheRunAtTheBlockStart) {
  std::uint32_t page = 0;
  Bench probeSize({0xE7FE});
  ASSERT_EQ(uc_ctl_get_page_size(probeSize.emu.handle(), &page), UC_ERR_OK);
  EXPECT_EQ(page, 0x400u);
  for (const bool allow : {false, true}) {
    SCOPED_TRACE(allow);
    // 0: movs r0, #1   2: ldr r2, [r3]   4: movs r0, #5   6: b .
    Bench b({0x2001, 0x681A, 0x2005, 0xE7FE});
    const std::uint32_t word = 0xAABBCCDD;
    b.emu.write(kProtectedPage, std::span(reinterpret_cast<const std::uint8_t*>(&word), 4));
    ProtectionEvents e;
    e.allow = allow;
    EmulatorHook hook = b.emu.addMemoryEventHook(UC_HOOK_MEM_READ_PROT, &onProtection, &e);
    ASSERT_EQ(uc_mem_protect(b.emu.handle(), kProtectedPage, 0x400, UC_PROT_NONE), UC_ERR_OK);
    b.emu.setReg(UC_ARM_REG_R3, kProtectedPage);
    b.stopAt = 6;
    const uc_err err = b.run();
    EXPECT_EQ(e.calls, 1);
    EXPECT_EQ(e.address, kProtectedPage);
    if (allow) {
      EXPECT_EQ(err, UC_ERR_OK);
      EXPECT_EQ(b.reg(UC_ARM_REG_R2), word) << "let through, the load reads the memory";
    } else {
      EXPECT_EQ(err, UC_ERR_READ_PROT);
      EXPECT_EQ(b.reg(UC_ARM_REG_PC), 0u) << "the block's start";
      EXPECT_EQ(b.reg(UC_ARM_REG_R0), 1u) << "the instruction before it ran";
      EXPECT_EQ(b.reg(UC_ARM_REG_R2), 0u);
    }
  }
}

TEST(Emulator, AReadableTlbEntryOutlivesAChangeOfReadAloneUntilAChangeOfWriteOnAnyPage) {
  // 0: ldr r2, [r3]   2: adds r0, #1   4: b 0
  Bench b({0x681A, 0x3001, 0xE7FC});
  ProtectionEvents e;
  e.allow = true;
  EmulatorHook hook = b.emu.addMemoryEventHook(UC_HOOK_MEM_READ_PROT, &onProtection, &e);
  uc_engine* uc = b.emu.handle();
  ASSERT_EQ(uc_mem_protect(uc, kProtectedPage, 0x400, UC_PROT_NONE), UC_ERR_OK);
  b.emu.setReg(UC_ARM_REG_R3, kProtectedPage);
  b.stopAt = 0;
  b.stopAtVisit = 10;
  b.run();
  EXPECT_EQ(e.calls, 1) << "one load let through: the page stays readable in the TLB";
  // READ on and off again: the TLB keeps the page.
  uc_mem_protect(uc, kProtectedPage, 0x400, UC_PROT_READ);
  uc_mem_protect(uc, kProtectedPage, 0x400, UC_PROT_NONE);
  b.stopAtVisit = 10;
  b.run(b.reg(UC_ARM_REG_PC));
  EXPECT_EQ(e.calls, 1);
  // WRITE toggled on another page: the TLB is flushed.
  uc_mem_protect(uc, 0x20000000, 0x400, UC_PROT_READ | UC_PROT_EXEC);
  uc_mem_protect(uc, 0x20000000, 0x400, UC_PROT_ALL);
  b.stopAtVisit = 10;
  b.run(b.reg(UC_ARM_REG_PC));
  EXPECT_EQ(e.calls, 2);
}

TEST(Emulator, EveryStoreToAWriteProtectedPageReachesTheHookWhichCanMakeItThere) {
  // 0: str r0, [r3]   2: adds r0, #1   4: b 0
  for (const bool allow : {false, true}) {
    SCOPED_TRACE(allow);
    Bench b({0x6018, 0x3001, 0xE7FC});
    ProtectionEvents e;
    e.allow = e.writeBack = allow;
    EmulatorHook hook = b.emu.addMemoryEventHook(UC_HOOK_MEM_WRITE_PROT, &onProtection, &e);
    uc_mem_protect(b.emu.handle(), kProtectedPage, 0x400, UC_PROT_READ);
    b.emu.setReg(UC_ARM_REG_R3, kProtectedPage);
    b.stopAt = 0;
    b.stopAtVisit = 5;
    const uc_err err = b.run();
    std::array<std::uint8_t, 4> stored{};
    b.emu.read(kProtectedPage, stored);
    if (allow) {
      EXPECT_EQ(err, UC_ERR_OK);
      EXPECT_EQ(e.calls, 4) << "each store, none cached";
      EXPECT_EQ(stored[0], 3) << "the hook's own write of the last store";
    } else {
      EXPECT_EQ(err, UC_ERR_WRITE_PROT);
      EXPECT_EQ(e.calls, 1);
      EXPECT_EQ(b.reg(UC_ARM_REG_PC), 0u);
      EXPECT_EQ(stored[0], 0) << "not stored";
    }
  }
}

TEST(Emulator, CodeWhoseExecuteRightGoesInTheBlockHookFaultsAtItsNextFetchAndTheRunGoesOnTillThen) {
  // 0: blx r4   2: b 0; at 0x20001000: adds r0, #1; bx lr.
  Bench b({0x47A0, 0xE7FD});
  const std::array<std::uint8_t, 4> callee{0x01, 0x30, 0x70, 0x47};
  b.emu.write(0x20001000, callee);
  ProtectionEvents e;
  EmulatorHook hook = b.emu.addMemoryEventHook(UC_HOOK_MEM_FETCH_PROT, &onProtection, &e);
  struct Revoke {
    Emulator* emu;
    int visits = 0;
  } revoke{&b.emu};
  EmulatorHook blockHook = b.emu.addBlockHook(
      [](uc_engine* uc, uint64_t address, uint32_t, void* self) {
        auto& r = *static_cast<Revoke*>(self);
        if (address == 0 && ++r.visits == 4) uc_mem_protect(uc, 0x20001000, 0x400, UC_PROT_READ | UC_PROT_WRITE);
      },
      &revoke);
  b.emu.setReg(UC_ARM_REG_R4, 0x20001001);
  EXPECT_EQ(b.run(), UC_ERR_FETCH_PROT);
  EXPECT_EQ(b.reg(UC_ARM_REG_R0), 3u) << "three calls ran, translated once";
  EXPECT_EQ(b.reg(UC_ARM_REG_PC), 0x20001000u);
  EXPECT_EQ(e.calls, 1);
  EXPECT_EQ(e.address, 0x20001000u);
}

TEST(Emulator, ARegisterPageWithoutReadRefusesTheLoadBeforeItsCallback) {
  // 0: ldr r2, [r3]   2: b .
  Bench b({0x681A, 0xE7FE});
  b.mapMmio();
  ProtectionEvents e;
  EmulatorHook hook = b.emu.addMemoryEventHook(UC_HOOK_MEM_READ_PROT, &onProtection, &e);
  ASSERT_EQ(uc_mem_protect(b.emu.handle(), kMmio, 0x400, UC_PROT_NONE), UC_ERR_OK);
  b.emu.setReg(UC_ARM_REG_R3, kMmio);
  b.stopAt = 2;
  EXPECT_EQ(b.run(), UC_ERR_READ_PROT);
  EXPECT_EQ(e.calls, 1);
  EXPECT_TRUE(b.accessPcs.empty()) << "the callback was not called";
}

TEST(Emulator, ABlockMappedAndProtectedFromTheUnmappedHookRefusesTheRetriedAccess) {
  // 0: ldr r2, [r3]   2: b .
  Bench b({0x681A, 0xE7FE});
  ProtectionEvents e;
  EmulatorHook prot = b.emu.addMemoryEventHook(UC_HOOK_MEM_READ_PROT, &onProtection, &e);
  EmulatorHook unmapped = b.emu.addMemoryEventHook(
      UC_HOOK_MEM_UNMAPPED,
      [](uc_engine* uc, uc_mem_type, uint64_t, int, int64_t, void* bench) {
        static_cast<Bench*>(bench)->mapMmio();
        uc_mem_protect(uc, kMmio, 0x1000, UC_PROT_NONE);
        return true;
      },
      &b);
  b.emu.setReg(UC_ARM_REG_R3, kMmio);
  b.stopAt = 2;
  EXPECT_EQ(b.run(), UC_ERR_READ_PROT);
  EXPECT_EQ(e.calls, 1);
  EXPECT_TRUE(b.accessPcs.empty());
}

TEST(Emulator, ALoadOrStoreHookThatTakesThePagesRightRefusesThatVeryAccess) {
  for (const bool store : {false, true}) {
    SCOPED_TRACE(store);
    // 0: ldr r2, [r3] (or str r2, [r3])   2: adds r0, #1   4: adds r3, #4   6: b 0
    Bench b({static_cast<std::uint16_t>(store ? 0x601A : 0x681A), 0x3001, 0x3304, 0xE7FB});
    uc_engine* uc = b.emu.handle();
    uc_mem_protect(uc, kProtectedPage, 0x400, UC_PROT_ALL);  // a region of its own
    ProtectionEvents e;
    EmulatorHook prot =
        b.emu.addMemoryEventHook(store ? UC_HOOK_MEM_WRITE_PROT : UC_HOOK_MEM_READ_PROT, &onProtection, &e);
    // The eleventh access takes the right (after ten that filled the TLB).
    struct Take {
      int accesses = 0;
      bool store;
    } take{0, store};
    EmulatorHook access = b.emu.addMemoryHook(
        store ? UC_HOOK_MEM_WRITE : UC_HOOK_MEM_READ,
        [](uc_engine* u, uc_mem_type, uint64_t, int, int64_t, void* self) {
          auto& t = *static_cast<Take*>(self);
          if (++t.accesses == 11)
            uc_mem_protect(u, kProtectedPage, 0x400, t.store ? UC_PROT_READ | UC_PROT_EXEC : UC_PROT_WRITE | UC_PROT_EXEC);
        },
        &take, kProtectedPage, kProtectedPage + 0x3FF);
    b.emu.setReg(UC_ARM_REG_R3, kProtectedPage);
    EXPECT_EQ(b.run(), store ? UC_ERR_WRITE_PROT : UC_ERR_READ_PROT);
    EXPECT_EQ(e.calls, 1);
    EXPECT_EQ(e.address, kProtectedPage + 40);
    EXPECT_EQ(b.reg(UC_ARM_REG_R0), 10u) << "ten passes, the eleventh access refused";
  }
}

TEST(Emulator, OnARegisterPageTooAStoreHookThatTakesWriteRefusesTheStoreBeforeTheCallback) {
  // 0: str r2, [r3]   2: b .
  Bench b({0x601A, 0xE7FE});
  b.mapMmio();
  uc_mem_protect(b.emu.handle(), kMmio, 0x400, UC_PROT_READ | UC_PROT_WRITE);  // a region of its own
  ProtectionEvents e;
  EmulatorHook prot = b.emu.addMemoryEventHook(UC_HOOK_MEM_WRITE_PROT, &onProtection, &e);
  EmulatorHook take = b.emu.addMemoryHook(
      UC_HOOK_MEM_WRITE,
      [](uc_engine* uc, uc_mem_type, uint64_t, int, int64_t, void*) { uc_mem_protect(uc, kMmio, 0x400, UC_PROT_READ); },
      nullptr, kMmio, kMmio + 0x3FF);
  b.emu.setReg(UC_ARM_REG_R3, kMmio);
  b.stopAt = 2;
  EXPECT_EQ(b.run(), UC_ERR_WRITE_PROT);
  EXPECT_EQ(e.calls, 1);
  EXPECT_TRUE(b.writes.empty()) << "the callback was not called";
}

// What a write watch by pages rests on (PageRights): SRAM on the
// simulator's own bytes, a page of it without WRITE, and the hook making the
// stores it lets through.
struct StoreSeen {
  std::uint32_t address;
  int size;
  std::uint64_t value;
  bool operator==(const StoreSeen&) const = default;
};

bool recordStore(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t value, void* self) {
  static_cast<std::vector<StoreSeen>*>(self)->push_back(
      {static_cast<std::uint32_t>(address), size, static_cast<std::uint64_t>(value)});
  return true;
}

TEST(Emulator, EachStoreToAWriteProtectedPageOfHostMemoryReachesTheHookWithItsValueAndRunsOnUnmade) {
  constexpr std::uint32_t p = kProtectedPage;
  constexpr std::uint32_t v1 = 0x11111111, v2 = 0x22222222, v3 = 0x33333333, v4 = 0x44444444;
  const struct {
    const char* name;
    std::vector<std::uint16_t> code;  // r0 the address, r1..r4 v1..v4, SP r0 + 16; then b .
    std::uint32_t at;
    std::vector<StoreSeen> seen;
    std::optional<std::uint32_t> r3;  // STREX's status
  } cases[] = {
      {"strb r1, [r0]", {0x7001}, p + 1, {{p + 1, 1, 0x11}}, {}},
      {"strh r1, [r0]", {0x8001}, p + 2, {{p + 2, 2, 0x1111}}, {}},
      {"str r1, [r0]", {0x6001}, p, {{p, 4, v1}}, {}},
      {"strd r1, r2, [r0]", {0xE9C0, 0x1200}, p, {{p, 4, v1}, {p + 4, 4, v2}}, {}},
      {"stm r0!, {r1-r4}", {0xC01E}, p, {{p, 4, v1}, {p + 4, 4, v2}, {p + 8, 4, v3}, {p + 12, 4, v4}}, {}},
      {"push {r1-r4}", {0xB41E}, p, {{p, 4, v1}, {p + 4, 4, v2}, {p + 8, 4, v3}, {p + 12, 4, v4}}, {}},
      {"ldrex r3, [r0]; strex r3, r1, [r0]", {0xE850, 0x3F00, 0xE840, 0x1300}, p, {{p, 4, v1}}, 0u},
      {"vstr d0, [r0]", {0xED80, 0x0B00}, p, {{p, 8, 0x6666666655555555}}, {}},
      // Leaving the page: whole, then its bytes on the page one by one; the
      // emulator makes those on the next page.
      {"str r1, [r0] at the page's end", {0x6001}, p + 0x3FE, {{p + 0x3FE, 4, v1}, {p + 0x3FE, 1, 0x11}, {p + 0x3FF, 1, 0x11}}, {}},
      // Entering it: only its bytes on the page, one by one.
      {"str r1, [r0] before the page", {0x6001}, p - 2, {{p, 1, 0x11}, {p + 1, 1, 0x11}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> sram(0x10000, 0);
    std::vector<std::uint16_t> code = c.code;
    code.push_back(0xE7FE);
    Bench b(code, sram.data());
    std::vector<StoreSeen> seen;
    EmulatorHook hook = b.emu.addMemoryEventHook(UC_HOOK_MEM_WRITE_PROT, &recordStore, &seen);
    ASSERT_EQ(uc_mem_protect(b.emu.handle(), p, 0x400, UC_PROT_READ | UC_PROT_EXEC), UC_ERR_OK);
    const std::uint32_t regs[] = {c.at, v1, v2, v3, v4};
    for (int i = 0; i < 5; ++i) b.emu.setReg(UC_ARM_REG_R0 + i, regs[i]);
    b.emu.setReg(UC_ARM_REG_SP, c.at + 16);
    b.emu.setReg(UC_ARM_REG_S0, 0x55555555);
    b.emu.setReg(UC_ARM_REG_S1, 0x66666666);
    b.stopAt = static_cast<std::uint32_t>(2 * c.code.size());
    ASSERT_EQ(b.run(), UC_ERR_OK);
    EXPECT_EQ(b.reg(UC_ARM_REG_PC), b.stopAt) << "the run went on";
    EXPECT_EQ(seen, c.seen);
    if (c.r3) {
      EXPECT_EQ(b.reg(UC_ARM_REG_R3), *c.r3) << "reported made";
    }
    const std::vector<std::uint8_t> zeros(0x400, 0);
    EXPECT_TRUE(std::equal(zeros.begin(), zeros.end(), sram.begin() + (p - 0x20000000))) << "nothing made on the page";
    // The neighbouring pages' bytes are made in the host's bytes (the
    // protection split the mapping in three).
    const std::uint32_t outside = c.at == p + 0x3FE ? 0x800 : c.at == p - 2 ? 0x3FE : 0;
    if (outside != 0) {
      EXPECT_EQ(sram[outside] | sram[outside + 1] << 8, 0x1111);
    }
  }
}

TEST(Emulator, AStoreRefusedByTheHookEndsTheRunWithTheInstructionsBeforeItDoneAndItsOwnWriteBackNot) {
  // A watch runs such an instruction again: its earlier stores land twice,
  // its base register moves once.
  std::vector<std::uint8_t> sram(0x10000, 0);
  // 0: movs r5, #7   2: stm r0!, {r1-r4}   4: movs r6, #9   6: b .
  Bench b({0x2507, 0xC01E, 0x2609, 0xE7FE}, sram.data());
  ProtectionEvents e;  // refuses
  EmulatorHook hook = b.emu.addMemoryEventHook(UC_HOOK_MEM_WRITE_PROT, &onProtection, &e);
  ASSERT_EQ(uc_mem_protect(b.emu.handle(), kProtectedPage, 0x400, UC_PROT_READ | UC_PROT_EXEC), UC_ERR_OK);
  const std::uint32_t at = kProtectedPage - 8;  // two words before the page, two on it
  b.emu.setReg(UC_ARM_REG_R0, at);
  for (int i = 1; i <= 4; ++i) b.emu.setReg(UC_ARM_REG_R0 + i, 0x11111111u * static_cast<std::uint32_t>(i));
  b.stopAt = 6;
  EXPECT_EQ(b.run(), UC_ERR_WRITE_PROT);
  EXPECT_EQ(e.calls, 1);
  EXPECT_EQ(e.address, kProtectedPage);
  EXPECT_EQ(b.reg(UC_ARM_REG_PC), 0u) << "the block's start";
  EXPECT_EQ(b.reg(UC_ARM_REG_R5), 7u) << "the instruction before it ran";
  EXPECT_EQ(b.reg(UC_ARM_REG_R6), 0u) << "the one after it did not";
  EXPECT_EQ(b.reg(UC_ARM_REG_R0), at) << "no write-back";
  EXPECT_EQ(sram[at - 0x20000000], 0x11) << "its stores before the page were made";
  EXPECT_EQ(sram[at + 4 - 0x20000000], 0x22);
}

struct MakeStore {
  std::uint8_t* sram;
  bool dropCode;
};

bool makeStore(uc_engine* uc, uc_mem_type, uint64_t address, int size, int64_t value, void* self) {
  const auto& m = *static_cast<MakeStore*>(self);
  std::memcpy(m.sram + (address - 0x20000000), &value, static_cast<std::size_t>(size));
  if (m.dropCode) uc_ctl_remove_cache(uc, address, address + static_cast<std::uint64_t>(size));
  return true;
}

TEST(Emulator, CodeOnAWriteProtectedPageThatTheHookRewritesRunsAsRewrittenOnlyOnceItsTranslationIsDropped) {
  for (const bool drop : {false, true}) {
    SCOPED_TRACE(drop);
    std::vector<std::uint8_t> sram(0x10000, 0);
    // 0: blx r5   2: mov r7, r0   4: strb r6, [r4]   6: blx r5   8: b .
    Bench b({0x47A8, 0x4607, 0x7026, 0x47A8, 0xE7FE}, sram.data());
    // At the page: movs r0, #1; bx lr. The store makes it movs r0, #2.
    const std::array<std::uint8_t, 4> function{0x01, 0x20, 0x70, 0x47};
    b.emu.write(kProtectedPage, function);
    MakeStore make{sram.data(), drop};
    EmulatorHook hook = b.emu.addMemoryEventHook(UC_HOOK_MEM_WRITE_PROT, &makeStore, &make);
    ASSERT_EQ(uc_mem_protect(b.emu.handle(), kProtectedPage, 0x400, UC_PROT_READ | UC_PROT_EXEC), UC_ERR_OK);
    b.emu.setReg(UC_ARM_REG_R4, kProtectedPage);
    b.emu.setReg(UC_ARM_REG_R5, kProtectedPage | 1);
    b.emu.setReg(UC_ARM_REG_R6, 2);
    b.stopAt = 8;
    ASSERT_EQ(b.run(), UC_ERR_OK);
    EXPECT_EQ(b.reg(UC_ARM_REG_R7), 1u);
    EXPECT_EQ(sram[0x400], 2u) << "made";
    EXPECT_EQ(b.reg(UC_ARM_REG_R0), drop ? 2u : 1u);
  }
}

TEST(Emulator, TheCoreLoadsWhatTheHostWroteIntoAWriteProtectedPagesBytesWhoseStoresStillMeetTheHook) {
  // Host writes to SRAM go straight to its bytes (Emulator::write): the
  // emulator keeps no copy of them, whatever the page's protection.
  std::vector<std::uint8_t> sram(0x10000, 0);
  // 0: ldr r2, [r0]   2: b 4   4: str r1, [r0]   6: ldr r3, [r0]   8: b .
  Bench b({0x6802, 0xE7FF, 0x6001, 0x6803, 0xE7FE}, sram.data());
  std::vector<StoreSeen> seen;
  EmulatorHook hook = b.emu.addMemoryEventHook(UC_HOOK_MEM_WRITE_PROT, &recordStore, &seen);
  ASSERT_EQ(uc_mem_protect(b.emu.handle(), kProtectedPage, 0x400, UC_PROT_READ | UC_PROT_EXEC), UC_ERR_OK);
  b.emu.setReg(UC_ARM_REG_R0, kProtectedPage + 8);
  b.emu.setReg(UC_ARM_REG_R1, 7);
  b.stopAt = 4;
  ASSERT_EQ(b.run(), UC_ERR_OK);  // the page is in the TLB for loads
  const std::array<std::uint8_t, 4> bytes{1, 2, 3, 4};
  b.emu.write(kProtectedPage + 8, bytes);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), sram.begin() + 0x408));
  b.stopAt = 8;
  ASSERT_EQ(b.run(4), UC_ERR_OK);
  EXPECT_EQ(b.reg(UC_ARM_REG_R3), 0x04030201u);
  EXPECT_EQ(seen.size(), 1u) << "the core's store still meets the protection";
}

}  // namespace
}  // namespace vandrel::sim
