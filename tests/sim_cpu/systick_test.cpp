// SysTick as the firmware sees it through its registers, with time stepped
// by hand: the count computed from time, the wrap from 1 to 0 (COUNTFLAG and
// the exception), reload, both clocks and a change of the system clock.
#include <gtest/gtest.h>

#include "sim/cpu/system_control_space.h"

namespace vandrel::sim {
namespace {

constexpr std::uint32_t kCsr = 0xE000E010, kRvr = 0xE000E014, kCvr = 0xE000E018;
constexpr std::uint32_t kEnable = 1, kTickint = 2, kSystemClock = 4, kCountflag = 1u << 16;
// SimTime counts picoseconds: one cycle at 16 MHz is 62.5 ns, one at 4 MHz is 250 ns. Both are
// whole numbers, so tick times in these tests are exact.
constexpr SimTime kTickAt16MHz = 62'500;  // ps
constexpr SimTime kTickAt4MHz = 250'000;

class SysTickRegisters : public ::testing::Test {
 protected:
  std::uint32_t rd(std::uint32_t address) { return scs.read(address - SystemControlSpace::kBase); }
  void wr(std::uint32_t address, std::uint32_t value) { scs.write(address - SystemControlSpace::kBase, value); }
  // Time moves only through this call. The SysTick exception comes from an event on the scheduler,
  // so it becomes pending here without a register being read.
  void at(SimTime t) { scheduler.advanceTo(t); }

  Nvic nvic;
  Scheduler scheduler;
  SystemControlSpace scs{nvic, scheduler, [] { return 0u; }};
};

TEST_F(SysTickRegisters, CountsDownFromTimeAndWrapsEveryLoadPlusOneTicks) {
  // The period is LOAD + 1: one tick to load 999 and 999 more to count down to 0, so the wrap
  // falls on tick 1000.
  wr(kRvr, 999);
  wr(kCsr, kEnable | kTickint | kSystemClock);
  at(kTickAt16MHz);
  EXPECT_EQ(rd(kCvr), 999u) << "VAL was 0: the first tick reloads";
  at(11 * kTickAt16MHz);
  EXPECT_EQ(rd(kCvr), 989u);
  at(1000 * kTickAt16MHz - 1);
  EXPECT_FALSE(nvic.pending(Nvic::kSysTick));
  EXPECT_EQ(rd(kCsr) & kCountflag, 0u);
  at(1000 * kTickAt16MHz);  // the step from 1 to 0
  EXPECT_EQ(rd(kCvr), 0u);
  EXPECT_TRUE(nvic.pending(Nvic::kSysTick));
  EXPECT_EQ(rd(kCsr), kEnable | kTickint | kSystemClock | kCountflag);
  EXPECT_EQ(rd(kCsr) & kCountflag, 0u) << "a read of CSR clears COUNTFLAG";
  // Without this the check at tick 2000 would pass on the exception left over from the first wrap.
  nvic.clearPending(Nvic::kSysTick);
  at(2000 * kTickAt16MHz);
  EXPECT_TRUE(nvic.pending(Nvic::kSysTick)) << "again 1000 ticks later";
}

TEST_F(SysTickRegisters, TheAlternateClockIsPiosc4AndNotTheSystemClock) {
  wr(kRvr, 99);
  wr(kCsr, kEnable | kTickint);
  // 100 ticks of 4 MHz take 25 µs. At 120 MHz they would be over in under 1 µs, so the check just
  // before the end fails if the count follows the system clock.
  scs.setSystemClockHz(120'000'000);
  at(100 * kTickAt4MHz - 1);
  EXPECT_FALSE(nvic.pending(Nvic::kSysTick));
  at(100 * kTickAt4MHz);
  EXPECT_TRUE(nvic.pending(Nvic::kSysTick));
}

TEST_F(SysTickRegisters, ASystemClockChangeTakesTheCountOnAtTheNewRate) {
  wr(kRvr, 999);
  wr(kCsr, kEnable | kTickint | kSystemClock);
  at(501 * kTickAt16MHz);  // reload, then 500 steps: 499 left
  EXPECT_EQ(rd(kCvr), 499u);
  scs.setSystemClockHz(32'000'000);
  // The 499 remaining steps take half as long at 32 MHz, 31,250 ps each. The steps already counted
  // keep the old rate, so the wrap time is the sum of both parts.
  at(501 * kTickAt16MHz + 499 * kTickAt16MHz / 2 - 1);
  EXPECT_FALSE(nvic.pending(Nvic::kSysTick));
  at(501 * kTickAt16MHz + 499 * kTickAt16MHz / 2);
  EXPECT_TRUE(nvic.pending(Nvic::kSysTick));
}

TEST_F(SysTickRegisters, WritesToValClearTheCountAndCountflagWithoutAnException) {
  wr(kRvr, 9);
  wr(kCsr, kEnable | kSystemClock);  // no TICKINT
  // With LOAD 9 the count reaches 0 at tick 10 and is back at 9 at tick 11, so COUNTFLAG is set
  // even though no exception was asked for. The read below clears it again.
  at(11 * kTickAt16MHz);
  EXPECT_NE(rd(kCsr) & kCountflag, 0u);
  // Four steps after the reload at tick 11: 9 - 4 = 5.
  at(15 * kTickAt16MHz);
  EXPECT_EQ(rd(kCvr), 5u);
  EXPECT_FALSE(nvic.pending(Nvic::kSysTick)) << "TICKINT clear";
  EXPECT_EQ(rd(kCsr) & kCountflag, 0u);
  at(16 * kTickAt16MHz);
  // The count stands at 4 here. The value written is ignored: a write of anything sets VAL to 0,
  // and the next tick reloads from LOAD.
  wr(kCvr, 1234);
  EXPECT_EQ(rd(kCvr), 0u);
  at(17 * kTickAt16MHz);
  EXPECT_EQ(rd(kCvr), 9u) << "reloaded at the next tick";
}

TEST_F(SysTickRegisters, StopsWhenDisabledOrWithLoadZero) {
  wr(kRvr, 9);
  wr(kCsr, kEnable | kTickint | kSystemClock);
  at(6 * kTickAt16MHz);
  wr(kCsr, kTickint | kSystemClock);
  at(100 * kTickAt16MHz);
  EXPECT_EQ(rd(kCvr), 4u) << "held while disabled: reloaded to 9 at the first tick, then 5 steps";
  EXPECT_FALSE(nvic.pending(Nvic::kSysTick));
  // A new LOAD does not touch the count in progress, which is still 4. Once enabled again at tick
  // 100 it reaches 0 at tick 104, and only the reload after that meets the zero.
  wr(kRvr, 0);
  wr(kCsr, kEnable | kTickint | kSystemClock);
  at(105 * kTickAt16MHz);
  EXPECT_TRUE(nvic.pending(Nvic::kSysTick)) << "the count it had still reaches 0";
  nvic.clearPending(Nvic::kSysTick);
  at(1000 * kTickAt16MHz);
  EXPECT_EQ(rd(kCvr), 0u);
  EXPECT_FALSE(nvic.pending(Nvic::kSysTick)) << "LOAD 0: no further wrap";
  EXPECT_EQ(scheduler.pending(), 0u) << "and no event waiting";
}

TEST_F(SysTickRegisters, LoadAndValAre24Bits) {
  wr(kRvr, 0xFFFFFFFF);
  EXPECT_EQ(rd(kRvr), 0x00FFFFFFu);
}

}  // namespace
}  // namespace vandrel::sim
