// Faults as the chip takes them: precise bus faults, undefined and
// coprocessor instructions, fetches from never-execute regions, BKPT and
// refused exception returns escalate to the program's own hard fault
// handler, with the fault status and the stacked PC at the faulting
// instruction.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "tests/sim_cpu/test_machine.h"

namespace vandrel::sim {
namespace {

using test::Probe;
using test::TestMachine;

constexpr std::uint32_t kPreciseBusFault = 0x00008200;  // PRECISERR BFARVALID
constexpr std::uint32_t kUndefinstr = 0x00010000;
constexpr std::uint32_t kInvstate = 0x00020000;
constexpr std::uint32_t kIbuserr = 0x00000100;
constexpr std::uint32_t kIaccviol = 0x00000001;
constexpr std::uint32_t kInvpc = 0x00040000;
constexpr std::uint32_t kNocp = 0x00080000;
constexpr std::uint32_t kUnaligned = 0x01000000;
constexpr std::uint32_t kDivbyzero = 0x02000000;
constexpr std::uint32_t kForced = 0x40000000;
constexpr std::uint32_t kDebugevt = 0x80000000;

TEST(Faults, EndInTheProgramsHardFaultHandlerWithTheFaultRecorded) {
  const struct {
    const char* program;
    std::uint32_t data;  // the probe's DATA: bad_branch's target, coprocessor's choice
    bool clockedAtStart;
    const char* faultingLabel;  // or, when null, the faulting address is `data`
    std::uint32_t cfsr;
    std::uint32_t hfsr;
    std::uint32_t bfar;
  } cases[] = {
      {"bad_load", 0, true, "bad_load", kPreciseBusFault, kForced, 0x50000000},
      {"masked_fault", 0, true, "bad_load", kPreciseBusFault, kForced, 0x50000004},  // PRIMASK set: still taken
      {"gate", 0, true, "second_load", kPreciseBusFault, kForced, Probe::kBase},     // clock switched off after use
      {"gate", 0, false, "first_load", kPreciseBusFault, kForced, Probe::kBase},     // never clocked
      {"unprivileged_scs", 0, true, "scs_load", kPreciseBusFault, kForced, 0xE000ED00},  // after an SVC's return
      {"unprivileged_scs", 1, true, "scs_load", kPreciseBusFault, kForced, 0xE000ED00},  // after its own MSR
      {"unprivileged_trace", 0, true, "dwt_load", kPreciseBusFault, kForced, 0xE0001000},  // the DWT is privileged too
      {"user_pend", 0, true, "icsr_load", kPreciseBusFault, kForced, 0xE000ED04},  // after its STIR write
      {"undefined", 0, true, "undefined", kUndefinstr, kForced, 0},
      {"coprocessor", 0, true, "mcr_p0", kNocp, kForced, 0},
      {"coprocessor", 1, true, "cdp2_p12", kNocp, kForced, 0},
      {"bkpt", 0, true, "breakpoint", 0, kDebugevt, 0},
      {"bad_branch", 0x30000001, true, nullptr, kIbuserr, kForced, 0},
      {"bad_branch", 0xFFFFFFF9, true, nullptr, kIaccviol, kForced, 0},  // EXC_RETURN in thread mode: a plain branch
      {"bad_branch", 0x40000101, true, nullptr, kIaccviol, kForced, 0},  // peripherals: never execute
      {"bad_branch", 0x4000F001, true, nullptr, kIaccviol, kForced, 0},  // ... nothing mapped there either
      {"bad_branch", 0xE000E001, true, nullptr, kIaccviol, kForced, 0},  // system control space
      {"bad_branch", 0, true, "even_target", kInvstate, kForced, 0},  // DATA set to the label's even address
      // Bit-band aliases: a word that does not answer faults as the word would.
      {"data_load", 0x22800000, true, "data_load", kPreciseBusFault, kForced, 0x22800000},  // past SRAM's bits
      {"data_load", 0x42000001, true, "data_load", kPreciseBusFault, kForced, 0x42000000},  // the probe's, clock off
      {"data_load", 0x42020000, true, "data_load", kPreciseBusFault, kForced, 0x42020000},  // no block at 0x40001000
      {"bad_branch", 0x22000001, true, nullptr, kIbuserr, kForced, 0},  // SRAM's alias: data only
      {"bad_branch", 0x234c1bb5, true, nullptr, kIbuserr, kForced, 0},  // past SRAM's alias
      {"bad_branch", 0x42000001, true, nullptr, kIaccviol, kForced, 0},  // the probe's alias: never execute
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} 0x{:x}{}", c.program, c.data, c.clockedAtStart ? "" : ", unclocked"));
    TestMachine m(c.program, c.data);
    if (c.data == 0 && std::string_view(c.program) == "bad_branch") m.probe.data = m.address(c.faultingLabel);
    m.probe.clocked = c.clockedAtStart;
    const RunResult r = m.run();
    ASSERT_EQ(r.reason, StopReason::Fault) << r.message;
    const FaultReport& f = *r.fault;
    const std::uint32_t faulting = c.faultingLabel != nullptr ? m.address(c.faultingLabel) : c.data & ~1u;
    EXPECT_EQ(f.exception, 3u);
    EXPECT_EQ(f.handler, m.address("hard_fault_handler"));
    EXPECT_EQ(f.pc, m.address("fault_spin"));
    EXPECT_EQ(f.cfsr, c.cfsr);
    EXPECT_EQ(f.hfsr, c.hfsr);
    EXPECT_EQ(f.bfar, c.bfar);
    EXPECT_EQ(f.faultPc, faulting);
    EXPECT_EQ(f.frame.pc, faulting);
    // What the handler itself read: CFSR, HFSR, BFAR, the stacked PC.
    const std::uint32_t record = m.address("fault_record");
    EXPECT_EQ(m.machine.readWord(record), c.cfsr);
    EXPECT_EQ(m.machine.readWord(record + 4), c.hfsr);
    if (c.bfar != 0) {
      EXPECT_EQ(m.machine.readWord(record + 8), c.bfar);
    }
    EXPECT_EQ(m.machine.readWord(record + 12), faulting);
    const std::string text = f.describe(&m.image);
    EXPECT_NE(text.find("HardFault (exception 3)"), std::string::npos) << text;
    const std::string symbol = m.image.symbolize(faulting);
    const std::string where =
        symbol.empty() ? fmt::format("0x{:08x}\n", faulting) : fmt::format("0x{:08x} ({})", faulting, symbol);
    EXPECT_NE(text.find("faulting instruction: " + where), std::string::npos) << text;
  }
}

TEST(Faults, WithUsersetmpendUnprivilegedCodePendsThroughStirAndFaultsOnAnyOtherRegister) {
  TestMachine m("user_pend");
  const RunResult r = m.run();
  ASSERT_EQ(r.reason, StopReason::Fault) << r.message;
  EXPECT_EQ(m.marks(), (std::vector<std::uint32_t>{'I', 'U'})) << "IRQ0 taken from the STIR write, then the thread";
  EXPECT_EQ(r.fault->faultPc, m.address("icsr_load"));
}

TEST(Faults, ABitBandAliasWhoseWordAnswersIsReadWithoutAFault) {
  const struct {
    std::uint32_t alias;
    std::uint32_t word;
    unsigned bit;
  } cases[] = {
      {0x22000000, 0x20000000, 0},             // SRAM's first bit
      {0x227FFFFC, 0x2003FFFC, 31},            // SRAM's last bit
      {0x42000000 + 4 * 4, Probe::kBase, 4},   // the probe's DATA (the alias itself), bit 4
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("alias 0x{:08x}", c.alias));
    TestMachine m("data_load", c.alias);
    const RunResult r = m.run();
    ASSERT_EQ(r.reason, StopReason::TimeLimit) << r.message;
    const std::uint32_t word = c.word == Probe::kBase ? c.alias : m.machine.readWord(c.word);
    EXPECT_EQ(m.probe.mark, ((word >> c.bit) & 1u) + 1);
  }
}

TEST(Faults, AReturnTheArchitectureRefusesIsAnInvpcUsageFaultOnTheFrameLeftStacked) {
  for (const std::uint32_t excReturn : {0xFFFFFFF9u, 0xFFFFFFF5u}) {
    SCOPED_TRACE(fmt::format("EXC_RETURN 0x{:08x}", excReturn));
    TestMachine m("bad_return", excReturn);
    const RunResult r = m.run();
    ASSERT_EQ(r.reason, StopReason::Fault) << r.message;
    EXPECT_EQ(r.fault->exception, 3u);
    EXPECT_EQ(r.fault->cfsr, kInvpc);
    EXPECT_EQ(r.fault->hfsr, kForced);
    const std::uint32_t record = m.address("fault_record");
    EXPECT_EQ(m.machine.readWord(record), kInvpc);
    EXPECT_EQ(m.machine.readWord(record + 16), excReturn) << "LR holds the refused EXC_RETURN";
    EXPECT_EQ(m.machine.readWord(record + 12), m.address("irq0_wait"))
        << "the frame is IRQ1's, stacked over IRQ0's b .";
    EXPECT_TRUE(m.machine.nvic().active(16)) << "IRQ0 stays active";
    EXPECT_FALSE(m.machine.nvic().active(17)) << "IRQ1 was deactivated";
  }
}

TEST(Faults, AReturnFromAnExceptionNoLongerActiveIsAnInvpcUsageFault) {
  TestMachine m("inactive_return");
  const RunResult r = m.run();
  ASSERT_EQ(r.reason, StopReason::Fault) << r.message;
  EXPECT_EQ(r.fault->exception, 3u);
  EXPECT_EQ(r.fault->cfsr, kInvpc);
  EXPECT_EQ(r.fault->hfsr, kForced);
  EXPECT_EQ(m.machine.readWord(m.address("fault_record") + 16), 0xFFFFFFF9u) << "LR holds the refused EXC_RETURN";
}

TEST(Faults, InstructionsTheArchitectureRefusesFaultAndTheOthersRun) {
  constexpr std::uint32_t kUnalignTrp = 1u << 8, kDiv0Trp = 1u << 9, kFpuOff = 1u << 10;
  const struct {
    std::uint32_t data;  // the case and its settings (traps.S)
    std::uint32_t cfsr;  // 0: it runs
  } cases[] = {
      {0, kUnaligned},                 // LDRD: always word-aligned
      {1, kUnaligned},                 // STRD
      {2, kUnaligned},                 // LDM (16-bit)
      {3, kUnaligned},                 // STMDB
      {4, 0},                          // LDR: unaligned allowed...
      {4 | kUnalignTrp, kUnaligned},   // ... unless UNALIGN_TRP
      {5, 0},                          // LDRH at an odd address
      {5 | kUnalignTrp, kUnaligned},
      {6 | kUnalignTrp, kUnaligned},   // STR, register offset
      {7, 0},                          // SDIV by 0 gives 0...
      {7 | kDiv0Trp, kDivbyzero},      // ... unless DIV_0_TRP
      {8 | kDiv0Trp, kDivbyzero},      // UDIV
      {9, kUnaligned},                 // VLDR: always word-aligned
      {10, 0},                         // VMOV with the FPU on...
      {10 | kFpuOff, kNocp},           // ... and with CPACR denying it
      {11, kUnaligned},                // LDREX
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("DATA 0x{:x}", c.data));
    TestMachine m("traps", c.data);
    const RunResult r = m.run();
    const std::uint32_t instruction = m.address(fmt::format("case_{}", c.data & 0xFF));
    if (c.cfsr == 0) {
      EXPECT_EQ(r.reason, StopReason::TimeLimit) << r.message;
      const auto marks = m.marks();
      ASSERT_GE(marks.size(), 1u);
      EXPECT_EQ(marks[0], std::uint32_t{'N'});
      continue;
    }
    ASSERT_EQ(r.reason, StopReason::Fault) << r.message;
    EXPECT_EQ(r.fault->exception, 3u);
    EXPECT_EQ(r.fault->cfsr, c.cfsr);
    EXPECT_EQ(r.fault->hfsr, kForced);
    EXPECT_EQ(r.fault->faultPc, instruction);
    EXPECT_EQ(m.machine.readWord(m.address("fault_record") + 12), instruction) << "stacked PC: the instruction";
  }
}

TEST(Faults, ATrapSetLaterAppliesToCodeThatRanBeforeAndAfterTheBarriersThatFollowIt) {
  constexpr std::uint32_t kSameBlock = 1u << 8;
  const struct {
    std::uint32_t data;  // traps_late.S's case
    std::uint32_t cfsr;
  } cases[] = {{0, kDivbyzero}, {1, kNocp}, {2, kUnaligned},
               {kSameBlock | 0, kDivbyzero}, {kSameBlock | 1, kNocp}, {kSameBlock | 2, kUnaligned}};
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("DATA 0x{:x}", c.data));
    TestMachine m("traps_late", c.data);
    const RunResult r = m.run();
    EXPECT_EQ(r.reason, StopReason::Fault) << r.message;
    if (!r.fault) continue;
    EXPECT_EQ(r.fault->cfsr, c.cfsr);
    const std::string label = fmt::format("{}_{}", (c.data & kSameBlock) != 0 ? "same_insn" : "victim", c.data & 0xFF);
    EXPECT_EQ(r.fault->faultPc, m.address(label));
  }
}

TEST(Faults, ANarrowStoreToARegisterWrittenOneToClearActsOnItsOwnBytesOnly) {
  TestMachine m("narrow_writes");
  EXPECT_EQ(m.run().reason, StopReason::TimeLimit);
  EXPECT_EQ(m.marks(), (std::vector<std::uint32_t>{kUnaligned | kPreciseBusFault, kUnaligned, 0x101, 0x001}));
}

TEST(Faults, AFrameThatCannotBeStackedOrUnstackedIsABusFaultAndTheInterruptIsTakenAfterIt) {
  constexpr std::uint32_t kStkerr = 1u << 12, kUnstkerr = 1u << 11;
  constexpr std::uint32_t kBusFaultEnabled = 1, kUnstacking = 2;
  const struct {
    std::uint32_t data;  // stack_fault's case
    std::vector<std::uint32_t> marks;
  } cases[] = {
      // CFSR, HFSR, IRQ0 still pending, EXC_RETURN; then IRQ0, then the thread.
      {0, {kStkerr, kForced, 1, 0xFFFFFFFD, 'I', 'T'}},
      {kBusFaultEnabled, {kStkerr, 0, 1, 0xFFFFFFFD, 'I', 'T'}},
      {kUnstacking, {'I', kUnstkerr, kForced, 0, 0xFFFFFFFD, 'T'}},
      {kUnstacking | kBusFaultEnabled, {'I', kUnstkerr, 0, 0, 0xFFFFFFFD, 'T'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    TestMachine m("stack_fault", c.data);
    const RunResult r = m.run();
    EXPECT_EQ(r.reason, StopReason::TimeLimit) << r.message;
    EXPECT_EQ(m.marks(), c.marks);
  }
}

TEST(Faults, AVectorThatCannotBeReadIsAHardFaultAndOneWithoutTheThumbBitAnInvstateStackedWithTClear) {
  const auto writeWord = [](TestMachine& m, std::uint32_t address, std::uint32_t value) {
    const std::array<std::uint8_t, 4> b{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                        static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    m.machine.writeMemory(address, b);
  };
  {
    constexpr std::uint32_t kTable = 0x2003FF80;  // IRQ 16's entry is past SRAM's end
    TestMachine m("vectors", kTable);
    writeWord(m, kTable + 4 * 3, m.address("hard_fault_handler") | 1);
    const RunResult r = m.run();
    ASSERT_EQ(r.reason, StopReason::Fault) << r.message;
    EXPECT_EQ(r.fault->exception, 3u);
    EXPECT_EQ(r.fault->hfsr, 0x2u) << "VECTTBL";
    EXPECT_EQ(r.fault->cfsr, 0u);
    EXPECT_TRUE(m.machine.nvic().pending(32)) << "IRQ 16 was never entered";
  }
  {
    constexpr std::uint32_t kTable = 0x20001000;
    TestMachine m("vectors", kTable);
    writeWord(m, kTable + 4 * 3, m.address("hard_fault_handler") | 1);
    writeWord(m, kTable + 4 * 32, m.address("irq16_handler"));  // no Thumb bit
    const RunResult r = m.run();
    ASSERT_EQ(r.reason, StopReason::Fault) << r.message;
    EXPECT_EQ(r.fault->cfsr, kInvstate);
    EXPECT_EQ(r.fault->hfsr, kForced);
    EXPECT_EQ(r.fault->faultPc, m.address("irq16_handler"));
    EXPECT_EQ(r.fault->frame.xpsr & (1u << 24), 0u) << "EPSR.T from the vector's bit 0";
    EXPECT_EQ(r.fault->frame.xpsr & 0x1FF, 32u);
  }
}

TEST(Faults, WithItsHandlerEnabledABusFaultIsNotEscalated) {
  TestMachine m("bus_fault_enabled");
  const RunResult r = m.run();
  ASSERT_EQ(r.reason, StopReason::Fault) << r.message;
  EXPECT_EQ(r.fault->exception, 5u);
  EXPECT_EQ(r.fault->hfsr, 0u);
  EXPECT_EQ(r.fault->cfsr, kPreciseBusFault);
  EXPECT_EQ(r.fault->faultPc, m.address("bad_load"));
  EXPECT_EQ(m.machine.readWord(m.address("fault_record") + 8), 0x50000008u);
}

TEST(Faults, TheInstructionsBeforeAFaultingLoadRunOnceAndNoneAfterIt) {
  TestMachine m("bad_load");
  m.run();
  EXPECT_EQ(m.machine.readWord(m.address("counter")), 1u);
}

TEST(Faults, AFaultInTheHardFaultHandlerLocksTheCoreUp) {
  TestMachine m("lockup");
  const RunResult r = m.run();
  ASSERT_EQ(r.reason, StopReason::Fault) << r.message;
  EXPECT_TRUE(r.fault->lockup);
  EXPECT_EQ(r.fault->exception, 3u);
  EXPECT_NE(r.fault->cause.find("lockup: precise bus fault at 0x50000010"), std::string::npos) << r.fault->cause;
  const std::string text = r.fault->describe(&m.image);
  EXPECT_NE(text.find("hard_fault_handler"), std::string::npos) << text;
  const RunResult again = m.run(2 * kMillisecond);
  EXPECT_EQ(again.reason, StopReason::Fault) << "a locked-up core does not run again";
}

// The MPU's refusals (programs/mpu.S): MemManage with DACCVIOL and MMFAR for
// data, IACCVIOL for a fetch, MSTKERR and MUNSTKERR for frames, the hard
// fault FORCED when MemManage is disabled, the faulting instruction not run.
TEST(Faults, AnAccessTheMpuRefusesIsAMemManageFaultAtTheInstruction) {
  constexpr std::uint32_t kDaccviol = 1u << 1 | 1u << 7, kIaccviol = 1u << 0, kMstkerr = 1u << 4,
                          kMunstkerr = 1u << 3;
  constexpr std::uint32_t kMemManageDisabled = 0x10;
  const auto pc = [](TestMachine& m, const char* label) { return m.address(label); };
  const struct {
    std::uint32_t data;
    const char* faulting;  // the label of the stacked PC, if marked
    std::vector<std::uint32_t> marks;  // with the stacked PC where `faulting` is (0 here)
  } cases[] = {
      // CFSR, HFSR, MMFAR, stacked PC, ..., the thread's 'T'.
      {0, "fault_0", {kDaccviol, 0, 0x20010000, 0, 'T'}},
      {1, "fault_1", {kDaccviol, 0, 0x20010424, 0, 0x5A, 'T'}},
      {2, "fault_2", {kDaccviol, 0, 0x20010420, 0, 'T'}},
      {3, nullptr, {kIaccviol, 0, 0, 0x20000100, 'T'}},
      {4, "fault_4", {kDaccviol, 0, 0x20011000, 0, 0xC0DE, kDaccviol, 0, 0x20011000, 0, 0xC0DE, 'T'}},
      // The frame refused: IRQ0 stays pending and is taken after.
      {5, nullptr, {kMstkerr, 0, 0, 1, 'I', 'T'}},
      {6, nullptr, {'I', kMunstkerr, 0, 0, 0, 'T'}},
      // FAULTMASK: the default map, then the MPU again.
      {7, "fault_7", {0x1234, kDaccviol, 0, 0x20010000, 0, 'T'}},
      // A register block's page split by a small region.
      {8, "fault_8", {kDaccviol, 0, 0x40000040, 0, 'T'}},
      // Escalated: the hard fault handler reads the no-access region first.
      {kMemManageDisabled | 0, "fault_0", {0x1234, kDaccviol, kForced, 0x20010000, 0, 'T'}},
      {kMemManageDisabled | 5, nullptr, {0x1234, kMstkerr, kForced, 0, 1, 'I', 'T'}},
  };
  // The same with a write watch on words of the pages that the MPU guards
  // and of those of the stacks (none of them stored to): it takes WRITE
  // from those pages, and must leave every refusal as it was.
  const std::uint32_t watched[] = {0x20010100, 0x20010410, 0x20011100, 0x20004C00, 0x20007C00};
  for (const bool watching : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt::format("DATA 0x{:x}{}", c.data, watching ? ", watched" : ""));
      TestMachine m("mpu", c.data);
      m.machine.writeMemory(0x20010000, std::array<std::uint8_t, 4>{0x34, 0x12, 0, 0});  // the no-access word
      for (const std::uint32_t w : watched) {
        if (!watching) break;
        ASSERT_TRUE(m.machine.control().addWatchpoint(w, 4, WatchKind::Write));
      }
      const RunResult r = m.run();
      EXPECT_EQ(r.reason, StopReason::TimeLimit) << r.message;
      std::vector<std::uint32_t> expected = c.marks;
      if (c.faulting != nullptr) *std::find(expected.begin() + 3, expected.end(), 0u) = pc(m, c.faulting);
      if (c.data == 4) expected[8] = pc(m, "fault_4b");
      EXPECT_EQ(m.marks(), expected);
    }
  }
}

TEST(Faults, LazyFpStatePreservationTheMpuRefusesSetsMlsperrAndPendsMemManage) {
  constexpr std::uint32_t kMlsperr = 1u << 5;
  TestMachine m("mpu_lazy_fp");
  const RunResult r = m.run();
  EXPECT_EQ(r.reason, StopReason::TimeLimit) << r.message;
  // IRQ0, LSPACT clear after its FP instruction, MemManage pending; then
  // MemManage (after IRQ0: same priority), then the thread.
  EXPECT_EQ(m.marks(), (std::vector<std::uint32_t>{'I', 0, 1, kMlsperr, 'T'}));
}

TEST(Faults, TheReportOfAHandlerStuckAfterAnMpuFaultShowsMmfar) {
  constexpr std::uint32_t kSpin = 0x20;
  TestMachine m("mpu", kSpin | 0);
  const RunResult r = m.run();
  ASSERT_EQ(r.reason, StopReason::Fault) << r.message;
  EXPECT_EQ(r.fault->exception, 4u);
  EXPECT_EQ(r.fault->mmfar, 0x20010000u);
  EXPECT_EQ(r.fault->faultPc, m.address("fault_0"));
  const std::string text = r.fault->describe(&m.image);
  EXPECT_NE(text.find("DACCVIOL MMARVALID"), std::string::npos) << text;
  EXPECT_NE(text.find(", MMFAR 0x20010000\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace vandrel::sim
