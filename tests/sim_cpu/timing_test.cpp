// Virtual time: one cycle an instruction and one more a taken branch, the
// busy-wait fast-forward with exactly the cycles of plain execution, events
// in order with the code, rate changes, and stopping and resuming.
#include <gtest/gtest.h>

#include <vector>

#include "tests/sim_cpu/test_machine.h"

namespace vandrel::sim {
namespace {

using test::kCycleAt16MHz;
using test::TestMachine;
using Marks = std::vector<std::uint32_t>;

SimTime between(const TestMachine& m, std::size_t first, std::size_t second) {
  const auto w = m.markWrites();
  return w.at(second).time - w.at(first).time;
}

TEST(Timing, ALoopCostsACycleAnInstructionAndOneATakenBranch) {
  TestMachine m("count_loop", 1000);
  m.run();
  EXPECT_EQ(m.marks(), (Marks{1000, 1000}));
  EXPECT_EQ(between(m, 0, 1), 4 * 1000 * kCycleAt16MHz);
}

TEST(Timing, ALoopOfOneBlockThatTouchesAPeripheralInSomePassesCostsEachPassAlike) {
  // The passes between the marks touch nothing; a marking pass charges part
  // of itself at its access (a different part from the pass that marked
  // before it), and its end only the rest. At every granularity.
  constexpr std::uint32_t kPasses = 8 * 20;
  for (const IrqGranularity g : {IrqGranularity::Block, IrqGranularity::Time, IrqGranularity::Instruction}) {
    SCOPED_TRACE(static_cast<int>(g));
    TestMachine m("mark_loop", kPasses, g);
    m.run();
    const auto w = m.markWrites();
    ASSERT_EQ(w.size(), 2 + kPasses / 4);
    for (std::size_t k = 1; k + 1 < w.size(); ++k) {
      const std::uint32_t pass = 4 * static_cast<std::uint32_t>(k), count = kPasses - pass;
      EXPECT_EQ(w[k].value, count);
      EXPECT_EQ(w[k].time - w[0].time, (11 * SimTime{pass} - (count % 8 == 0 ? 7 : 3)) * kCycleAt16MHz)
          << "pass " << pass;
    }
    EXPECT_EQ(w.back().time - w[0].time, 11 * SimTime{kPasses} * kCycleAt16MHz);
  }
}

struct DelayRun {
  Marks marks;
  SimTime loopTime = 0;
  std::uint64_t cycles = 0;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> atEvents;  // cycles, r0
  std::uint32_t interrupts = 0;
  std::uint64_t skipped = 0;
};

// Runs `delay` with events that record the core's state, and an interrupt.
DelayRun runDelay(std::uint32_t passes, bool fastForward, const std::vector<SimTime>& events, SimTime irqAt,
                  SimTime until) {
  TestMachine m("delay", passes);
  m.machine.setFastForward(fastForward);
  DelayRun out;
  for (const SimTime t : events)
    m.scheduler.at(t, [&] { out.atEvents.emplace_back(m.machine.cycles(), m.machine.reg(CoreRegister::R0)); });
  if (irqAt != 0) m.scheduler.at(irqAt, [&] { m.probe.lines[0](true); });
  EXPECT_EQ(m.run(until).reason, StopReason::TimeLimit);
  out.marks = m.marks();
  out.loopTime = between(m, 0, 1);
  out.cycles = m.machine.cycles();
  out.interrupts = m.machine.readWord(m.address("interrupts"));
  out.skipped = m.machine.skippedCycles();
  return out;
}

TEST(Timing, TheDelayLoopFastForwardTakesExactlyTheCyclesOfPlainExecution) {
  for (const std::uint32_t passes : {1u, 2u, 3u, 1000u, 1'000'000u}) {
    SCOPED_TRACE(passes);
    // Events while the loop runs, and after it; one within a pass of its end.
    const SimTime loop = (3 * SimTime{passes} + 4) * kCycleAt16MHz;
    const std::vector<SimTime> events{kMicrosecond, 12'345'678, loop / 3, loop - kCycleAt16MHz, loop + kMicrosecond};
    const SimTime until = loop + 20 * kMicrosecond;
    const DelayRun fast = runDelay(passes, true, events, 0, until);
    const DelayRun plain = runDelay(passes, false, events, 0, until);
    EXPECT_EQ(fast.loopTime, loop) << "3 cycles a pass, 2 for the last; str, bl and bx lr around it";
    EXPECT_EQ(fast.loopTime, plain.loopTime);
    EXPECT_EQ(fast.marks, plain.marks) << "r0 and the flags";
    EXPECT_EQ(fast.marks.at(1), 0u);
    EXPECT_EQ(fast.atEvents, plain.atEvents) << "each event sees the same cycle and counter";
    EXPECT_EQ(fast.atEvents.size(), events.size());
    EXPECT_EQ(fast.cycles, plain.cycles);
    EXPECT_EQ(plain.skipped, 0u);
    // Every pass but the last and those that meet an event was skipped.
    if (passes > 1 + events.size()) {
      EXPECT_GE(fast.skipped, 3 * (passes - 1 - events.size()));
    }
  }
}

TEST(Timing, AnInterruptInAFastForwardedDelayComesAtTheSameCycleAsInPlainExecution) {
  constexpr std::uint32_t kPasses = 100'000;
  const std::vector<SimTime> events{kMillisecond, 2 * kMillisecond};
  const SimTime irqAt = 1'234'567'891;  // 1.23 ms, inside the loop
  const DelayRun fast = runDelay(kPasses, true, events, irqAt, 30 * kMillisecond);
  const DelayRun plain = runDelay(kPasses, false, events, irqAt, 30 * kMillisecond);
  EXPECT_EQ(fast.interrupts, 1u);
  EXPECT_EQ(plain.interrupts, 1u);
  EXPECT_GT(fast.loopTime, (3 * SimTime{kPasses} + 4) * kCycleAt16MHz) << "entry, handler and return on top";
  EXPECT_EQ(fast.loopTime, plain.loopTime);
  EXPECT_EQ(fast.atEvents, plain.atEvents);
  EXPECT_EQ(fast.cycles, plain.cycles);
  EXPECT_GT(fast.skipped, 0u);
}

TEST(Timing, DwtCyccntCountsTheCoresCyclesWhileTracingIsOn) {
  TestMachine m("cyccnt", 100000);  // a delay the fast-forward skips
  const RunResult r = m.run(100 * kMillisecond);
  EXPECT_EQ(r.reason, StopReason::TimeLimit) << r.message;
  const auto w = m.markWrites();
  ASSERT_EQ(w.size(), 5u);
  EXPECT_EQ(w[0].value >> 28, 4u) << "NUMCOMP";
  // Each CYCCNT read is followed by its mark, one cycle later: the marks are
  // as far apart in time as the counts.
  EXPECT_EQ((w[2].value - w[1].value) * kCycleAt16MHz, w[2].time - w[1].time);
  EXPECT_GT(w[2].value - w[1].value, 200000u);
  EXPECT_EQ(w[4].value, w[3].value) << "TRCENA clear: no count";
}

TEST(Timing, ADelayOfZeroRunsTwoToThe32Passes) {
  const DelayRun fast = runDelay(0, true, {}, 0, 900 * kSecond);
  EXPECT_EQ(fast.loopTime, (3 * (SimTime{1} << 32) + 4) * kCycleAt16MHz);
  EXPECT_EQ(fast.marks.at(1), 0u);
  EXPECT_GE(fast.skipped, 3 * ((SimTime{1} << 32) - 1));
}

TEST(Timing, EventsRunInOrderWithTheCodeToTheInstruction) {
  // The load of the pass count is the second instruction (cycle 1, 62.5 ns):
  // it sees an event half a cycle before it and not one half a cycle after.
  TestMachine m("count_loop", 1);
  m.scheduler.at(kCycleAt16MHz / 2, [&] { m.probe.data = 3; });
  m.scheduler.at(3 * kCycleAt16MHz / 2, [&] { m.probe.data = 1000; });
  m.run();
  EXPECT_EQ(m.marks(), (Marks{3, 3}));
}

TEST(Timing, ARateChangeTakesEffectAtTheInstructionThatMadeIt) {
  TestMachine m("count_loop", 1000);
  bool switched = false;
  m.machine.onMmio([&](const MmioAccess& a) {
    if (switched || !a.write) return;
    m.machine.setClockHz(120'000'000);  // at the first mark
    switched = true;
  });
  m.run();
  EXPECT_EQ(between(m, 0, 1), cyclesToTime(4 * 1000, 120'000'000));
}

TEST(Timing, StoppingAtTimeLimitsAndResumingChangesNoCycle) {
  TestMachine whole("count_loop", 1000);
  whole.run();
  TestMachine sliced("count_loop", 1000);
  for (SimTime t = 7 * kMicrosecond; t <= kMillisecond; t += 7 * kMicrosecond) {
    const RunResult r = sliced.run(t);
    ASSERT_EQ(r.reason, StopReason::TimeLimit);
    EXPECT_EQ(sliced.scheduler.now(), t);
    EXPECT_GE(r.time, t);
  }
  EXPECT_EQ(sliced.marks(), whole.marks());
  EXPECT_EQ(between(sliced, 0, 1), between(whole, 0, 1));
}

TEST(Timing, AStopRequestedByAnEventEndsTheRunAtTheNextBlock) {
  TestMachine m("count_loop", 1000);
  const SimTime at = 100 * kMicrosecond;
  m.scheduler.at(at, [&] { m.machine.requestStop(); });
  const RunResult r = m.run();
  EXPECT_EQ(r.reason, StopReason::Requested);
  EXPECT_GE(r.time, at);
  EXPECT_LT(r.time, at + 5 * kCycleAt16MHz) << "within a pass of the loop";
  EXPECT_EQ(m.marks().size(), 1u);
  EXPECT_EQ(m.run().reason, StopReason::TimeLimit);
  EXPECT_EQ(m.marks(), (Marks{1000, 1000}));
}

}  // namespace
}  // namespace vandrel::sim

namespace vandrel::sim {
namespace {

TEST(Timing, AnExceptionStormRunsTheSameWhetherInOneRunOrInSlices) {
  // A fault a few dozen cycles, each one ending the emulator's run: the
  // count over 100 ms must not depend on where the runs are cut.
  const auto faultsIn = [](int slices) {
    test::TestMachine m("fault_storm");
    for (int i = 1; i <= slices; ++i) {
      const RunResult r = m.run(i * 100 * kMillisecond / slices);
      EXPECT_EQ(r.reason, StopReason::TimeLimit) << r.message;
    }
    return m.machine.readWord(m.address("faults"));
  };
  const std::uint32_t whole = faultsIn(1);
  EXPECT_GT(whole, 100 * kMillisecond / kCycleAt16MHz / 100) << "at most 100 cycles a fault";
  EXPECT_EQ(faultsIn(7), whole);
}

}  // namespace
}  // namespace vandrel::sim
