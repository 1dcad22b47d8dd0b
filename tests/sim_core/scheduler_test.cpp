#include "sim/core/scheduler.h"

#include <gtest/gtest.h>

#include <vector>

namespace vandrel::sim {
namespace {

TEST(Scheduler, RunsEventsInTimeThenSchedulingOrderWithNowAtEachEvent) {
  Scheduler s;
  std::vector<std::pair<int, SimTime>> ran;
  s.at(30, [&] { ran.emplace_back(3, s.now()); });
  s.at(10, [&] { ran.emplace_back(1, s.now()); });
  s.at(10, [&] { ran.emplace_back(2, s.now()); });
  s.advanceTo(20);
  EXPECT_EQ(s.now(), 20u);
  s.advanceTo(40);
  const std::vector<std::pair<int, SimTime>> want{{1, 10}, {2, 10}, {3, 30}};
  EXPECT_EQ(ran, want);
}

TEST(Scheduler, EventsScheduledByEventsWithinTheSpanRunToo) {
  Scheduler s;
  int chain = 0;
  std::function<void()> step = [&] {
    if (++chain < 5) s.after(10, step);
  };
  s.at(0, step);
  s.advanceTo(35);  // runs at 0, 10, 20, 30; the one at 40 is still pending
  EXPECT_EQ(chain, 4);
  EXPECT_EQ(s.nextEventTime(), SimTime{40});
}

TEST(Scheduler, CancelRemovesOnlyThatEvent) {
  Scheduler s;
  int a = 0, b = 0;
  auto id = s.at(5, [&] { ++a; });
  s.at(5, [&] { ++b; });
  s.cancel(id);
  s.cancel(id);  // twice is harmless
  s.advanceTo(5);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
  EXPECT_FALSE(s.nextEventTime().has_value());
}

TEST(Time, CycleConversionsAreExactForTheChipClocks) {
  EXPECT_EQ(cyclesToTime(120'000'000, 120'000'000), kSecond);
  EXPECT_EQ(cyclesToTime(3, 120'000'000), 25'000u);  // 3 cycles = 25 ns
  EXPECT_EQ(timeToCycles(kSecond, 60'000'000), 60'000'000u);
  // Long spans do not overflow: ten minutes at 120 MHz.
  EXPECT_EQ(cyclesToTime(72'000'000'000ull, 120'000'000), 600 * kSecond);
}

}  // namespace
}  // namespace vandrel::sim
