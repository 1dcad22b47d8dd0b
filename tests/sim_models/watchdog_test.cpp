/*
 * Runs a watchdog model in simulated time and checks its count, its interrupt, NMI and reset
 * outputs, its register lock and its clock source. Each test builds its watchdog with make(),
 * whose callbacks write into the fixture, then clocks it and writes LOAD before CTL. Time moves
 * only through the scheduler's advanceTo, so time-outs can be checked to the exact clock.
 */
#include "sim/models/watchdog.h"

#include <gtest/gtest.h>

namespace vandrel::sim {
namespace {

// Offsets and fields as the register reference gives them.
constexpr std::uint32_t LOAD = 0x000, VALUE = 0x004, CTL = 0x008, ICR = 0x00C, RIS = 0x010, MIS = 0x014,
                        TEST = 0x418, LOCK = 0xC00;
constexpr std::uint32_t INTEN = 1u << 0, RESEN = 1u << 1, INTTYPE = 1u << 2, WRC = 1u << 31;
constexpr std::uint32_t STALL = 1u << 8;
constexpr std::uint32_t KEY = 0x1ACCE551;

// 16 MHz: one clock is 62.5 ns.
constexpr SimTime kClock16 = 62'500;

// The listener is dropped, so a later change of hz is announced to nobody; a test sets hz before
// it makes the watchdog.
struct FakeClocks : ClockTree {
  std::uint32_t hz = 16'000'000;
  std::uint32_t systemClockHz() const override { return hz; }
  void onSystemClockChange(std::function<void(std::uint32_t)>) override {}
};

struct WatchdogTest : ::testing::Test {
  Scheduler sched;
  FakeClocks clocks;
  bool irq = false;
  int nmis = 0;
  std::vector<SimTime> resets;
  // The callbacks capture the fixture, so the watchdog must not outlive it. Resets are kept as
  // times, which lets a test check when one came as well as how many.
  Watchdog make(Watchdog::Clock clock) {
    return Watchdog("WDT0", sched, clocks, clock, [this](bool l) { irq = l; }, [this] { ++nmis; },
                    [this] { resets.push_back(sched.now()); });
  }
};

TEST_F(WatchdogTest, FirstTimeOutInterruptsSecondResetsUnlessFed) {
  Watchdog wdt = make(Watchdog::Clock::System);
  wdt.setClocked(true);
  wdt.write(LOAD, 16000);  // 1 ms at 16 MHz
  wdt.write(CTL, INTEN | RESEN);
  sched.advanceTo(400 * kClock16);
  EXPECT_EQ(wdt.read(VALUE), 15600u);
  // Fed by ICR: the count reloads.
  wdt.write(ICR, 0);
  EXPECT_EQ(wdt.read(VALUE), 16000u);
  const SimTime fed = sched.now();
  // One picosecond short of the 16,000th clock after the feed.
  sched.advanceTo(fed + 16000 * kClock16 - 1);
  EXPECT_FALSE(irq);
  sched.advanceTo(fed + 16000 * kClock16);
  EXPECT_EQ(wdt.read(RIS), 1u);
  EXPECT_EQ(wdt.read(MIS), 1u);
  EXPECT_TRUE(irq);
  EXPECT_TRUE(resets.empty());
  // Reloaded on the next tick: the second time-out 16001 clocks later.
  sched.advanceTo(fed + 32000 * kClock16);
  // Fails if the reload takes no clock of its own: 16000 down, 1 to reload and 16000 down again
  // make 32001.
  EXPECT_TRUE(resets.empty());
  sched.advanceTo(fed + 32001 * kClock16);
  EXPECT_EQ(resets, (std::vector<SimTime>{fed + 32001 * kClock16}));
  EXPECT_EQ(nmis, 0);
}

TEST_F(WatchdogTest, WithoutResenTheSecondTimeOutOnlyLeavesTheInterruptStanding) {
  Watchdog wdt = make(Watchdog::Clock::System);
  wdt.setClocked(true);
  wdt.write(LOAD, 100);
  wdt.write(CTL, INTEN);
  // 1 ms is 16,000 clocks against a LOAD of 100, so the second time-out is long past.
  sched.advanceTo(kMillisecond);
  EXPECT_TRUE(irq);
  EXPECT_TRUE(resets.empty());
  // ICR clears the time-out.
  wdt.write(ICR, 0xFFFFFFFF);
  EXPECT_FALSE(irq);
  EXPECT_EQ(wdt.read(RIS), 0u);
}

TEST_F(WatchdogTest, IntTypeMakesTheTimeOutAnNmi) {
  Watchdog wdt = make(Watchdog::Clock::System);
  wdt.setClocked(true);
  wdt.write(LOAD, 100);
  wdt.write(CTL, INTEN | INTTYPE);
  sched.advanceTo(100 * kClock16);
  EXPECT_EQ(nmis, 1);
  EXPECT_FALSE(irq);
  EXPECT_EQ(wdt.read(RIS), 1u);
}

TEST_F(WatchdogTest, ALockedWatchdogIgnoresWritesAndInteniStaysSet) {
  Watchdog wdt = make(Watchdog::Clock::System);
  wdt.setClocked(true);
  wdt.write(LOAD, 1000);
  wdt.write(CTL, INTEN);
  wdt.write(LOCK, 0);  // any value but the key locks
  EXPECT_EQ(wdt.read(LOCK), 1u);
  wdt.write(LOAD, 5);
  wdt.write(TEST, STALL);
  EXPECT_EQ(wdt.read(LOAD), 1000u);
  EXPECT_EQ(wdt.read(TEST), 0u);
  sched.advanceTo(1000 * kClock16);
  wdt.write(ICR, 0);  // locked: no feed
  EXPECT_EQ(wdt.read(RIS), 1u);
  wdt.write(LOCK, KEY);
  EXPECT_EQ(wdt.read(LOCK), 0u);
  wdt.write(ICR, 0);
  EXPECT_EQ(wdt.read(RIS), 0u);
  // The lock is open here, so it is INTEN itself that refuses to be cleared.
  wdt.write(CTL, 0);  // only a reset stops it
  EXPECT_EQ(wdt.read(CTL), INTEN);
  wdt.write(TEST, STALL);
  EXPECT_EQ(wdt.read(TEST), STALL);
  for (std::uint32_t r : {LOAD, VALUE, MIS, TEST, LOCK}) EXPECT_TRUE(wdt.implements(r)) << r;
  EXPECT_FALSE(wdt.implements(0x018));
  wdt.reset();
  EXPECT_EQ(wdt.read(CTL), 0u);
  EXPECT_EQ(wdt.read(LOAD), 0xFFFFFFFFu);
  EXPECT_EQ(wdt.read(VALUE), 0xFFFFFFFFu);
  // A reset must also withdraw the scheduled time-out, or it would fire on a stopped watchdog.
  EXPECT_EQ(sched.pending(), 0u);
}

TEST_F(WatchdogTest, Wdt1CountsPioscAndReportsItsWritesComplete) {
  // Differs from the 16 MHz PIOSC on purpose: 1 ms would count 120,000 system clocks, not the
  // 16,000 expected below.
  clocks.hz = 120'000'000;
  Watchdog wdt = make(Watchdog::Clock::Piosc);
  wdt.setClocked(true);
  wdt.write(LOAD, 16'000'000);
  wdt.write(CTL, INTEN);
  EXPECT_EQ(wdt.read(CTL), INTEN | WRC);
  sched.advanceTo(kMillisecond);
  EXPECT_EQ(wdt.read(VALUE), 16'000'000u - 16000);
  // A write of LOAD reloads the counter at once.
  wdt.write(LOAD, 50);
  EXPECT_EQ(wdt.read(VALUE), 50u);
  // A gated watchdog holds its count.
  wdt.setClocked(false);
  // Another 1 ms would take a running count of 50 far past zero.
  sched.advanceTo(2 * kMillisecond);
  EXPECT_EQ(wdt.read(VALUE), 50u);
}

}  // namespace
}  // namespace vandrel::sim
