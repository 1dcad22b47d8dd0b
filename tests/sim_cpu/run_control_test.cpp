// The debugger's run control on the `debug` program: breakpoints and steps
// stop before their instruction, watchpoints after the accessing one, and
// none of it replays an access or moves what the program sees in time.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "sim/cpu/profile.h"
#include "tests/sim_cpu/test_machine.h"

namespace vandrel::sim {
namespace {

using test::TestMachine;
using Marks = std::vector<std::uint32_t>;

// Bit 0 is cleared so that the result compares equal to a label's address.
std::uint32_t pc(TestMachine& m) { return m.machine.reg(CoreRegister::Pc) & ~1u; }

// Runs to the next debugger stop and resumes the core for the next one.
RunResult runToStop(TestMachine& m) {
  // A debugger stop leaves the core halted: the caller must resume or step before another run gets
  // anywhere. The check below cannot be an ASSERT in a function that returns a value, so callers
  // test `debug` before using it.
  const RunResult r = m.run();
  EXPECT_EQ(r.reason, StopReason::Debug) << r.message;
  return r;
}

// Each resume has to get past the breakpoint it stopped on. If it stopped there again at once, R0
// would still hold the previous pass's number.
TEST(RunControl, ABreakpointInsideABlockStopsBeforeItsInstructionAndLetsItRunOnResume) {
  TestMachine m("debug");
  RunControl& rc = m.machine.control();
  ASSERT_TRUE(rc.addBreakpoint(m.address("mark")));
  for (std::uint32_t pass = 1; pass <= 3; ++pass) {
    const RunResult r = runToStop(m);
    ASSERT_TRUE(r.debug.has_value());
    EXPECT_EQ(r.debug->kind, DebugStop::Kind::Breakpoint);
    EXPECT_EQ(pc(m), m.address("mark"));
    EXPECT_EQ(m.machine.reg(CoreRegister::R0), pass);
    EXPECT_EQ(m.marks().size(), pass - 1) << "the marking store has not run";
    EXPECT_TRUE(rc.halted());
    EXPECT_EQ(m.run().debug->kind, DebugStop::Kind::Halt) << "a halted core does not run";
    rc.resume();
  }
  // The program marks three times only, so with the breakpoint still set nothing more stops it.
  EXPECT_EQ(m.run().reason, StopReason::TimeLimit);
  EXPECT_EQ(m.marks(), (Marks{1, 2, 3}));
}

// A word of the system control space, as a debugger reads it.
std::uint32_t scsWord(TestMachine& m, std::uint32_t address) {
  const auto b = m.machine.debugRead(address, 4);
  EXPECT_TRUE(b.has_value() && b->size() == 4) << std::hex << address;
  // The EXPECT above does not end the function, so this keeps a failed read from being
  // dereferenced.
  if (!b || b->size() != 4) return 0;
  // Assembles the bytes little-endian. The top one is cast first because a byte promotes to int,
  // and a set bit 31 would not fit there.
  return (*b)[0] | (*b)[1] << 8 | (*b)[2] << 16 | static_cast<std::uint32_t>((*b)[3]) << 24;
}

TEST(RunControl, WithHaltingDebugABkptHaltsTheCoreOnItInsteadOfFaulting) {
  constexpr std::uint32_t kDfsr = 0xE000ED30, kHfsr = 0xE000ED2C, kDfsrBkpt = 1u << 1;
  TestMachine m("bkpt");
  // Must be set before the run; otherwise the BKPT goes to the hard fault handler.
  m.machine.setHaltingDebug(true);
  const RunResult r = runToStop(m);
  ASSERT_TRUE(r.debug.has_value());
  EXPECT_EQ(r.debug->kind, DebugStop::Kind::Breakpoint);
  EXPECT_EQ(pc(m), m.address("breakpoint"));
  EXPECT_EQ(scsWord(m, kDfsr) & kDfsrBkpt, kDfsrBkpt);
  EXPECT_EQ(scsWord(m, kHfsr), 0u) << "no debug event escalated";
  EXPECT_EQ(m.machine.readWord(m.address("fault_record") + 4), 0u) << "the hard fault handler did not run";
  // A debugger gone, the same BKPT is a debug event the hard fault takes.
  m.machine.setHaltingDebug(false);
  // The core still stands on the BKPT, so resuming executes that same instruction again, now
  // without halting debug.
  m.machine.control().resume();
  m.run();
  EXPECT_EQ(m.machine.readWord(m.address("fault_record") + 4), 1u << 31) << "HFSR.DEBUGEVT";
}

TEST(RunControl, StopsInsideBlocksLeaveTheProfilesInstructionCountsAsAnUndebuggedRun) {
  // Runs the program once and sums the instructions over all profile rows. How they divide among
  // functions does not matter here, so the lookup passed to rows returns an empty name for every
  // address.
  const auto instructions = [](bool debugged) {
    TestMachine m("debug");
    Profile profile;
    m.machine.setProfile(&profile);
    RunControl& rc = m.machine.control();
    if (debugged) {
      // Stops before `mark` and `after_load`, inside the loop's block; each
      // resume runs the rest of it as a block of its own.
      rc.addBreakpoint(m.address("mark"));
      rc.addBreakpoint(m.address("after_load"));
      while (m.run().reason == StopReason::Debug) rc.resume();
    } else {
      m.run();
    }
    // `profile` is declared after `m` and so is destroyed first; detaching it leaves the machine
    // no pointer to a dead object.
    m.machine.setProfile(nullptr);
    std::uint64_t total = 0;
    for (const Profile::Row& r : profile.rows([](std::uint32_t) { return std::string(); }))
      total += r.selfInstructions;
    return total;
  };
  const std::uint64_t plain = instructions(false);
  // Without this, two profiles that counted nothing would compare equal.
  EXPECT_GT(plain, 0u);
  EXPECT_EQ(instructions(true), plain);
}

TEST(RunControl, StopsInsideABlockThatEndsInACallLeaveTheProfilesCallsAsAnUndebuggedRun) {
  // Stepped, the call at the end of `movs r0, #1; bl callee` stops between
  // its two instructions; the rest run on from the stop is no call of its own.
  using Rows = std::map<std::string, std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>>;
  const auto profileOf = [](bool stepped) {
    TestMachine m("tail_call");
    const auto function = [&](std::uint32_t a) {
      const std::string name = m.image.symbolize(a);
      return name.substr(0, name.rfind("+0x"));
    };
    Profile profile;
    profile.setPlaces([&](std::uint32_t a) {
      return Profile::Place{function(a), function(a) == m.image.symbolize(a)};
    });
    m.machine.setProfile(&profile);
    RunControl& rc = m.machine.control();
    rc.addBreakpoint(m.address("done"));
    if (stepped) rc.halt();
    while (pc(m) != m.address("done")) {
      if (stepped) rc.step();
      runToStop(m);
    }
    m.machine.setProfile(nullptr);
    Rows rows;
    for (const Profile::Row& r : profile.rows(function))
      rows[r.name] = {r.calls, r.selfInstructions, r.totalInstructions};
    return rows;
  };
  const Rows plain = profileOf(false);
  EXPECT_EQ(std::get<0>(plain.at("callee")), 3u);
  EXPECT_EQ(profileOf(true), plain);
}

TEST(RunControl, StepsRunOneInstructionEach) {
  TestMachine m("debug");
  RunControl& rc = m.machine.control();
  // Halting before the first run makes the first step start at the program's first instruction.
  rc.halt();
  // The two literal loads first, then one labelled instruction a step.
  const std::vector<std::string> stops{"", "first", "loop", "mark", "store", "after_store", "after_load"};
  for (const std::string& label : stops) {
    rc.step();
    const RunResult r = runToStop(m);
    ASSERT_TRUE(r.debug.has_value());
    EXPECT_EQ(r.debug->kind, DebugStop::Kind::Step);
    if (!label.empty()) {
      // Fatal, because after one wrong step every later label would be off as well.
      ASSERT_EQ(pc(m), m.address(label)) << "a step to " << label;
    }
  }
  // The seven steps went once through the marking store, the counter's store and its load.
  EXPECT_EQ(m.marks(), (Marks{1})) << "stepped over once, stored once";
  EXPECT_EQ(m.machine.readWord(m.address("counter")), 1u);
}

TEST(RunControl, TheStepHookStaysBetweenStepsAndAContinueRunsWithoutIt) {
  // gdb's stepi then continue, twice: the continues stop only at the
  // breakpoint, and the steps after a continue still stop at each instruction.
  TestMachine m("debug");
  RunControl& rc = m.machine.control();
  rc.addBreakpoint(m.address("mark"));
  for (int pass = 1; pass <= 2; ++pass) {
    EXPECT_EQ(runToStop(m).debug->kind, DebugStop::Kind::Breakpoint);
    ASSERT_EQ(pc(m), m.address("mark")) << "pass " << pass;
    for (const char* label : {"store", "after_store"}) {
      rc.step();
      EXPECT_EQ(runToStop(m).debug->kind, DebugStop::Kind::Step);
      ASSERT_EQ(pc(m), m.address(label)) << "pass " << pass;
      EXPECT_TRUE(rc.instructionHooked());
    }
    rc.resume();
    EXPECT_FALSE(rc.instructionHooked()) << "a continue runs under no hook over every address";
  }
  EXPECT_EQ(m.run().reason, StopReason::Debug);
  rc.clear();
  rc.resume();
  EXPECT_EQ(m.run().reason, StopReason::TimeLimit);
  EXPECT_EQ(m.marks(), (Marks{1, 2, 3}));
  EXPECT_EQ(m.machine.readWord(m.address("counter")), 3u);
}

struct WatchCase {
  // Becomes the suffix of the test's name, so it must be a valid identifier part.
  const char* name;
  WatchKind kind;
  const char* stopsBefore;  // the instruction after the access
};

class Watch : public ::testing::TestWithParam<WatchCase> {};

// The program stores to the counter and then loads it. A read watch therefore lets the store pass
// and stops one instruction later than the other two; in all three cases the counter is already 1
// at the stop.
TEST_P(Watch, StopsAfterTheAccessingInstructionWithoutReplayingIt) {
  const WatchCase& c = GetParam();
  TestMachine m("debug");
  RunControl& rc = m.machine.control();
  const std::uint32_t counter = m.address("counter");
  ASSERT_TRUE(rc.addWatchpoint(counter, 4, c.kind));
  const RunResult r = runToStop(m);
  ASSERT_TRUE(r.debug.has_value());
  EXPECT_EQ(r.debug->kind, DebugStop::Kind::Watchpoint);
  EXPECT_EQ(r.debug->dataAddress, counter);
  EXPECT_EQ(r.debug->watch, c.kind);
  EXPECT_EQ(pc(m), m.address(c.stopsBefore));
  EXPECT_EQ(m.machine.readWord(counter), 1u);
  EXPECT_EQ(m.marks(), (Marks{1})) << "the block's earlier store ran once";
  ASSERT_TRUE(rc.removeWatchpoint(counter, 4, c.kind));
  // The first removal took the only match, so a second finds nothing.
  EXPECT_FALSE(rc.removeWatchpoint(counter, 4, c.kind));
  rc.resume();
  // With the watch gone, the remaining passes run without a stop, and each mark still appears
  // once.
  EXPECT_EQ(m.run().reason, StopReason::TimeLimit);
  EXPECT_EQ(m.marks(), (Marks{1, 2, 3}));
}

INSTANTIATE_TEST_SUITE_P(RunControl, Watch,
                         ::testing::Values(WatchCase{"Write", WatchKind::Write, "after_store"},
                                           WatchCase{"Read", WatchKind::Read, "after_load"},
                                           WatchCase{"Access", WatchKind::Access, "after_store"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RunControl, AReadWatchAddedToAWriteWatchStopsAfterTheLoadsToo) {
  // The write watch instruments the stores only; the read watch that comes
  // after it (set between stops) must reach the loads as well.
  TestMachine m("debug");
  RunControl& rc = m.machine.control();
  const std::uint32_t counter = m.address("counter");
  ASSERT_TRUE(rc.addWatchpoint(counter, 4, WatchKind::Write));
  runToStop(m);
  EXPECT_EQ(pc(m), m.address("after_store"));
  ASSERT_TRUE(rc.addWatchpoint(counter, 4, WatchKind::Read));
  rc.resume();
  EXPECT_EQ(runToStop(m).debug->watch, WatchKind::Read);
  EXPECT_EQ(pc(m), m.address("after_load"));
  ASSERT_TRUE(rc.removeWatchpoint(counter, 4, WatchKind::Write));
  rc.resume();
  EXPECT_EQ(runToStop(m).debug->watch, WatchKind::Read);
  EXPECT_EQ(pc(m), m.address("after_load"));
  EXPECT_EQ(m.machine.readWord(counter), 2u) << "the second pass's store went by";
  rc.clear();
  rc.resume();
  EXPECT_EQ(m.run().reason, StopReason::TimeLimit);
  EXPECT_EQ(m.marks(), (Marks{1, 2, 3}));
}

TEST(RunControl, AWatchOnAPeripheralRegisterStopsAfterTheStoreToIt) {
  TestMachine m("debug");
  ASSERT_TRUE(m.machine.control().addWatchpoint(0x4000000C, 4, WatchKind::Write));  // the probe's MARK
  const RunResult r = runToStop(m);
  ASSERT_TRUE(r.debug.has_value());
  // MARK is at the probe's base plus 0x0C. `store` is the instruction after the marking one, so
  // the mark is already made when the core stops.
  EXPECT_EQ(r.debug->dataAddress, 0x4000000Cu);
  EXPECT_EQ(pc(m), m.address("store"));
  EXPECT_EQ(m.marks(), (Marks{1}));
}

TEST(RunControl, AWriteWatchInSramStopsForItsRangeOnlyAndEveryStoreToItsPagesIsMade) {
  // The watched words are the first and the last of their page, which holds
  // other words and code that a store rewrites; one store runs into the
  // first from the page before, one out of the last into the page after.
  TestMachine m("watch_page");
  RunControl& rc = m.machine.control();
  const std::uint32_t first = m.address("first_word"), last = m.address("last_word");
  ASSERT_EQ(first % 1024, 0u);
  ASSERT_EQ(last, first + 1020);
  ASSERT_TRUE(rc.addWatchpoint(first, 4, WatchKind::Write));
  ASSERT_TRUE(rc.addWatchpoint(last, 4, WatchKind::Write));
  RunResult r = runToStop(m);
  ASSERT_TRUE(r.debug.has_value());
  EXPECT_EQ(r.debug->kind, DebugStop::Kind::Watchpoint);
  EXPECT_EQ(r.debug->dataAddress, first);
  EXPECT_EQ(pc(m), m.address("after_into"));
  EXPECT_EQ(m.marks(), (Marks{1, 2})) << "the function ran as rewritten";
  for (std::uint32_t i = 0; i < 8; ++i) EXPECT_EQ(m.machine.readWord(m.address("neighbours") + 4 * i), i + 1);
  EXPECT_EQ(m.machine.readWord(first - 4), 0xC3D40000u);
  EXPECT_EQ(m.machine.readWord(first), 0x0000A1B2u);
  rc.resume();
  r = runToStop(m);
  ASSERT_TRUE(r.debug.has_value());
  EXPECT_EQ(r.debug->dataAddress, last + 2);
  EXPECT_EQ(pc(m), m.address("after_out_of"));
  EXPECT_EQ(m.machine.readWord(last), 0xC3D40000u);
  EXPECT_EQ(m.machine.readWord(last + 4), 0x0000A1B2u) << "the page after's bytes";
  ASSERT_TRUE(rc.removeWatchpoint(first, 4, WatchKind::Write));
  ASSERT_TRUE(rc.removeWatchpoint(last, 4, WatchKind::Write));
  rc.resume();
  EXPECT_EQ(m.run().reason, StopReason::TimeLimit);
  EXPECT_EQ(m.marks(), (Marks{1, 2, 0xA1B2C3D4, last + 2}));
}

TEST(RunControl, AWriteWatchOnAStoreThatRewrittenCodeMovedMakesItWhereItNowIs) {
  // The function's block is looked at as it first runs (its one store
  // second); the program then rewrites it with the store first, and that
  // store hits. Run again from the old place, it would never be made.
  TestMachine m("watch_rewrite");
  RunControl& rc = m.machine.control();
  const std::uint32_t word = m.address("word");
  ASSERT_TRUE(rc.addWatchpoint(word, 4, WatchKind::Write));
  const RunResult r = runToStop(m);
  ASSERT_TRUE(r.debug.has_value());
  EXPECT_EQ(r.debug->dataAddress, word);
  EXPECT_EQ(m.machine.readWord(word), 7u);
  rc.resume();
  EXPECT_EQ(m.run().reason, StopReason::TimeLimit);
  EXPECT_EQ(m.marks(), (Marks{2, 6}));
}

TEST(RunControl, AWatchOnAnotherWordNeverStops) {
  TestMachine m("debug");
  // The watch begins at the first byte past the counter: an access to the neighbouring word must
  // not match.
  ASSERT_TRUE(m.machine.control().addWatchpoint(m.address("counter") + 4, 4, WatchKind::Access));
  EXPECT_EQ(m.run().reason, StopReason::TimeLimit);
  EXPECT_EQ(m.marks(), (Marks{1, 2, 3}));
}

// Repeats a test with interrupts taken at block ends and between instructions, since stops split
// blocks differently in each.
class EveryGranularity : public ::testing::TestWithParam<IrqGranularity> {};

TEST_P(EveryGranularity, StopsAndStepsLeaveEveryAccessAtItsOwnTime) {
  TestMachine plain("debug", 0, GetParam());
  plain.run();
  TestMachine m("debug", 0, GetParam());
  RunControl& rc = m.machine.control();
  rc.addBreakpoint(m.address("mark"));
  rc.addBreakpoint(m.address("after_store"));
  for (int stops = 0; stops < 6; ++stops) {
    runToStop(m);
    rc.step();
    runToStop(m);
    rc.resume();
  }
  EXPECT_EQ(m.run().reason, StopReason::TimeLimit);
  const auto a = plain.markWrites(), b = m.markWrites();
  ASSERT_EQ(a.size(), 3u);
  ASSERT_EQ(b.size(), 3u);
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].time, b[i].time) << "mark " << i;
  EXPECT_EQ(m.machine.now(), plain.machine.now());
}

TEST_P(EveryGranularity, AWriteWatchHitByABlocksOneStoreStopsAfterItRunningNothingTwiceOrAtAnotherTime) {
  // The store's hook waits for its first hit, which is refused and made
  // again: the count and the peripheral load before it in the block must
  // not run twice, nor SysTick (every 37 cycles) come at another time, nor
  // an exclusive store fail.
  constexpr std::uint32_t kReload = 36, kPasses = 200;
  TestMachine plain("watch_lone", kReload, GetParam());
  plain.run();
  TestMachine m("watch_lone", kReload, GetParam());
  RunControl& rc = m.machine.control();
  const std::uint32_t word = m.address("word");
  ASSERT_TRUE(rc.addWatchpoint(word, 4, WatchKind::Write));
  for (std::uint32_t pass = 1; pass <= kPasses; ++pass) {
    const RunResult r = runToStop(m);
    ASSERT_TRUE(r.debug.has_value());
    ASSERT_EQ(r.debug->dataAddress, word);
    // Before the next instruction, also where SysTick comes right after the
    // store: the core halts before the exception entry.
    ASSERT_EQ(pc(m), m.address("after_lone")) << "pass " << pass;
    ASSERT_EQ(m.machine.reg(CoreRegister::R5), pass);
    ASSERT_EQ(m.machine.readWord(word), pass);
    // Every other pass the watch is set afresh: its first hit again.
    if (pass % 2 == 0) {
      ASSERT_TRUE(rc.removeWatchpoint(word, 4, WatchKind::Write));
      ASSERT_TRUE(rc.addWatchpoint(word, 4, WatchKind::Write));
    }
    rc.resume();
  }
  runToStop(m);
  EXPECT_EQ(pc(m), m.address("after_it")) << "the store inside the IT block";
  rc.resume();
  runToStop(m);
  EXPECT_EQ(pc(m), m.address("after_strex"));
  EXPECT_EQ(m.machine.reg(CoreRegister::R3), 0u) << "made again, the exclusive store still succeeds";
  EXPECT_EQ(m.machine.reg(CoreRegister::R7), 1u);
  EXPECT_EQ(m.machine.readWord(word), kPasses + 1);
  rc.resume();
  EXPECT_EQ(m.run().reason, StopReason::TimeLimit);
  ASSERT_EQ(m.accesses.size(), plain.accesses.size());
  for (std::size_t i = 0; i < m.accesses.size(); ++i) {
    const MmioAccess &a = plain.accesses[i], &b = m.accesses[i];
    EXPECT_TRUE(a.address == b.address && a.write == b.write && a.time == b.time) << "access " << i;
  }
  EXPECT_EQ(m.marks(), plain.marks());
  const Marks marks = m.marks();
  EXPECT_NE(std::find(marks.begin(), marks.end(), kPasses), marks.end()) << "the thread's count";
  EXPECT_EQ(m.machine.now(), plain.machine.now());
}

TEST_P(EveryGranularity, AWatchHitWithAnInterruptDueNextStopsBeforeTheEntryWhichComesOnResumeAtItsOwnTime) {
  // SysTick periods that bring the interrupt to each instruction of the loop
  // in turn, right after the store among them; a write watch by its page
  // and an access watch by its hook. The handler marks at its own time.
  constexpr std::uint32_t kPasses = 30, kIcsr = 0xE000ED04, kPendstset = 1u << 26;
  for (const WatchKind kind : {WatchKind::Write, WatchKind::Access}) {
    int dueAtStop = 0;
    for (std::uint32_t reload = 36; reload < 42; ++reload) {
      SCOPED_TRACE(testing::Message() << "reload " << reload << (kind == WatchKind::Write ? " write" : " access"));
      TestMachine plain("watch_lone", reload, GetParam());
      plain.run();
      TestMachine m("watch_lone", reload, GetParam());
      RunControl& rc = m.machine.control();
      const std::uint32_t word = m.address("word");
      ASSERT_TRUE(rc.addWatchpoint(word, 4, kind));
      for (std::uint32_t pass = 1; pass <= kPasses; ++pass) {
        ASSERT_EQ(runToStop(m).debug->kind, DebugStop::Kind::Watchpoint);
        ASSERT_EQ(pc(m), m.address("after_lone")) << "pass " << pass;
        ASSERT_EQ(m.machine.readWord(word), pass);
        if ((scsWord(m, kIcsr) & kPendstset) != 0) ++dueAtStop;
        rc.resume();
      }
      ASSERT_TRUE(rc.removeWatchpoint(word, 4, kind));
      EXPECT_EQ(m.run().reason, StopReason::TimeLimit);
      ASSERT_EQ(m.accesses.size(), plain.accesses.size());
      for (std::size_t i = 0; i < m.accesses.size(); ++i) {
        const MmioAccess &a = plain.accesses[i], &b = m.accesses[i];
        EXPECT_TRUE(a.address == b.address && a.write == b.write && a.value == b.value && a.time == b.time)
            << "access " << i;
      }
      EXPECT_EQ(m.machine.now(), plain.machine.now());
    }
    // Between instructions the table brings SysTick to the stops.
    if (GetParam() != IrqGranularity::Block) {
      EXPECT_GT(dueAtStop, 0);
    }
  }
}

TEST_P(EveryGranularity, StepsThroughAnItBlockRunEachOfItsInstructionsOnce) {
  // SysTick every 45 cycles comes at every instruction of the loop in turn.
  constexpr std::uint32_t kReload = 45;
  TestMachine plain("it_block", kReload, GetParam());
  plain.run(10 * kMillisecond);
  TestMachine m("it_block", kReload, GetParam());
  RunControl& rc = m.machine.control();
  rc.halt();
  for (int n = 0; n < 400; ++n) {
    rc.step();
    const RunResult r = runToStop(m);
    ASSERT_TRUE(r.debug.has_value());
    ASSERT_EQ(r.debug->kind, DebugStop::Kind::Step) << "step " << n;
  }
  rc.resume();
  EXPECT_EQ(m.run(10 * kMillisecond).reason, StopReason::TimeLimit);
  const Marks marks = m.marks();
  ASSERT_EQ(marks.size(), 4u);
  EXPECT_EQ(marks[0], 4000u) << "both `eq` instructions of every pass ran, once";
  EXPECT_EQ(marks[1], 0u) << "the `ne` one never";
  EXPECT_EQ(marks, plain.marks());
  const auto a = plain.markWrites(), b = m.markWrites();
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].time, b[i].time) << "mark " << i;
}

TEST(RunControl, ABreakpointInsideAnItBlockStopsAfterTheBlockWithItsInstructionsRunOnce) {
  TestMachine m("it_block", 1000);
  RunControl& rc = m.machine.control();
  // loop: cmp (2 bytes), itte (2 bytes), then the first `addeq`.
  ASSERT_TRUE(rc.addBreakpoint(m.address("loop") + 4));
  const RunResult r = runToStop(m);
  ASSERT_TRUE(r.debug.has_value());
  EXPECT_EQ(r.debug->kind, DebugStop::Kind::Breakpoint);
  // The address lies inside the IT block, so the stop comes once both `addeq` have run: R5 is 2,
  // where a stop at the address itself would show 0.
  EXPECT_EQ(m.machine.reg(CoreRegister::R5), 2u) << "one pass of the IT block, neither replayed nor cut short";
  EXPECT_EQ(m.machine.reg(CoreRegister::R8), 0u);
  // Left in place, the breakpoint would stop the core again in the next pass.
  rc.clear();
  rc.resume();
  m.run(10 * kMillisecond);
  const Marks marks = m.marks();
  ASSERT_GE(marks.size(), 2u);
  EXPECT_EQ(marks[0], 4000u);
  EXPECT_EQ(marks[1], 0u);
}

TEST_P(EveryGranularity, StepsThroughSkippedItInstructionsLeaveEveryInterruptWhereAndWhenItWas) {
  // SysTick periods that bring the interrupt to every instruction of the
  // loop in turn; the handler marks where it returns to.
  for (std::uint32_t reload = 40; reload < 50; ++reload) {
    SCOPED_TRACE(reload);
    TestMachine plain("it_skips", reload, GetParam());
    plain.run();
    TestMachine m("it_skips", reload, GetParam());
    RunControl& rc = m.machine.control();
    rc.halt();
    for (int n = 0; n < 300; ++n) {
      rc.step();
      ASSERT_EQ(runToStop(m).debug->kind, DebugStop::Kind::Step) << "step " << n;
    }
    rc.resume();
    m.run();
    const auto a = plain.markWrites(), b = m.markWrites();
    ASSERT_GE(a.size(), 20u);
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(a.back().value, 0u) << "the failing instructions never ran";
    for (std::size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].value, b[i].value) << "mark " << i;
      EXPECT_EQ(a[i].time, b[i].time) << "mark " << i;
    }
  }
}

TEST_P(EveryGranularity, ABreakpointWhereAnInterruptIsTakenStopsOnlyWhenTheHandlerReturnsThere) {
  // The store at `raise` pends irq0: at block granularity it is taken at the
  // block's end, after the mark 'A'; between instructions, before
  // `after_raise` runs.
  const bool between = GetParam() == IrqGranularity::Instruction;
  TestMachine m("pend_mid_block", 0, GetParam());
  RunControl& rc = m.machine.control();
  rc.addBreakpoint(m.address("after_raise"));
  runToStop(m);
  EXPECT_EQ(pc(m), m.address("after_raise"));
  EXPECT_EQ(m.marks(), between ? Marks{'I'} : Marks{}) << "the handler ran first, then the stop";
  rc.resume();
  m.run();
  EXPECT_EQ(m.marks(), between ? (Marks{'I', 'A', 'T'}) : (Marks{'A', 'I', 'T'}));
}

TEST_P(EveryGranularity, InTheDelayLoopStepsAndBreakpointsStopAtEachInstructionWithOnlyItsCycles) {
  // Far more passes than the run's limit lets the loop make: a pass skipped
  // where the core was to stop shows as cycles and a counter far beyond.
  constexpr std::uint32_t kPasses = 1'000'000;
  TestMachine m("delay", kPasses, GetParam());
  RunControl& rc = m.machine.control();
  const std::uint32_t loop = m.address("delay") & ~1u;  // subs r0, #1; bne.n delay
  rc.addBreakpoint(loop);
  runToStop(m);
  rc.removeBreakpoint(loop);
  ASSERT_EQ(m.machine.reg(CoreRegister::R0), kPasses);
  const std::uint64_t skipped = m.machine.skippedCycles();
  for (std::uint32_t n = 0; n < 200; ++n) {
    const bool subs = n % 2 == 0;
    const std::uint64_t before = m.machine.cycles();
    rc.step();
    ASSERT_EQ(runToStop(m).debug->kind, DebugStop::Kind::Step);
    ASSERT_EQ(pc(m), subs ? loop + 2 : loop) << "step " << n;
    ASSERT_EQ(m.machine.cycles() - before, subs ? 1u : 2u) << "step " << n << ": subs 1 cycle, the taken bne 2";
    ASSERT_EQ(m.machine.reg(CoreRegister::R0), kPasses - 1 - n / 2) << "step " << n;
  }
  // A continue to a breakpoint in the loop stops at its next pass.
  struct Case {
    std::uint32_t offset;
    std::uint64_t firstCycles;  // from `loop`, where the core stands
  };
  for (const Case c : {Case{0, 3}, Case{2, 1}}) {  // at subs, then at bne
    rc.addBreakpoint(loop + c.offset);
    for (int pass = 0; pass < 3; ++pass) {
      const std::uint64_t before = m.machine.cycles();
      const std::uint32_t counter = m.machine.reg(CoreRegister::R0);
      rc.resume();
      ASSERT_EQ(runToStop(m).debug->kind, DebugStop::Kind::Breakpoint);
      ASSERT_EQ(pc(m), loop + c.offset);
      EXPECT_EQ(m.machine.cycles() - before, pass == 0 ? c.firstCycles : 3u) << "offset " << c.offset;
      EXPECT_EQ(m.machine.reg(CoreRegister::R0), counter - 1) << "offset " << c.offset << ", pass " << pass;
    }
    rc.removeBreakpoint(loop + c.offset);
  }
  EXPECT_EQ(m.machine.skippedCycles(), skipped) << "nothing skipped where the debugger stopped";
  // A continue with nothing in the loop skips its passes as an undebugged run.
  rc.resume();
  EXPECT_EQ(m.run().reason, StopReason::TimeLimit);
  EXPECT_GT(m.machine.skippedCycles(), skipped + 10'000);
}

TEST(RunControl, ASeekIntoTheDelayLoopStopsAtItsExactCycle) {
  constexpr std::uint32_t kPasses = 1'000'000;
  TestMachine m("delay", kPasses);
  RunControl& rc = m.machine.control();
  const std::uint32_t loop = m.address("delay") & ~1u;
  rc.addBreakpoint(loop);
  runToStop(m);
  rc.clear();
  // The bne of the 1001st pass.
  const std::uint64_t target = m.machine.cycles() + 3 * 1000 + 1;
  rc.seek(target);
  EXPECT_EQ(runToStop(m).debug->kind, DebugStop::Kind::Step);
  EXPECT_EQ(m.machine.cycles(), target);
  EXPECT_EQ(pc(m), loop + 2);
  EXPECT_EQ(m.machine.reg(CoreRegister::R0), kPasses - 1001);
}

INSTANTIATE_TEST_SUITE_P(RunControl, EveryGranularity,
                         ::testing::Values(IrqGranularity::Block, IrqGranularity::Time, IrqGranularity::Instruction),
                         [](const auto& info) {
                           return std::string(info.param == IrqGranularity::Block  ? "Block"
                                              : info.param == IrqGranularity::Time ? "Time"
                                                                                   : "Instruction");
                         });

// Resuming starts a block in the middle of the original one, with irq0 already pending. Taking the
// interrupt at that new start would put 'I' before 'A', an order that an undisturbed run at this
// granularity does not give.
TEST(RunControl, ResumingInsideABlockLeavesAPendingInterruptForTheBlocksEnd) {
  for (const bool step : {false, true}) {
    TestMachine m("pend_mid_block");
    RunControl& rc = m.machine.control();
    rc.addBreakpoint(m.address("after_raise"));
    runToStop(m);
    ASSERT_EQ(pc(m), m.address("after_raise"));
    rc.removeBreakpoint(m.address("after_raise"));
    // The second variant moves one instruction further before resuming, so that a step inside the
    // block is covered too.
    if (step) {
      rc.step();
      runToStop(m);
    }
    rc.resume();
    m.run();
    EXPECT_EQ(m.marks(), (Marks{'A', 'I', 'T'})) << (step ? "stepped" : "broke") << " inside the block";
  }
}

TEST(RunControl, AStepAcrossABlockBoundaryWithAnInterruptPendingStopsInTheHandler) {
  TestMachine m("pend_mid_block");
  RunControl& rc = m.machine.control();
  rc.addBreakpoint(m.address("to_back"));
  runToStop(m);
  rc.removeBreakpoint(m.address("to_back"));
  // The step runs `to_back`, the block ends, and the pending interrupt is taken before the step
  // reports its stop.
  rc.step();
  EXPECT_EQ(runToStop(m).debug->kind, DebugStop::Kind::Step);
  EXPECT_EQ(pc(m), m.address("irq0_handler")) << "exception entry is where the step ends";
  // 'I' is missing because none of the handler's instructions has run yet.
  EXPECT_EQ(m.marks(), (Marks{'A'}));
}

TEST(RunControl, AStopAskedForBeforeADebuggerStopComesOnResuming) {
  // A system reset request or a seen --expect text asks for a stop at the
  // next block; a breakpoint within the block comes first, and the stop after.
  TestMachine m("debug");
  RunControl& rc = m.machine.control();
  m.machine.onMmio([&](const MmioAccess& a) {
    // The mark of 1 comes just before `store` in the same block, so the request is already waiting
    // when the breakpoint stops the core.
    if (a.write && a.value == 1) m.machine.requestStop();
  });
  ASSERT_TRUE(rc.addBreakpoint(m.address("store")));
  EXPECT_EQ(runToStop(m).debug->kind, DebugStop::Kind::Breakpoint);
  rc.clear();
  rc.resume();
  // The request outlived the debugger stop: resuming finishes the block and then reports it,
  // before a second mark.
  EXPECT_EQ(m.run().reason, StopReason::Requested);
  EXPECT_EQ(m.marks(), (Marks{1})) << "at the end of the first pass's block";
}

TEST(RunControl, AHaltFromInsideARunStopsAtTheNextBlock) {
  TestMachine m("debug");
  RunControl& rc = m.machine.control();
  m.machine.onMmio([&](const MmioAccess& a) {
    // A halt asked for by an observer does not cut the block short, unlike a breakpoint: the core
    // goes on to the block's end and stops at `loop`, before the third mark.
    if (a.write && a.value == 2) rc.halt();
  });
  const RunResult r = runToStop(m);
  EXPECT_EQ(r.debug->kind, DebugStop::Kind::Halt);
  EXPECT_EQ(pc(m), m.address("loop")) << "the block of the second mark ran to its end";
  EXPECT_EQ(m.marks(), (Marks{1, 2}));
}

}  // namespace
}  // namespace vandrel::sim
