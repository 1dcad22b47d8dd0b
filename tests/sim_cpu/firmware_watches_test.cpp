// The simulator's watches on a CPU test program: the main stack growing
// below its region stops the run as a fault does; a store below the region
// that is not the stack's does not; the watch can be turned off.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <vector>

#include "tests/sim_cpu/test_machine.h"

namespace vandrel::sim {
namespace {

using test::TestMachine;

constexpr std::uint32_t kBottom = 0x20001000;

TEST(StackWatch, APushBelowTheStacksBottomStopsTheRunAsAFaultNamingWhereAndHowFar) {
  TestMachine m("stack_watch");
  ASSERT_TRUE(m.machine.watches().stack().has_value()) << "bounds from __stack and __STACK_END";
  EXPECT_EQ(m.machine.watches().stack()->bottom, kBottom);
  const RunResult r = m.run();
  ASSERT_EQ(r.reason, StopReason::Fault) << r.message;
  ASSERT_TRUE(r.fault && r.fault->watch);
  const WatchReport& w = *r.fault->watch;
  EXPECT_EQ(w.kind, WatchReport::Kind::StackOverflow);
  EXPECT_EQ(w.pc, m.address("push"));
  EXPECT_EQ(w.address, kBottom - 8) << "the push's lowest word";
  EXPECT_EQ(w.sp, kBottom + 8) << "SP before the push moved it";
  EXPECT_EQ(w.stackBottom, kBottom);
  // The store below the bottom with SP above it went by; the run stopped at
  // the end of the pushing block.
  EXPECT_EQ(m.marks(), (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(r.fault->describe(&m.image),
            "main stack overflow: 0x" + fmt::format("{:08x}", m.address("push")) +
                " (reset+0x" + fmt::format("{:x}", m.address("push") - m.address("reset")) +
                ") wrote 0x20000ff8, 8 byte(s) below the stack's bottom 0x20001000, with SP 0x20001008");
}

TEST(StackWatch, AFrameThatJumpsPastTheGuardedBytesIsSeenByItsSpAtTheNextPeripheralAccess) {
  TestMachine m("stack_jump");
  const RunResult r = m.run();
  ASSERT_EQ(r.reason, StopReason::Fault) << r.message;
  ASSERT_TRUE(r.fault && r.fault->watch);
  const WatchReport& w = *r.fault->watch;
  EXPECT_TRUE(w.bySp);
  EXPECT_EQ(w.sp, kBottom + 8 - 0x200);
  EXPECT_EQ(w.pc, m.address("done")) << "where the run loop looked: the block after the access";
  EXPECT_EQ(m.marks(), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(r.fault->describe(nullptr),
            fmt::format("main stack overflow: SP 0x20000e08 at 0x{:08x}, 504 byte(s) below the stack's bottom "
                        "0x20001000",
                        m.address("done")));
}

TEST(StackWatch, AGuardKeptHotByTheFirmwaresOwnStoresGoesAndTheLookAtSpRemains) {
  // 5000 stores to a variable just below the bottom with the stack shallow:
  // none is the stack's, and the guard goes. Then the stack comes within 4
  // bytes of its bottom and a push goes below: seen by SP at the next look
  // (the block after the next peripheral access).
  TestMachine m("stack_hot_guard");
  const RunResult r = m.run(10 * kMillisecond);
  ASSERT_EQ(r.reason, StopReason::Fault) << r.message;
  ASSERT_TRUE(r.fault && r.fault->watch);
  EXPECT_TRUE(r.fault->watch->bySp);
  EXPECT_EQ(r.fault->watch->sp, kBottom - 12);
  EXPECT_EQ(r.fault->watch->pc, m.address("done"));
  EXPECT_EQ(m.marks(), (std::vector<std::uint32_t>{1, 2}));
}

TEST(StackWatch, ARecursionBelowTheBottomAndBackIsSeenByItsStoreThoughSpStartedFarAndNothingLookedBetween) {
  // 40 levels of 8 bytes from the top: 64 bytes below the bottom, and back
  // up before the next peripheral access. The guard's hook comes as the
  // recursion nears the bottom, not before.
  TestMachine m("stack_recursion", 40);
  const RunResult r = m.run();
  ASSERT_EQ(r.reason, StopReason::Fault) << r.message;
  ASSERT_TRUE(r.fault && r.fault->watch);
  const WatchReport& w = *r.fault->watch;
  EXPECT_FALSE(w.bySp);
  EXPECT_EQ(w.pc, m.address("descend"));
  EXPECT_EQ(w.address, kBottom - 8) << "the first push that reaches below";
  EXPECT_EQ(w.sp, kBottom) << "SP before that push";
  EXPECT_EQ(m.marks(), (std::vector<std::uint32_t>{1}));
}

TEST(StackWatch, AStackThatStaysFarFromTheBottomRunsWithNoStoreWatched) {
  // 8 levels: 64 bytes deep of 256. No hook over the guarded bytes was ever
  // needed, so the stores of every block ran at the emulator's full speed.
  TestMachine m("stack_recursion", 8);
  EXPECT_EQ(m.run(2 * kMillisecond).reason, StopReason::TimeLimit);
  EXPECT_EQ(m.marks(), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_FALSE(m.machine.watches().guardArmed());
  EXPECT_EQ(m.machine.watches().guardsArmed(), 0u);
}

TEST(StackWatch, AnInterruptWhoseFrameGoesBelowTheBottomIsSeenBySpAtItsHandler) {
  // SP 20 bytes above the bottom and far from where the guard's hook would
  // come; the 32-byte frame, 8-byte aligned, ends 16 bytes below it.
  TestMachine m("stack_entry");
  const RunResult r = m.run();
  ASSERT_EQ(r.reason, StopReason::Fault) << r.message;
  ASSERT_TRUE(r.fault && r.fault->watch);
  const WatchReport& w = *r.fault->watch;
  EXPECT_TRUE(w.bySp);
  EXPECT_EQ(w.sp, kBottom - 16);
  EXPECT_EQ(w.pc, m.address("irq0_handler"));
  EXPECT_EQ(m.marks(), (std::vector<std::uint32_t>{1}));
}

TEST(StackWatch, AnOverflowIsReportedOnceUntilTheNextReset) {
  TestMachine m("stack_watch");
  EXPECT_EQ(m.run().reason, StopReason::Fault);
  // Run on, as a debugger's continue does: the firmware goes its way.
  EXPECT_EQ(m.run(2 * kMillisecond).reason, StopReason::TimeLimit);
  EXPECT_EQ(m.marks(), (std::vector<std::uint32_t>{1, 2}));
  m.machine.reset();
  EXPECT_EQ(m.run(3 * kMillisecond).reason, StopReason::Fault) << "watched again after the reset";
}

TEST(StackWatch, TurnedOffTheStackGrowsBelowItsRegionAsOnTheChip) {
  TestMachine m("stack_watch");
  m.machine.watches().setStackWatch(false);
  const RunResult r = m.run();
  EXPECT_EQ(r.reason, StopReason::TimeLimit) << r.message;
  EXPECT_EQ(m.marks(), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(m.machine.readWord(kBottom - 8), 1u) << "r0, pushed below the bottom";
}

TEST(StackWatch, AnImageWithoutStackSymbolsIsNotWatched) {
  TestMachine m("debug");
  EXPECT_FALSE(m.machine.watches().stack().has_value());
}

TEST(StackWatch, UnprivilegedThreadCodeIsNoOverflow) {
  // The emulator reads MSP as 0 in unprivileged thread mode; the watch must
  // see the real one.
  TestMachine m("stack_unprivileged");
  const RunResult r = m.run();
  EXPECT_EQ(r.reason, StopReason::TimeLimit) << r.message;
  EXPECT_EQ(m.marks(), (std::vector<std::uint32_t>{1, 2}));
}

}  // namespace
}  // namespace vandrel::sim
