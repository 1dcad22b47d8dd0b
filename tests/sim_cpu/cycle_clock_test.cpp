/*
 * Checks that cycle counts turn into picosecond times and back without drift, even when the rate
 * changes midway. The first test advances a clock and compares its time, the second proves each
 * answer of the reverse lookup on copies of the clock, and the last expects a zero rate to throw.
 */
#include "sim/cpu/cycle_clock.h"

#include <gtest/gtest.h>

#include "sim/cpu/sim_error.h"

namespace vandrel::sim {
namespace {

TEST(CycleClock, TimeIsExactAcrossRateChanges) {
  CycleClock clock;  // 16 MHz
  clock.advance(16);
  EXPECT_EQ(clock.now(), kMicrosecond);
  clock.setHz(120'000'000);
  clock.advance(120);
  EXPECT_EQ(clock.now(), 2 * kMicrosecond);
  clock.advance(1);
  EXPECT_EQ(clock.now(), 2 * kMicrosecond + 8'333) << "rounded down to the picosecond";
  // A cycle at 120 MHz is 8,333.33 ps, so three make 25,000; summing steps already rounded to
  // 8,333 would give 24,999.
  clock.advance(2);
  EXPECT_EQ(clock.now(), 2 * kMicrosecond + 25'000) << "no error builds up";
  // An hour at 120 MHz: exact, and the earlier segments keep their time.
  clock.advance(3600ull * 120'000'000 - 3);
  EXPECT_EQ(clock.now(), 2 * kMicrosecond + 3600 * kSecond);
  EXPECT_EQ(clock.cycles(), 16 + 120 + 3600ull * 120'000'000);
}

TEST(CycleClock, CycleAtIsTheFirstCountThatReachesATime) {
  CycleClock clock;
  clock.advance(1000);
  clock.setHz(120'000'000);

  constexpr SimTime kSwitch = 1000 * 62'500;  // 1000 cycles at 16 MHz
  for (const SimTime t : {SimTime{0}, kSwitch - 1, kSwitch, kSwitch + 1, kSwitch + 8'333, kSwitch + 8'334,
                          7 * kSecond + 3}) {
    const std::uint64_t c = clock.cycleAt(t);
    CycleClock probe = clock;
    probe.advance(c - clock.cycles());
    EXPECT_GE(probe.now(), t) << t;
    // For a time at or before now there is no earlier cycle to try, and c - 1 - cycles() would
    // wrap.
    if (c > clock.cycles()) {
      CycleClock before = clock;
      before.advance(c - 1 - clock.cycles());
      EXPECT_LT(before.now(), t) << t;
    }
  }
  EXPECT_EQ(clock.cycleAt(0), 1000u) << "a time already past: now";
}

TEST(CycleClock, RefusesZeroHertz) {
  CycleClock clock;
  EXPECT_THROW(clock.setHz(0), SimError);
}

}  // namespace
}  // namespace vandrel::sim
