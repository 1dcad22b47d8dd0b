// The time-driven counter and the owning event handle: counts read from
// time, wraps at their exact tick, phase kept across changes that keep the
// rate, and handles that cancel themselves.
#include "sim/core/tick_counter.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "sim/core/scheduled_event.h"

namespace vandrel::sim {
namespace {

constexpr SimTime kTickAt1MHz = kMicrosecond;

TEST(ScheduledEvent, ReArmingOrDestroyingTheHandleCancelsWhatItHeld) {
  Scheduler s;
  std::vector<int> ran;
  {
    ScheduledEvent e(s);
    e.at(10, [&] { ran.push_back(1); });
    e.at(20, [&] { ran.push_back(2); });  // replaces the first
    EXPECT_TRUE(e.pending());
    EXPECT_EQ(e.when(), SimTime{20});
    ScheduledEvent gone(s);
    gone.at(15, [&] { ran.push_back(3); });
    s.advanceTo(25);
    EXPECT_FALSE(e.pending());
    EXPECT_EQ(e.when(), std::nullopt);
    e.after(10, [&] { ran.push_back(4); });
  }  // destroyed while pending
  s.advanceTo(100);
  EXPECT_EQ(ran, (std::vector<int>{3, 2}));
  EXPECT_EQ(s.pending(), 0u);
}

TEST(ScheduledEvent, ACallbackSeesItsHandleIdleAndMayArmItAgain) {
  Scheduler s;
  ScheduledEvent e(s);
  std::vector<SimTime> times;
  std::function<void()> tick = [&] {
    EXPECT_FALSE(e.pending());
    times.push_back(s.now());
    if (times.size() < 3) e.after(7, tick);
  };
  e.at(5, tick);
  s.advanceTo(100);
  EXPECT_EQ(times, (std::vector<SimTime>{5, 12, 19}));
  e.cancel();  // idle: nothing to do
}

class Counter : public ::testing::Test {
 protected:
  Scheduler s;
  std::vector<SimTime> wraps;
  std::function<void()> onWrap = [this] { wraps.push_back(s.now()); };
  TickCounter c{s, [this] { onWrap(); }, 0xFFFF};
};

TEST_F(Counter, DownCountsFromTimeWrapsAtZeroAndReloadsOnTheNextTick) {
  c.setClock(1'000'000);
  c.setReload(3);
  c.setCount(2);
  c.start();
  const std::vector<std::pair<SimTime, std::uint32_t>> counts{
      {0, 2}, {kTickAt1MHz - 1, 2}, {kTickAt1MHz, 1}, {2 * kTickAt1MHz, 0}, {3 * kTickAt1MHz, 3},
      {5 * kTickAt1MHz, 1}, {6 * kTickAt1MHz, 0}};
  for (const auto& [t, want] : counts) {
    s.advanceTo(t);
    EXPECT_EQ(c.count(), want) << "at " << t;
  }
  EXPECT_EQ(wraps, (std::vector<SimTime>{2 * kTickAt1MHz, 6 * kTickAt1MHz}));
  c.stop();
  s.advanceTo(100 * kTickAt1MHz);
  EXPECT_EQ(c.count(), 0u);
  EXPECT_EQ(wraps.size(), 2u);
}

TEST_F(Counter, UpCountsToTheReloadThenStartsFromZero) {
  c.setClock(1'000'000);
  c.setDirection(TickCounter::Direction::Up);
  c.setReload(2);
  c.start();  // 0, 1, 2 (wrap), 0, 1, 2 (wrap)
  s.advanceTo(4 * kTickAt1MHz);
  EXPECT_EQ(c.count(), 1u);
  s.advanceTo(5 * kTickAt1MHz);
  EXPECT_EQ(wraps, (std::vector<SimTime>{2 * kTickAt1MHz, 5 * kTickAt1MHz}));
  // Above the reload it runs on to its width, then from 0.
  c.setCount(0xFFFE);
  EXPECT_EQ(c.nextTimeOf(0), 5 * kTickAt1MHz + 2 * kTickAt1MHz);
  EXPECT_EQ(c.nextTimeOf(2), 5 * kTickAt1MHz + 4 * kTickAt1MHz);
  s.advanceTo(9 * kTickAt1MHz);
  EXPECT_EQ(wraps.back(), 9 * kTickAt1MHz);
}

TEST_F(Counter, ARateThatStaysKeepsThePhaseANewRateStartsItAtTheChange) {
  c.setClock(1'000'000);
  c.setReload(9);
  c.setCount(9);
  c.start();
  s.advanceTo(kTickAt1MHz / 2);
  c.setReload(4);  // same rate: the next tick still comes at 1 us
  s.advanceTo(kTickAt1MHz);
  EXPECT_EQ(c.count(), 8u);
  s.advanceTo(kTickAt1MHz + kTickAt1MHz / 2);
  c.setClock(2'000'000);  // ticks every 0.5 us from here
  EXPECT_EQ(c.nextTimeOf(7), 2 * kTickAt1MHz);
  s.advanceTo(2 * kTickAt1MHz);
  EXPECT_EQ(c.count(), 7u);
  // 7 more ticks to 0 at 0.5 us each; the next wrap after it is reload + 1
  // = 5 ticks on, with the reload taken at the first zero.
  s.advanceTo(2 * kTickAt1MHz + 7 * kTickAt1MHz / 2 + 5 * kTickAt1MHz / 2);
  EXPECT_EQ(wraps, (std::vector<SimTime>{2 * kTickAt1MHz + 7 * kTickAt1MHz / 2,
                                         2 * kTickAt1MHz + 12 * kTickAt1MHz / 2}));
}

TEST_F(Counter, ADivisorSpreadsTheTicksAndTicksAgreeWithTheirEvents) {
  // 3 clocks of 7 MHz a tick: each tick at the picosecond its time rounds
  // down to, and the count changes exactly there.
  c.setClock(7'000'000, 3);
  c.setReload(1);
  c.setCount(1);
  c.start();
  const SimTime firstZero = cyclesToTime(3, 7'000'000);
  s.advanceTo(firstZero - 1);
  EXPECT_EQ(c.count(), 1u);
  s.advanceTo(firstZero);
  EXPECT_EQ(c.count(), 0u);
  EXPECT_EQ(wraps, (std::vector<SimTime>{firstZero}));
  s.advanceTo(cyclesToTime(9, 7'000'000));
  EXPECT_EQ(wraps.back(), cyclesToTime(9, 7'000'000));
}

TEST_F(Counter, AOneShotStopsFromItsWrapAndAReloadOfZeroHoldsAtZero) {
  onWrap = [this] {
    wraps.push_back(s.now());
    c.stop();
  };
  c.setClock(1'000'000);
  c.setReload(5);
  c.setCount(2);
  c.start();
  s.advanceTo(50 * kTickAt1MHz);
  EXPECT_EQ(wraps, (std::vector<SimTime>{2 * kTickAt1MHz}));
  EXPECT_FALSE(c.running());
  EXPECT_EQ(c.count(), 0u);

  onWrap = [this] { wraps.push_back(s.now()); };
  c.setReload(0);
  c.setCount(1);
  c.start();
  s.advanceTo(100 * kTickAt1MHz);
  EXPECT_EQ(wraps.size(), 2u);
  EXPECT_EQ(c.count(), 0u);
  EXPECT_EQ(c.nextTimeOf(0), std::nullopt);
  EXPECT_EQ(s.pending(), 0u);
}

}  // namespace
}  // namespace vandrel::sim
