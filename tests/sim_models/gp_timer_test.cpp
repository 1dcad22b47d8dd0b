#include "sim/models/gp_timer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vandrel::sim {
namespace {

// Offsets and fields as the register reference gives them.
constexpr std::uint32_t CFG = 0x000, TAMR = 0x004, TBMR = 0x008, CTL = 0x00C, IMR = 0x018, RIS = 0x01C,
                        MIS = 0x020, ICR = 0x024, TAILR = 0x028, TBILR = 0x02C, TAMATCHR = 0x030,
                        TBMATCHR = 0x034, TAPR = 0x038, TBPR = 0x03C, TAR = 0x048, TBR = 0x04C, TAV = 0x050,
                        CC = 0xFC8;
constexpr std::uint32_t ONE_SHOT = 1, PERIODIC = 2, CAPTURE = 3, AMS = 1u << 3, CDIR = 1u << 4, MIE = 1u << 5,
                        ILD = 1u << 8;
constexpr std::uint32_t TAEN = 1u << 0, TBEN = 1u << 8;
constexpr std::uint32_t TATO = 1u << 0, TAM = 1u << 4, TBTO = 1u << 8, TBM = 1u << 11;

// 16 MHz: one clock is 62.5 ns.
constexpr SimTime kClock16 = 62'500;

struct FakeClocks : ClockTree {
  std::uint32_t hz = 16'000'000;
  std::function<void(std::uint32_t)> listener;
  std::uint32_t systemClockHz() const override { return hz; }
  void onSystemClockChange(std::function<void(std::uint32_t)> l) override { listener = std::move(l); }
  void change(std::uint32_t newHz) {
    hz = newHz;
    listener(newHz);
  }
};

struct GpTimerTest : ::testing::Test {
  Scheduler sched;
  FakeClocks clocks;
  bool irqA = false, irqB = false;
  std::vector<std::string> unsupported;
  GpTimer timer{"TIMER0", sched, clocks, [this](bool l) { irqA = l; }, [this](bool l) { irqB = l; },
                [this](std::uint32_t offset, std::string what) {
                  unsupported.push_back(std::to_string(offset) + " " + what);
                }};

  GpTimerTest() { timer.setClocked(true); }

  // Time-outs of timer A (RIS.TATORIS edges), each cleared as a handler would.
  std::vector<SimTime> timeouts(SimTime until, std::uint32_t bit = TATO) {
    std::vector<SimTime> at;
    while (auto next = sched.nextEventTime()) {
      if (*next > until) break;
      sched.advanceTo(*next);
      if ((timer.read(RIS) & bit) != 0) {
        at.push_back(sched.now());
        timer.write(ICR, bit);
      }
    }
    sched.advanceTo(until);
    return at;
  }
};

TEST_F(GpTimerTest, PeriodicDownCountTimesOutEveryLoadPlusOneClocks) {
  timer.write(CFG, 0);
  timer.write(TAMR, PERIODIC);
  timer.write(TAILR, 15999);  // 1 kHz at 16 MHz
  timer.write(IMR, TATO);
  timer.write(CTL, TAEN);
  // The count starts at TAILR and times out on reaching 0: the first after
  // 15999 clocks, then every 16000 clocks, 1 ms.
  sched.advanceTo(1000 * kClock16);
  EXPECT_EQ(timer.read(TAR), 14999u);
  EXPECT_EQ(timer.read(TAV), 14999u);
  const auto at = timeouts(4 * kMillisecond);
  ASSERT_EQ(at.size(), 4u);
  EXPECT_EQ(at[0], 15999 * kClock16);
  for (std::size_t i = 1; i < at.size(); ++i) EXPECT_EQ(at[i] - at[i - 1], kMillisecond);
}

TEST_F(GpTimerTest, TheInterruptLineIsTheMaskedTimeOut) {
  timer.write(TAMR, PERIODIC);
  timer.write(TAILR, 99);
  timer.write(CTL, TAEN);
  sched.advanceTo(100 * kClock16);
  EXPECT_EQ(timer.read(RIS), TATO);
  EXPECT_EQ(timer.read(MIS), 0u);
  EXPECT_FALSE(irqA);
  timer.write(IMR, TATO);
  EXPECT_EQ(timer.read(MIS), TATO);
  EXPECT_TRUE(irqA);
  EXPECT_FALSE(irqB);
  timer.write(ICR, TATO);  // write 1 to clear
  EXPECT_EQ(timer.read(RIS), 0u);
  EXPECT_FALSE(irqA);
}

TEST_F(GpTimerTest, OneShotStopsAtZeroAndClearsItsEnable) {
  timer.write(TAMR, ONE_SHOT);
  timer.write(TAILR, 1000);
  timer.write(CTL, TAEN);
  sched.advanceTo(5000 * kClock16);
  EXPECT_EQ(timer.read(RIS), TATO);
  EXPECT_EQ(timer.read(CTL) & TAEN, 0u);
  EXPECT_EQ(timer.read(TAR), 0u);
  // Enabling again loads TAILR again.
  timer.write(ICR, TATO);
  timer.write(CTL, TAEN);
  sched.advanceTo(sched.now() + 400 * kClock16);
  EXPECT_EQ(timer.read(TAR), 600u);
}

TEST_F(GpTimerTest, UpCountRisesFromZeroToTheIntervalThenStartsAgain) {
  timer.write(TAMR, PERIODIC | CDIR);
  timer.write(TAILR, 999);
  timer.write(CTL, TAEN);
  sched.advanceTo(250 * kClock16);
  EXPECT_EQ(timer.read(TAR), 250u);
  // The time-out is reaching 999, 999 clocks in; the next clock gives 0.
  const auto at = timeouts(3000 * kClock16);
  ASSERT_EQ(at.size(), 3u);
  EXPECT_EQ(at[0], 999 * kClock16);
  EXPECT_EQ(at[1] - at[0], 1000 * kClock16);
  sched.advanceTo(at[1] + kClock16);
  EXPECT_EQ(timer.read(TAR), 0u);
  // A one-shot up-counter stops at its interval.
  timer.write(CTL, 0);
  timer.write(TAMR, ONE_SHOT | CDIR);
  timer.write(CTL, TAEN);
  sched.advanceTo(sched.now() + 2000 * kClock16);
  EXPECT_EQ(timer.read(TAR), 999u);
  EXPECT_EQ(timer.read(CTL) & TAEN, 0u);
}

TEST_F(GpTimerTest, SplitPairRunsTwoSixteenBitTimersWithPrescalers) {
  timer.write(CFG, 4);
  timer.write(TAMR, PERIODIC);
  timer.write(TBMR, PERIODIC);
  timer.write(TAILR, 0x12345);  // 16 bits: 0x2345
  EXPECT_EQ(timer.read(TAILR), 0x2345u);
  timer.write(TAILR, 999);
  timer.write(TBILR, 999);
  timer.write(TBPR, 99);  // timer B counts every 100 clocks
  timer.write(IMR, TBTO);
  timer.write(CTL, TAEN | TBEN);
  sched.advanceTo(5000 * kClock16);
  EXPECT_EQ(timer.read(TBR), 949u);  // 50 prescaled ticks
  // Timer B's period: (999 + 1) × (99 + 1) = 100000 clocks, 6.25 ms.
  const auto at = timeouts(20 * kMillisecond, TBTO);
  ASSERT_EQ(at.size(), 3u);
  EXPECT_EQ(at[1] - at[0], 100000 * kClock16);
  EXPECT_FALSE(irqA);  // timer A timed out too, unmasked
  EXPECT_NE(timer.read(RIS) & TATO, 0u);
  // The 32-bit configuration has no prescaler.
  timer.write(CTL, 0);
  timer.write(CFG, 0);
  timer.write(TAPR, 99);
  timer.write(TAILR, 999);
  timer.write(CTL, TAEN);
  sched.advanceTo(sched.now() + 500 * kClock16);
  EXPECT_EQ(timer.read(TAR), 499u);
}

TEST_F(GpTimerTest, MatchSetsItsBitWhenTheCountReachesTheMatchValue) {
  timer.write(TAMR, PERIODIC | MIE);
  timer.write(TAILR, 9999);
  timer.write(TAMATCHR, 2500);
  timer.write(IMR, TAM);
  timer.write(CTL, TAEN);
  // Down from 9999: 2500 is reached 7499 clocks in, then every 10000.
  const auto at = timeouts(30000 * kClock16, TAM);
  ASSERT_EQ(at.size(), 3u);
  EXPECT_EQ(at[0], 7499 * kClock16);
  EXPECT_EQ(at[1] - at[0], 10000 * kClock16);
  EXPECT_EQ(timer.read(RIS) & TATO, TATO);
  // Counting up, the same value is reached 2500 clocks into each period.
  timer.write(CTL, 0);
  timer.write(TAMR, PERIODIC | CDIR | MIE);
  const SimTime start = sched.now();
  timer.write(CTL, TAEN);
  const auto up = timeouts(start + 25000 * kClock16, TAM);
  ASSERT_EQ(up.size(), 3u);
  EXPECT_EQ(up[0] - start, 2500 * kClock16);
  EXPECT_EQ(up[1] - up[0], 10000 * kClock16);
  // Without TnMIE there is no match.
  timer.write(TAMR, PERIODIC | CDIR);
  EXPECT_TRUE(timeouts(sched.now() + 25000 * kClock16, TAM).empty());
}

TEST_F(GpTimerTest, ANewIntervalIsLoadedNowOrAtTheTimeOutAsTnIldSays) {
  timer.write(TAMR, PERIODIC);
  timer.write(TAILR, 9999);
  timer.write(CTL, TAEN);
  sched.advanceTo(1000 * kClock16);
  // TAILD 0, counting down: the count is loaded now.
  timer.write(TAILR, 4999);
  EXPECT_EQ(timer.read(TAR), 4999u);
  const auto at = timeouts(sched.now() + 12000 * kClock16);
  ASSERT_EQ(at.size(), 2u);
  EXPECT_EQ(at[0], (1000 + 4999) * kClock16);
  EXPECT_EQ(at[1] - at[0], 5000 * kClock16);
  // TAILD 1: the count goes on, the new interval after the next time-out.
  timer.write(TAMR, PERIODIC | ILD);
  timer.write(TAILR, 1999);
  const SimTime written = sched.now();
  const std::uint32_t left = timer.read(TAR);
  const auto later = timeouts(written + 12000 * kClock16);
  ASSERT_GE(later.size(), 2u);
  EXPECT_EQ(later[0] - written, left * kClock16);
  EXPECT_EQ(later[1] - later[0], 2000 * kClock16);
}

TEST_F(GpTimerTest, CountsTheAlternateClockOrTheSystemClockAtItsCurrentRate) {
  clocks.change(120'000'000);
  timer.write(TAMR, PERIODIC);
  timer.write(TAILR, 0xFFFFFFFF);
  timer.write(CC, 1);  // ALTCLK: PIOSC, 16 MHz
  timer.write(CTL, TAEN);
  sched.advanceTo(kMillisecond);
  EXPECT_EQ(timer.read(TAR), 0xFFFFFFFFu - 16000);
  timer.write(CTL, 0);
  timer.write(CC, 0);
  timer.write(CTL, TAEN);
  const SimTime start = sched.now();
  sched.advanceTo(start + kMillisecond);
  EXPECT_EQ(timer.read(TAR), 0xFFFFFFFFu - 120000);
  clocks.change(16'000'000);  // the system clock slows down mid-count
  sched.advanceTo(start + 2 * kMillisecond);
  EXPECT_EQ(timer.read(TAR), 0xFFFFFFFFu - 136000);
  // A gated timer holds its count.
  timer.setClocked(false);
  sched.advanceTo(start + 3 * kMillisecond);
  EXPECT_EQ(timer.read(TAR), 0xFFFFFFFFu - 136000);
}

TEST_F(GpTimerTest, DisablingHoldsTheCountAndTnVSetsIt) {
  timer.write(TAMR, PERIODIC);
  timer.write(TAILR, 9999);
  timer.write(CTL, TAEN);
  sched.advanceTo(3000 * kClock16);
  timer.write(CTL, 0);
  sched.advanceTo(9000 * kClock16);
  EXPECT_EQ(timer.read(TAR), 6999u);
  timer.write(TAV, 123);
  EXPECT_EQ(timer.read(TAR), 123u);
  EXPECT_EQ(timer.read(RIS), 0u);
}

TEST_F(GpTimerTest, ResetValuesAndUnmodelledModes) {
  // Timer A's load, match and count read all ones, timer B's 16 bits of them.
  EXPECT_EQ(timer.read(TAILR), 0xFFFFFFFFu);
  EXPECT_EQ(timer.read(TAMATCHR), 0xFFFFFFFFu);
  EXPECT_EQ(timer.read(TAR), 0xFFFFFFFFu);
  EXPECT_EQ(timer.read(TBILR), 0xFFFFu);
  EXPECT_EQ(timer.read(TBMATCHR), 0xFFFFu);
  EXPECT_EQ(timer.read(TBR), 0xFFFFu);
  EXPECT_EQ(timer.read(CTL) | timer.read(CFG) | timer.read(TAMR) | timer.read(TAPR) | timer.read(TBPR), 0u);
  EXPECT_TRUE(unsupported.empty());
  // SYNC (0x010) and the prescale snapshots (0x05C) are not modelled.
  for (std::uint32_t r : {CFG, CTL, TAV, 0x054u, CC}) EXPECT_TRUE(timer.implements(r)) << r;
  for (std::uint32_t r : {0x010u, 0x05Cu, 0x040u}) EXPECT_FALSE(timer.implements(r)) << r;

  timer.write(TAMR, CAPTURE);
  timer.write(TBMR, PERIODIC | AMS);
  timer.write(CFG, 1);
  EXPECT_EQ(unsupported, (std::vector<std::string>{"4 capture mode (TAMR.TAMR 3)", "8 PWM mode (TBMR.TBAMS)",
                                                   "0 the real-time clock configuration (CFG 1)"}));

  timer.write(TAMR, PERIODIC);
  timer.write(TAILR, 5);
  timer.write(CTL, TAEN);
  timer.write(IMR, TATO);
  sched.advanceTo(kMillisecond);
  ASSERT_TRUE(irqA);
  timer.reset();
  EXPECT_FALSE(irqA);
  EXPECT_EQ(timer.read(TAILR), 0xFFFFFFFFu);
  EXPECT_EQ(sched.pending(), 0u);
}

}  // namespace
}  // namespace vandrel::sim
