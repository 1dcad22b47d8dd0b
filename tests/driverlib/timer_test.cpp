// General-purpose timer calls against the fake register file. Addresses and
// values are written out as the register reference gives them.

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "driverlib/timer.h"
#include "tests/driverlib/reg_file.h"

namespace {

constexpr uint32_t kTimer = 0x40032000;  // TIMER2: any timer behaves alike
constexpr uint32_t kCfg = kTimer + 0x000, kTamr = kTimer + 0x004, kTbmr = kTimer + 0x008,
                   kCtl = kTimer + 0x00C, kImr = kTimer + 0x018, kRis = kTimer + 0x01C,
                   kMis = kTimer + 0x020, kIcr = kTimer + 0x024, kTailr = kTimer + 0x028,
                   kTbilr = kTimer + 0x02C, kTamatchr = kTimer + 0x030, kTbmatchr = kTimer + 0x034,
                   kTapr = kTimer + 0x038, kTbpr = kTimer + 0x03C, kTar = kTimer + 0x048,
                   kTbr = kTimer + 0x04C, kCc = kTimer + 0xFC8;

// Bits of CTL. The mode bits on the next line sit at the same place in TAMR and TBMR, so one
// constant serves both halves.
constexpr uint32_t kTaen = 1u << 0, kTbstall = 1u << 9, kTben = 1u << 8;
constexpr uint32_t kMie = 1u << 5, kIld = 1u << 8;

using TimerTest = RegFileTest;

// The whole list of writes is compared, so the order counts as well as the values: CTL must be
// written first, to stop the timers before CFG and the modes change.
TEST_F(TimerTest, ConfigureStopsBothTimersThenSetsCfgAndModes)
{
    // In the split rows each half gets its own mode: A periodic with B one-shot counting up gives
    // CFG 4, TAMR 0x02 and TBMR 0x10 | 0x01 = 0x11. In the other rows TBMR is still written, with
    // 0.
    const struct {
        uint32_t ui32Config;
        uint32_t ui32Cfg;
        uint32_t ui32Tamr;
        uint32_t ui32Tbmr;
    } cases[] = {
        // TnMR 1 one-shot, 2 periodic; TnCDIR (0x10) counts up.
        {TIMER_CFG_PERIODIC, 0, 0x02, 0},
        {TIMER_CFG_ONE_SHOT, 0, 0x01, 0},
        {TIMER_CFG_PERIODIC_UP, 0, 0x12, 0},
        {TIMER_CFG_ONE_SHOT_UP, 0, 0x11, 0},
        {TIMER_CFG_SPLIT_PAIR | TIMER_CFG_A_PERIODIC | TIMER_CFG_B_ONE_SHOT_UP, 4, 0x02, 0x11},
        {TIMER_CFG_SPLIT_PAIR | TIMER_CFG_A_ONE_SHOT_UP | TIMER_CFG_B_PERIODIC, 4, 0x11, 0x02},
    };
    for (const auto &c : cases)
    {
        // Without this, the writes of the row before would still be in the list compared below.
        g_sRegs.Reset();
        SCOPED_TRACE(::testing::Message() << std::hex << c.ui32Config);
        // Running, with the stall bit set, and a match interrupt set up.
        regs.Set(kCtl, kTaen | kTben | kTbstall);
        // TAMR starts at 0x22, and the expected values lack the match bit: the mode is replaced,
        // not merged. A caller must therefore set up match interrupts after TimerConfigure, not
        // before.
        regs.Set(kTamr, kMie | 0x02);

        TimerConfigure(kTimer, c.ui32Config);

        // CTL goes from 0x301 to 0x200: both enable bits are cleared and the stall bit is kept.
        EXPECT_EQ(regs.Writes(), (std::vector<RegWrite>{{kCtl, kTbstall},
                                                       {kCfg, c.ui32Cfg},
                                                       {kTamr, c.ui32Tamr},
                                                       {kTbmr, c.ui32Tbmr}}));
    }
}

TEST_F(TimerTest, EachCallReachesTimerATimerBOrBoth)
{
    const struct {
        uint32_t ui32Timer;
        std::vector<uint32_t> pui32Load;  // the registers the load went to
    } cases[] = {
        {TIMER_A, {kTailr}},
        {TIMER_B, {kTbilr}},
        {TIMER_BOTH, {kTailr, kTbilr}},
    };
    for (const auto &c : cases)
    {
        g_sRegs.Reset();
        TimerLoadSet(kTimer, c.ui32Timer, 119999);
        TimerMatchSet(kTimer, c.ui32Timer, 5000);
        TimerPrescaleSet(kTimer, c.ui32Timer, 0x1FF);  // 8 bits
        // The expected order is call by call, with A before B inside each call, so TIMER_BOTH
        // gives six writes.
        std::vector<RegWrite> expected;
        for (uint32_t ui32Load : c.pui32Load) expected.push_back({ui32Load, 119999});
        // The match register lies 8 above the load register of the same half: 0x028 + 8 = 0x030
        // for A, 0x02C + 8 = 0x034 for B.
        for (uint32_t ui32Load : c.pui32Load) expected.push_back({ui32Load + 8, 5000});
        // The prescale register lies 16 above the load: 0x028 + 0x10 = 0x038. Of the 0x1FF passed
        // in, only the low byte may arrive.
        for (uint32_t ui32Load : c.pui32Load) expected.push_back({ui32Load + 16, 0xFF});
        EXPECT_EQ(regs.Writes(), expected);
    }

    // Three different values, so a getter that read the other half or the wrong register would
    // show.
    regs.Set(kTar, 1234);
    regs.Set(kTbr, 77);
    regs.Set(kTbilr, 999);
    EXPECT_EQ(TimerValueGet(kTimer, TIMER_A), 1234u);
    EXPECT_EQ(TimerValueGet(kTimer, TIMER_B), 77u);
    EXPECT_EQ(TimerLoadGet(kTimer, TIMER_B), 999u);
    EXPECT_EQ(kTamatchr + 4, kTbmatchr);
    EXPECT_EQ(kTapr + 4, kTbpr);
}

TEST_F(TimerTest, EnableAndDisableTouchOnlyTheirTimer)
{
    // The stall bit stands for the rest of CTL, which must survive each call. CTL runs 0x200,
    // 0x201, 0x301, 0x300 and back to 0x200.
    regs.Set(kCtl, kTbstall);
    TimerEnable(kTimer, TIMER_A);
    EXPECT_EQ(regs.Get(kCtl), kTbstall | kTaen);
    TimerEnable(kTimer, TIMER_B);
    EXPECT_EQ(regs.Get(kCtl), kTbstall | kTaen | kTben);
    TimerDisable(kTimer, TIMER_A);
    EXPECT_EQ(regs.Get(kCtl), kTbstall | kTben);
    TimerDisable(kTimer, TIMER_BOTH);
    EXPECT_EQ(regs.Get(kCtl), kTbstall);
}

TEST_F(TimerTest, MatchInterruptNeedsTheModeBitAsWellAsTheMask)
{
    regs.Set(kTamr, 0x02);
    regs.Set(kTbmr, 0x01);
    TimerIntEnable(kTimer, TIMER_TIMA_TIMEOUT);
    EXPECT_EQ(regs.Get(kImr), 0x001u);
    EXPECT_EQ(regs.Get(kTamr), 0x02u);  // a time-out needs no mode bit

    // One call handles both halves and adds to IMR: the time-out bit set earlier stays, so 0x001 |
    // 0x010 | 0x800 = 0x811.
    TimerIntEnable(kTimer, TIMER_TIMA_MATCH | TIMER_TIMB_MATCH);
    EXPECT_EQ(regs.Get(kImr), 0x811u);  // TAMIM 4, TBMIM 11
    EXPECT_EQ(regs.Get(kTamr), 0x02u | kMie);
    EXPECT_EQ(regs.Get(kTbmr), 0x01u | kMie);

    // Disabling undoes both parts for B alone: IMR loses 0x800 and TBMR falls from 0x21 to 0x01,
    // while A keeps its mask and its mode bit.
    TimerIntDisable(kTimer, TIMER_TIMB_MATCH);
    EXPECT_EQ(regs.Get(kImr), 0x011u);
    EXPECT_EQ(regs.Get(kTbmr), 0x01u);
    EXPECT_EQ(regs.Get(kTamr), 0x02u | kMie);
}

TEST_F(TimerTest, StatusClearClockAndUpdateMode)
{
    // The raw and masked registers hold different values, so the flag is seen to choose between
    // them.
    regs.Set(kRis, 0x111);
    regs.Set(kMis, 0x100);
    EXPECT_EQ(TimerIntStatus(kTimer, false), 0x111u);
    EXPECT_EQ(TimerIntStatus(kTimer, true), 0x100u);

    // The log holds reads too, so the status reads above must go before it is compared with a
    // single entry.
    regs.ClearLog();
    TimerIntClear(kTimer, TIMER_TIMB_TIMEOUT);
    // ICR is write-1-to-clear: one plain write, no read-modify-write.
    EXPECT_EQ(regs.Log(), (std::vector<RegAccess>{{RegAccess::kWrite, kIcr, 0x100}}));

    // The non-zero source comes first, so that the 0 expected afterwards must come from a write.
    TimerClockSourceSet(kTimer, TIMER_CLOCK_PIOSC);
    EXPECT_EQ(regs.Get(kCc), 1u);
    TimerClockSourceSet(kTimer, TIMER_CLOCK_SYSTEM);
    EXPECT_EQ(regs.Get(kCc), 0u);

    regs.Set(kTamr, 0x12 | kMie);
    regs.Set(kTbmr, 0x02);
    // Only the 0x100 bit is added: TAMR goes from 0x32 to 0x132, keeping mode, direction and match
    // bit, and TBMR is left alone.
    TimerUpdateMode(kTimer, TIMER_A, TIMER_UP_LOAD_TIMEOUT);
    EXPECT_EQ(regs.Get(kTamr), 0x12u | kMie | kIld);
    EXPECT_EQ(regs.Get(kTbmr), 0x02u);
    TimerUpdateMode(kTimer, TIMER_BOTH, TIMER_UP_LOAD_IMMEDIATE);
    EXPECT_EQ(regs.Get(kTamr), 0x12u | kMie);
}

}  // namespace
