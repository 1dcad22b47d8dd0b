// Exception entry, return, tail-chaining, masking and priorities, as the test
// programs see them through their marks.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "sim/cpu/profile.h"
#include "tests/sim_cpu/test_machine.h"

namespace vandrel::sim {
namespace {

using test::kCycleAt16MHz;
using test::TestMachine;
using Marks = std::vector<std::uint32_t>;

TEST(Exceptions, TwoPendingIrqsRunLowerNumberFirstTheOtherTailChained) {
  TestMachine m("tail_chain");
  EXPECT_EQ(m.run().reason, StopReason::TimeLimit);
  EXPECT_EQ(m.marks(), (Marks{0xFFFFFFF9, 0xFFFFFFF9, m.address("back"), 'T'}));
  // irq0's mark, its str and bx lr (2), tail-chaining (6), irq1's first
  // instruction (1): no unstacking and stacking again (12 + 12).
  const auto w = m.markWrites();
  EXPECT_EQ(w[1].time - w[0].time, 9 * kCycleAt16MHz);
  EXPECT_EQ(m.machine.reg(CoreRegister::Sp), 0x20008000u) << "one frame stacked, one unstacked";
  EXPECT_EQ(m.machine.reg(CoreRegister::Xpsr) & 0x1FF, 0u);
}

// What the exception trace is told, step by step: an entry, a tail-chain
// and a return on tail_chain; a fault escalated to the hard fault and then a
// lockup on lockup.
TEST(Exceptions, EveryStepIsToldWithItsTimeExceptionPriorityAndStackPointer) {
  using Kind = ExceptionEvent::Kind;
  struct Told {
    SimTime time;
    ExceptionEvent event;
    std::string message;
  };
  const auto run = [](TestMachine& m) {
    std::vector<Told> told;
    m.machine.onExceptionEvent(
        [&](SimTime t, const ExceptionEvent& e) { told.push_back({t, e, std::string(e.message)}); });
    m.run();
    return told;
  };
  TestMachine chain("tail_chain");
  const auto c = run(chain);
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].event.kind, Kind::Entry);
  EXPECT_EQ(c[0].event.exception, 16u);
  EXPECT_EQ(c[0].event.sp, 0x20008000u - 32) << "the frame's";
  EXPECT_EQ(c[0].event.excReturn, 0xFFFFFFF9u);
  EXPECT_EQ(c[0].event.pc, chain.address("irq0_handler"));
  EXPECT_EQ(c[1].event.kind, Kind::TailChain);
  EXPECT_EQ(c[1].event.exception, 17u);
  EXPECT_EQ(c[1].event.from, 16u);
  EXPECT_EQ(c[1].event.sp, 0x20008000u - 32) << "on the same frame";
  EXPECT_EQ(c[2].event.kind, Kind::Return);
  EXPECT_EQ(c[2].event.exception, 17u);
  EXPECT_EQ(c[2].event.to, 0u);
  EXPECT_EQ(c[2].event.sp, 0x20008000u);
  EXPECT_EQ(c[2].event.pc, chain.address("back"));
  // The entry's 12 cycles, irq0's five instructions, then the tail-chain.
  EXPECT_EQ(c[1].time - c[0].time, (12 + 5) * test::kCycleAt16MHz);
  const auto marks = chain.markWrites();
  EXPECT_LT(c[2].time, marks.back().time);

  TestMachine locked("lockup");
  const auto l = run(locked);
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0].event.kind, Kind::Escalation);
  EXPECT_EQ(l[0].event.exception, 5u) << "the bus fault, disabled";
  EXPECT_EQ(l[0].event.to, 3u);
  EXPECT_STREQ(l[0].event.note, "FORCED");
  EXPECT_EQ(l[1].event.kind, Kind::Entry);
  EXPECT_EQ(l[1].event.exception, 3u);
  EXPECT_EQ(l[1].event.priority, -1);
  EXPECT_EQ(l[2].event.kind, Kind::Lockup);
  EXPECT_EQ(l[2].event.exception, 3u);
  EXPECT_EQ(l[2].event.priority, -1) << "the execution priority: the hard fault's";
  EXPECT_NE(l[2].message.find("lockup"), std::string::npos) << l[2].message;
}

TEST(Exceptions, ALineStillHighAtTheReturnPendsTheIrqAgain) {
  TestMachine m("levels");
  m.run();
  EXPECT_EQ(m.marks(), (Marks{1, 2, 3, 'T'}));
}

TEST(Exceptions, AHigherPriorityPreemptsNestedAndAnEqualOneWaits) {
  TestMachine m("priorities");
  m.run();
  EXPECT_EQ(m.marks(), (Marks{'A', 0xFFFFFFF1, 'B', 'C', 'T'}));
}

TEST(Exceptions, PrimaskHoldsAPendingInterruptUntilCpsie) {
  TestMachine m("primask");
  m.run();
  EXPECT_EQ(m.marks(), (Marks{'M', 'I', 'T'}));
}

TEST(Exceptions, AfterAnFpInstructionTheExtendedFrameKeepsTheThreadsFpRegisters) {
  TestMachine m("fp_frame");
  m.run();
  constexpr std::uint32_t kFpca = 1u << 2;
  const Marks got = m.marks();
  ASSERT_EQ(got.size(), 7u);
  EXPECT_EQ(got[0], 0x20008000u);
  EXPECT_EQ(got[1], 0xFFFFFFE9u) << "thread mode, main stack, extended frame";
  EXPECT_EQ(got[2], 0x20008000u - 26 * 4);
  EXPECT_EQ(got[3] & kFpca, 0u) << "FPCA clear in the handler";
  EXPECT_EQ(got[4], 0x3F800000u) << "s0 unstacked, the handler's 2.0f gone";
  EXPECT_NE(got[5] & kFpca, 0u);
  EXPECT_EQ(got[6], 0x20008000u);
}

TEST(Exceptions, TheHandlersFirstFpInstructionSavesTheLazyStateAndStartsItsContextFromFpdscr) {
  constexpr std::uint32_t kPattern = 0xAAAAAAAA, kOne = 0x3F800000, kTwo = 0x40000000;
  constexpr std::uint32_t kDnFz = 0x03000000, kRoundTowardsZero = 0x00C00000;
  const struct {
    std::uint32_t data;  // fp_context's case
    Marks marks;
  } cases[] = {
      // LSPACT and the frame before and after the first FP instruction; the
      // handler's 2.0 in the frame is the thread's s0 after the return.
      {0, {1, kPattern, 0, kOne, kTwo}},
      // New contexts, the thread's and the handler's, from FPDSCR; the
      // thread's FPSCR back after the return.
      {1, {kDnFz, kDnFz, 0}},
      // No preservation: FPSCR as the thread left it.
      {2, {kRoundTowardsZero}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    TestMachine m("fp_context", c.data);
    EXPECT_EQ(m.run().reason, StopReason::TimeLimit);
    EXPECT_EQ(m.marks(), c.marks);
  }
}

TEST(Exceptions, ACodeThatUsedTheFpuGetsItsFpscrBackFromAHandlerThatDidNot) {
  TestMachine m("fpscr_kept");
  m.run();
  EXPECT_EQ(m.marks(), (Marks{'I', 0x03C00000, 0x3F800000}));
}

TEST(Exceptions, ReturnToThreadModeOnTheProcessStackRestoresBothStackPointers) {
  TestMachine m("psp_return");
  m.run();
  EXPECT_EQ(m.marks(), (Marks{0xFFFFFFFD,                 // thread mode, process stack, basic frame
                              0x20008000,                 // the handler on the untouched main stack
                              0x20006000 - 32,            // the frame on the process stack
                              0x20006000, 0x20008000, 0x20006000}));  // SP, MSP, PSP after the return
}

TEST(Exceptions, UnprivilegedThreadCodeGetsItsStackPointerBackAndItsHandlersRunPrivilegedOnTheMainStack) {
  // DATA bit 0: the process stack; bit 1: an FP context (an extended frame).
  for (std::uint32_t data : {0u, 1u, 2u, 3u}) {
    SCOPED_TRACE(data);
    TestMachine m("unprivileged", data);
    EXPECT_EQ(m.run().reason, StopReason::TimeLimit);
    const std::uint32_t sp = (data & 1) != 0 ? 0x20006000 : 0x20008000;
    // CONTROL in the handler: nPRIV kept, SPSEL and FPCA clear; the nested
    // interrupt's EXC_RETURN: handler mode, main stack, basic frame.
    EXPECT_EQ(m.marks(), (Marks{sp, 0x1, 0xFFFFFFF1, sp, 0x1, 0xFFFFFFF1, sp}));
    // A debugger sees (and the reset sets) what privileged code would.
    EXPECT_EQ(m.machine.reg(CoreRegister::Control) & 3, 1u | (data & 1) << 1);
    EXPECT_EQ(m.machine.reg(CoreRegister::Msp), 0x20008000u);
    EXPECT_EQ(m.machine.reg(CoreRegister::Psp), 0x20006000u);
    m.machine.reset();
    EXPECT_EQ(m.machine.reg(CoreRegister::Control), 0u);
    EXPECT_EQ(m.machine.reg(CoreRegister::Sp), 0x20008000u);
  }
}

TEST(Exceptions, TheFpFeatureAndIdentificationRegistersDescribeTheCoreAndBasepriKeepsThreeBits) {
  TestMachine m("readback");
  EXPECT_EQ(m.run().reason, StopReason::TimeLimit);
  EXPECT_EQ(m.marks(), (Marks{0x10110021, 0x11000011,             // MVFR0, MVFR1
                              0x0C, 0xB0, 0x0B, 0x04,             // PID0..2, PID4
                              0x0D, 0xE0, 0x05, 0xB1,             // CID0..3
                              0xE0, 0x20, 0x20}));                // BASEPRI
}

TEST(Exceptions, EntryAndReturnClearTheExclusiveMonitor) {
  TestMachine m("exclusive");
  EXPECT_EQ(m.run().reason, StopReason::TimeLimit);
  EXPECT_EQ(m.marks(), (Marks{1, 0, 1, 1}));
}

TEST(Exceptions, WithSleepOnExitTheCoreSleepsAtEachReturnToThreadMode) {
  TestMachine m("sleep_on_exit", 1000);
  EXPECT_EQ(m.run().reason, StopReason::TimeLimit);
  EXPECT_EQ(m.marks(), (Marks{1, 2, 3, 'T'}));
  const auto w = m.markWrites();
  ASSERT_EQ(w.size(), 4u);
  EXPECT_GT(w[1].time - w[0].time, 900 * kCycleAt16MHz) << "asleep until the next tick";
}

TEST(Exceptions, FaultmaskIsClearedByEveryReturnButNmis) {
  TestMachine m("faultmask");
  m.run();
  EXPECT_EQ(m.marks(), (Marks{0, 1}));
}

TEST(Exceptions, SysTickInterruptsAtItsClocksRateAcrossASystemClockChange) {
  const SimTime change = 5'500 * kMicrosecond;
  const struct {
    const char* clock;
    std::uint32_t data;  // LOAD << 8 | CLKSOURCE
    std::size_t ticks;   // by 9.9 ms
    SimTime before, after;
  } cases[] = {
      // 16000 cycles: 1 ms at 16 MHz, 333.333 us at 48 MHz; the wrap due at
      // 6 ms comes at 5.5 ms + 8000 cycles at 48 MHz, then every 333.333 us.
      {"system clock", 15999u << 8 | 4, 5 + 13, kMillisecond, 333'333'333},
      {"alternate clock", 3999u << 8, 9, kMillisecond, kMillisecond},  // 4000 ticks of 4 MHz
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clock);
    TestMachine m("systick", c.data);
    m.scheduler.at(change, [&] { m.machine.setClockHz(48'000'000); });
    m.run(9'900 * kMicrosecond);
    const auto w = m.markWrites();
    ASSERT_EQ(w.size(), c.ticks);
    for (std::size_t i = 0; i < w.size(); ++i) EXPECT_EQ(w[i].value, i + 1);
    EXPECT_NEAR(static_cast<double>(w[0].time), static_cast<double>(kMillisecond), 2.0 * kMicrosecond);
    for (std::size_t i = 1; i < w.size(); ++i) {
      if (w[i - 1].time < change && w[i].time > change) continue;  // the span with the change in it
      const SimTime period = w[i].time < change ? c.before : c.after;
      EXPECT_NEAR(static_cast<double>(w[i].time - w[i - 1].time), static_cast<double>(period), 2.0 * kCycleAt16MHz)
          << "between ticks " << i << " and " << i + 1;
    }
  }
}

TEST(Exceptions, ByTimeAnInterruptRaisedByTimeComesAtItsOwnInstructionInsideALongBlock) {
  // SysTick periods that move the interrupt across the 64 instructions of
  // one block: by time it comes where the chip takes it, as between
  // instructions; at block boundaries, at the block's start only.
  for (const std::uint32_t reload : {100u, 101u, 137u, 250u}) {
    SCOPED_TRACE(reload);
    std::vector<Marks> byGranularity;
    for (const IrqGranularity g : {IrqGranularity::Time, IrqGranularity::Instruction, IrqGranularity::Block}) {
      TestMachine m("long_block", reload, g);
      m.run();
      byGranularity.push_back(m.marks());
    }
    const Marks& byTime = byGranularity[0];
    ASSERT_GE(byTime.size(), 5u);
    EXPECT_EQ(byTime, byGranularity[1]);
    TestMachine m("long_block", reload);
    const std::uint32_t body = m.address("body");
    const auto inside = [&](const Marks& marks) {
      return std::count_if(marks.begin(), marks.end(), [&](std::uint32_t pc) { return pc > body && pc < body + 64 * 2; });
    };
    EXPECT_GE(inside(byTime), static_cast<long>(byTime.size()) / 2) << "most fall inside the block, past its start";
    EXPECT_EQ(inside(byGranularity[2]), 0) << "block boundaries only";
  }
}

TEST(Exceptions, FpStateIsStackedLazilyEagerlyOrNotAtAllAsFpccrSays) {
  constexpr std::uint32_t kAspen = 1u << 31, kLspen = 1u << 30;
  constexpr std::uint32_t kLspact = 1u << 0, kThread = 1u << 3, kHfrdy = 1u << 4;
  constexpr std::uint32_t kHandlerUsesFp = 1u << 2;  // lazy_fp's own flag in DATA
  constexpr std::uint32_t kFrame = 0x20008000 - 26 * 4, kPattern = 0xAAAAAAAA, kOne = 0x3F800000;
  constexpr std::uint32_t kLazyReserved = kAspen | kLspen | kLspact | kThread | kHfrdy;
  const struct {
    const char* how;
    std::uint32_t data;
    Marks handler;  // EXC_RETURN, FPCCR, FPCAR, SP, the S0 slot of an extended frame
    std::uint32_t s0After;    // the thread's s0 after the return
    std::uint32_t fpccrAfter;
    std::uint32_t slotAfter;  // the frame's S0 slot after the return
  } cases[] = {
      // Space reserved, FPCAR at its S0 slot, nothing written; written only
      // once the handler uses the FPU.
      {"lazy", kAspen | kLspen, {0xFFFFFFE9, kLazyReserved, kFrame + 0x20, kFrame, kPattern}, kOne,
       kAspen | kLspen | kThread | kHfrdy, kPattern},
      {"lazy, the handler uses FP", kAspen | kLspen | kHandlerUsesFp,
       {0xFFFFFFE9, kLazyReserved, kFrame + 0x20, kFrame, kPattern}, kOne, kAspen | kLspen | kThread | kHfrdy, kOne},
      {"eager", kAspen, {0xFFFFFFE9, kAspen, 0, kFrame, kOne}, kOne, kAspen, kOne},
      // No automatic preservation: a basic frame whatever the thread did, and
      // the handler's s0 (DATA, 4) is what the thread finds.
      {"off", kHandlerUsesFp, {0xFFFFFFF9, 0, 0, 0x20008000 - 8 * 4}, kHandlerUsesFp, 0, kPattern},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    TestMachine m("lazy_fp", c.data);
    m.run();
    const Marks got = m.marks();
    const std::size_t n = c.handler.size();
    ASSERT_EQ(got.size(), n + 4);
    EXPECT_EQ(Marks(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(n)), c.handler);
    EXPECT_EQ(got[n], c.s0After) << "the thread's s0";
    EXPECT_EQ(got[n + 1], c.fpccrAfter);
    EXPECT_EQ(got[n + 2], c.data & kAspen ? 4u : 0u) << "CONTROL: FPCA only as ASPEN has it; bit 3 reads 0";
    EXPECT_EQ(got[n + 3], c.slotAfter);
  }
}

TEST(Exceptions, AnInterruptBetweenInstructionsWaitsForTheEndOfAnItBlock) {
  // SysTick periods that bring the interrupt to every instruction of the
  // loop, the IT block's among them; each pass runs the block's two `eq`
  // instructions and never its `ne` one, and each frame is unstacked.
  for (std::uint32_t reload = 40; reload < 48; ++reload) {
    SCOPED_TRACE(reload);
    TestMachine m("it_block", reload, IrqGranularity::Instruction);
    EXPECT_EQ(m.run(10 * kMillisecond).reason, StopReason::TimeLimit);
    const Marks marks = m.marks();
    ASSERT_EQ(marks.size(), 4u);
    EXPECT_EQ(marks[0], 4000u);
    EXPECT_EQ(marks[1], 0u);
    EXPECT_EQ(marks[2], 0x20008000u);
    EXPECT_GT(marks[3], 200u) << "SysTick interrupted the loop";
  }
}

// The profile of 10 ms of it_block under a SysTick every 40 cycles taken at
// granularity `g`, in two rows: "thread" and "handler" (the code from
// systick_handler on).
std::vector<Profile::Row> threadAndHandlerProfile(IrqGranularity g) {
  TestMachine m("it_block", 40);
  Profile profile;
  m.machine.setProfile(&profile);
  m.machine.setIrqGranularity(g);
  m.run(10 * kMillisecond);
  m.machine.setProfile(nullptr);
  const std::uint32_t handler = m.address("systick_handler") & ~1u;
  return profile.rows([&](std::uint32_t a) { return std::string(a >= handler ? "handler" : "thread"); });
}

TEST(Exceptions, InterruptsBetweenInstructionsLeaveTheThreadsProfiledInstructionsAsBetweenBlocks) {
  // The thread's instructions are the same however often it is interrupted;
  // a block cut short by an interrupt counts only what of it ran.
  const auto threadInstructions = [](IrqGranularity g) {
    std::uint64_t thread = 0;
    for (const Profile::Row& r : threadAndHandlerProfile(g))
      if (r.name == "thread") thread = r.selfInstructions;
    return thread;
  };
  const std::uint64_t blocks = threadInstructions(IrqGranularity::Block);
  EXPECT_GT(blocks, 4000u);
  EXPECT_EQ(threadInstructions(IrqGranularity::Instruction), blocks);
}

TEST(Exceptions, AnInterruptBetweenInstructionsChargesTheCutBlockToTheThreadNotToTheHandler) {
  // The handler calls nothing: all it costs, with callees, is its own two
  // instructions an entry, however the thread was cut.
  for (const IrqGranularity g : {IrqGranularity::Block, IrqGranularity::Instruction}) {
    bool seen = false;
    for (const Profile::Row& r : threadAndHandlerProfile(g)) {
      if (r.name != "handler") continue;
      seen = true;
      EXPECT_GT(r.calls, 100u);
      EXPECT_EQ(r.selfInstructions, 2 * r.calls);
      EXPECT_EQ(r.totalInstructions, r.selfInstructions) << (g == IrqGranularity::Block ? "block" : "instruction");
    }
    EXPECT_TRUE(seen);
  }
}

TEST(Exceptions, TheProfileCountsABranchToAFunctionsEntryFromAnotherFunctionAsACall) {
  TestMachine m("tail_call");
  const auto function = [&](std::uint32_t a) {
    const std::string name = m.image.symbolize(a);
    return name.substr(0, name.rfind("+0x"));
  };
  Profile profile;
  profile.setPlaces([&](std::uint32_t a) { return Profile::Place{function(a), function(a) == m.image.symbolize(a)}; });
  m.machine.setProfile(&profile);
  m.run();
  m.machine.setProfile(nullptr);
  std::map<std::string, std::uint64_t> calls;
  for (const Profile::Row& r : profile.rows(function)) calls[r.name] = r.calls;
  EXPECT_EQ(calls["wrapper"], 2u);
  EXPECT_EQ(calls["callee"], 3u) << "two tail calls and a call; its loop is none";
}

TEST(Exceptions, AnInterruptBetweenInstructionsBeforeABlocksCallCountsTheCallOnceAndTheCallerNever) {
  // The rest of the cut block, run after the handler, makes the call; it is
  // no call of its own into the function it is in.
  for (const IrqGranularity g : {IrqGranularity::Block, IrqGranularity::Time, IrqGranularity::Instruction}) {
    TestMachine m("call_loop", 40);
    const auto function = [&](std::uint32_t a) {
      const std::string name = m.image.symbolize(a);
      return name.substr(0, name.rfind("+0x"));
    };
    Profile profile;
    m.machine.setProfile(&profile);
    m.machine.setIrqGranularity(g);
    m.run();
    m.machine.setProfile(nullptr);
    std::map<std::string, Profile::Row> rows;
    for (const Profile::Row& r : profile.rows(function)) rows[r.name] = r;
    const char* const name = g == IrqGranularity::Block ? "block" : g == IrqGranularity::Time ? "time" : "instruction";
    EXPECT_GT(rows["systick_handler"].calls, 100u) << name;
    EXPECT_EQ(rows["leaf"].calls, 500u) << name;
    EXPECT_EQ(rows["reset"].calls, 0u) << name;
    EXPECT_EQ(rows["reset"].totalInstructions, rows["reset"].selfInstructions) << name << ": reset has no frame";
  }
}

TEST(Exceptions, TheFrameIsAlignedTo8BytesAndXpsrBit9RecordsIt) {
  TestMachine m("stack_align");
  m.run();
  const Marks got = m.marks();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], (0x20007FFCu - 32) & ~7u);
  EXPECT_NE(got[1] & (1u << 9), 0u);
  EXPECT_EQ(got[1] & 0x1FF, 0u) << "the stacked IPSR is thread mode's";
  EXPECT_EQ(got[2], 0x20007FFCu) << "the return restores the unaligned SP";
}

TEST(Exceptions, SvcEntersSvCallWithTheNextInstructionAsReturnAddress) {
  TestMachine m("svc");
  m.run();
  EXPECT_EQ(m.marks(), (Marks{11, m.address("after_svc"), 'T'}));
}

TEST(Exceptions, VectorsComeFromTheTableThatVtorNames) {
  TestMachine m("vtor");
  std::vector<std::uint8_t> table(0x200, 0);
  const std::uint32_t handler = m.address("relocated_irq0") | 1;
  for (unsigned i = 0; i < 4; ++i) table[4 * 16 + i] = static_cast<std::uint8_t>(handler >> (8 * i));
  m.machine.writeMemory(0x20001000, table);
  m.run();
  EXPECT_EQ(m.marks(), (Marks{'R', 'T'}));
}

TEST(Exceptions, WfiSleepsUntilAnInterruptIsPending) {
  TestMachine m("wfi");
  const SimTime raise = 3 * kMillisecond;
  m.scheduler.at(raise, [&] { m.probe.lines[0](true); });
  m.run(10 * kMillisecond);
  EXPECT_EQ(m.marks(), (Marks{'I', 'W'}));
  const auto w = m.markWrites();
  EXPECT_GE(w[0].time, raise);
  EXPECT_LT(w[0].time, raise + 20 * kCycleAt16MHz) << "woken at the event, not later";
  EXPECT_GT(m.machine.skippedCycles(), 0u) << "the sleep was not spent executing";
}

TEST(Exceptions, WfeAndWfiWakeOnTheArchitecturesEventsOnly) {
  TestMachine m("sleep");
  // An event that pends nothing wakes nothing.
  m.scheduler.at(1 * kMillisecond, [] {});
  m.scheduler.at(2 * kMillisecond, [&] { m.probe.lines[0](true); });
  m.scheduler.at(4 * kMillisecond, [&] { m.probe.lines[1](true); });
  m.scheduler.at(5 * kMillisecond, [] {});
  m.scheduler.at(6 * kMillisecond, [&] { m.probe.lines[2](true); });
  const RunResult r = m.run(10 * kMillisecond);
  ASSERT_EQ(r.reason, StopReason::TimeLimit) << r.message;
  EXPECT_EQ(m.marks(), (Marks{'1', 'I', '2', '3', '4', 'J', '5'}));
  const auto w = m.markWrites();
  ASSERT_EQ(w.size(), 7u);
  EXPECT_LT(w[0].time, 20 * kCycleAt16MHz) << "SEV set the event register: the WFE did not sleep";
  const struct {
    std::size_t mark;
    SimTime at;
    const char* why;
  } wakes[] = {
      {1, 2 * kMillisecond, "WFE woken by IRQ0, not by the event at 1 ms"},
      {4, 4 * kMillisecond, "WFI woken by IRQ1 although PRIMASK holds it off"},
      {6, 6 * kMillisecond, "SEVONPEND: a disabled IRQ's pending wakes WFE, not the event at 5 ms"},
  };
  for (const auto& c : wakes) {
    EXPECT_GE(w[c.mark].time, c.at) << c.why;
    EXPECT_LT(w[c.mark].time, c.at + 40 * kCycleAt16MHz) << c.why;
  }
  EXPECT_LT(w[3].time - w[2].time, 10 * kCycleAt16MHz) << "the exception return set the event register";
  EXPECT_LT(w[5].time - w[4].time, 20 * kCycleAt16MHz) << "IRQ1 taken as soon as PRIMASK clears";
  EXPECT_GT(m.machine.skippedCycles(), 5 * kMillisecond / kCycleAt16MHz) << "sleep costs no execution";
}

TEST(Exceptions, AHandlerThatBranchesToItselfEndsTheRunWithItsEntryReported) {
  TestMachine m("stuck");
  const RunResult r = m.run();
  ASSERT_EQ(r.reason, StopReason::Fault) << r.message;
  ASSERT_TRUE(r.fault);
  const FaultReport& f = *r.fault;
  EXPECT_FALSE(f.lockup);
  EXPECT_EQ(f.exception, 16u + 3);
  EXPECT_EQ(f.handler, m.address("unexpected"));
  EXPECT_EQ(f.pc, m.address("unexpected"));
  EXPECT_EQ(f.frame.pc, m.address("back"));
  EXPECT_EQ(f.frame.r0, 0x11u);
  EXPECT_EQ(f.frame.r1, 8u);
  EXPECT_FALSE(f.faultPc);
  const std::string text = f.describe(&m.image);
  EXPECT_NE(text.find("IRQ 3 (exception 19)"), std::string::npos) << text;
  EXPECT_NE(text.find("(unexpected)"), std::string::npos) << text;
  EXPECT_LT(r.time, 10 * kMicrosecond) << "reported at once, not at the limit";
}

}  // namespace
}  // namespace vandrel::sim
