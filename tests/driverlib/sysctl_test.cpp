// SysCtlClockFreqSet's register sequence and results, and the peripheral
// clock gating, against the fake register file. Addresses and values are
// written out as the hardware documents them.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "driverlib/sysctl.h"
#include "tests/driverlib/reg_file.h"

namespace {

constexpr uint32_t kRis      = 0x400FE050;
constexpr uint32_t kMoscCtl  = 0x400FE07C;
constexpr uint32_t kRsClkCfg = 0x400FE0B0;
constexpr uint32_t kMemTim0  = 0x400FE0C0;
constexpr uint32_t kPllFreq0 = 0x400FE160;
constexpr uint32_t kPllFreq1 = 0x400FE164;
constexpr uint32_t kPllStat  = 0x400FE168;

constexpr uint32_t kMemTimU = 1u << 31;
constexpr uint32_t kNewFreq = 1u << 30;
constexpr uint32_t kUsePll  = 1u << 28;
constexpr uint32_t kPllSrcMosc = 3u << 24;
constexpr uint32_t kOscSrcMosc = 3u << 20;
constexpr uint32_t kPllPwr  = 1u << 23;
constexpr uint32_t kMoscPupRis = 1u << 8;

constexpr uint32_t kAppConfig = 0xF1000680; // 25 MHz crystal, MOSC, PLL, VCO 480 MHz
constexpr uint32_t kAppClock  = 120000000;
constexpr uint32_t kPolls     = 32768;

// MEMTIM0 with w wait states and clock-high time w, flash and EEPROM alike.
constexpr uint32_t MemTiming(uint32_t w)
{
    return w | (w << 6) | (w << 16) | (w << 22);
}
constexpr uint32_t kMemTimingNoWait = (1u << 5) | (1u << 21); // FBCE, EBCE

// PLLSTAT reports lock from its n-th read on (0: never).
void LockOnRead(RegFile &regs, uint32_t n)
{
    auto pui32Reads = std::make_shared<uint32_t>(0);
    regs.OnRead([n, pui32Reads](uint32_t ui32Addr) -> std::optional<uint32_t> {
        if (ui32Addr != kPllStat)
        {
            return std::nullopt;
        }
        ++*pui32Reads;
        return (n != 0 && *pui32Reads >= n) ? 1u : 0u;
    });
}

using SysCtlClockTest = RegFileTest;

TEST_F(SysCtlClockTest, ApplicationRequestWritesThePllSequenceAndReturns120MHz)
{
    regs.Set(kMoscCtl, 0x10); // as main leaves it
    LockOnRead(regs, 3);

    EXPECT_EQ(SysCtlClockFreqSet(kAppConfig, kAppClock), 120000000u);

    const std::vector<RegWrite> expected = {
        {kMoscCtl, 0x10},                      // high range, crystal, powered
        {kRsClkCfg, kPllSrcMosc},              // PLL fed by MOSC, system clock not on it
        {kPllFreq1, 4},                        // Q = 0, N = 4: 25 MHz / 5
        {kPllFreq0, kPllPwr | 96},             // x 96 = 480 MHz
        {kRsClkCfg, kPllSrcMosc | kNewFreq},   // start the lock
        {kMemTim0, MemTiming(5)},              // 5 wait states for 120 MHz
        {kRsClkCfg, kMemTimU | kUsePll | kPllSrcMosc | 3}, // switch: 480 MHz / 4
    };
    EXPECT_EQ(regs.Writes(), expected);
    EXPECT_EQ(regs.ReadsOf(kPllStat), 3u);

    // The switch comes only after the lock was seen.
    const auto &log = regs.Log();
    size_t lastPoll = 0, memTim = 0;
    for (size_t i = 0; i < log.size(); i++)
    {
        if (log[i].ui32Addr == kPllStat) lastPoll = i;
        if (log[i].ui32Addr == kMemTim0) memTim = i;
    }
    EXPECT_EQ(log[lastPoll].ui32Value & 1u, 1u);
    EXPECT_GT(memTim, lastPoll);
}

TEST_F(SysCtlClockTest, MainOscillatorPowerUpSetsOnlyBitsFourToTwo)
{
    const struct {
        uint32_t ui32Before;
        uint32_t ui32After;
    } cases[] = {
        {0x0000000C, 0x10}, // reset value: powered down, no crystal
        {0x00000010, 0x10}, // as main writes it
        {0x0000000F, 0x13}, // validation and its interrupt mask kept
    };
    for (const auto &c : cases)
    {
        g_sRegs.Reset();
        regs.Set(kMoscCtl, c.ui32Before);
        LockOnRead(regs, 1);
        EXPECT_EQ(SysCtlClockFreqSet(kAppConfig, kAppClock), kAppClock);
        EXPECT_EQ(regs.WritesTo(kMoscCtl), std::vector<uint32_t>{c.ui32After})
            << std::hex << c.ui32Before;
    }
}

TEST_F(SysCtlClockTest, LockIsPolledAtMost32768Times)
{
    const struct {
        uint32_t ui32LockRead; // 0: never
        uint32_t ui32Result;
        size_t nPolls;
    } cases[] = {
        {1, kAppClock, 1},
        {kPolls, kAppClock, kPolls},
        {kPolls + 1, 0, kPolls},
        {0, 0, kPolls},
    };
    for (const auto &c : cases)
    {
        g_sRegs.Reset();
        LockOnRead(regs, c.ui32LockRead);
        EXPECT_EQ(SysCtlClockFreqSet(kAppConfig, kAppClock), c.ui32Result) << c.ui32LockRead;
        EXPECT_EQ(regs.ReadsOf(kPllStat), c.nPolls) << c.ui32LockRead;
    }
}

TEST_F(SysCtlClockTest, PllThatNeverLocksLeavesTheClockOffThePll)
{
    regs.Set(kMemTim0, 0x12345678);
    LockOnRead(regs, 0);

    EXPECT_EQ(SysCtlClockFreqSet(kAppConfig, kAppClock), 0u);

    for (uint32_t ui32Cfg : regs.WritesTo(kRsClkCfg))
    {
        EXPECT_EQ(ui32Cfg & (kUsePll | kMemTimU), 0u) << std::hex << ui32Cfg;
    }
    EXPECT_EQ(regs.Get(kRsClkCfg) & kUsePll, 0u);
    EXPECT_TRUE(regs.WritesTo(kMemTim0).empty());
    EXPECT_EQ(regs.Get(kMemTim0), 0x12345678u);
}

TEST_F(SysCtlClockTest, InvalidConfigurationReturnsZeroWithoutWriting)
{
    const struct {
        uint32_t ui32Config;
        uint32_t ui32SysClock;
    } cases[] = {
        {0x00000680, kAppClock},  // the PLL without a VCO frequency
        {0xE1000680, kAppClock},  // no such VCO
        {0xF2000680, kAppClock},
        {0x07000E80, 25000000},   // nor without the PLL
        {0xF1000000, kAppClock},  // main oscillator without a crystal
        {0xF1000140, kAppClock},  // 4 MHz crystal: below the oscillator's range
        {0xF10006C0, kAppClock},  // 26 MHz crystal: above it
        {0xF1000200, kAppClock},  // 7 MHz crystal: no whole PLL multiplier
        {0xF10006A0, kAppClock},  // no such oscillator source
        {0xF1000681, kAppClock},  // reserved bits
        {0xF1001680, kAppClock},
        {kAppConfig, 0},          // no frequency
        {kAppConfig, 100000},     // 480 MHz / 100 kHz exceeds the system divider
        {0x00000E80, 10000},      // 25 MHz / 10 kHz exceeds the oscillator divider
    };
    for (const auto &c : cases)
    {
        g_sRegs.Reset();
        LockOnRead(regs, 1);
        EXPECT_EQ(SysCtlClockFreqSet(c.ui32Config, c.ui32SysClock), 0u)
            << std::hex << c.ui32Config << " " << std::dec << c.ui32SysClock;
        EXPECT_TRUE(regs.Writes().empty()) << std::hex << c.ui32Config;
    }
}

TEST_F(SysCtlClockTest, PllSettingsForOtherRequests)
{
    const struct {
        uint32_t ui32Config;
        uint32_t ui32SysClock;
        uint32_t ui32Result;
        uint32_t ui32PllFreq1; // Q, N
        uint32_t ui32MInt;
        uint32_t ui32PsysDiv;
        uint32_t ui32MemTim;
        uint32_t ui32PllSrc;
    } cases[] = {
        // 25 MHz crystal: 5 MHz reference.
        {SYSCTL_XTAL_25MHZ | SYSCTL_CFG_VCO_480, 120000000, 120000000, 4, 96, 3, MemTiming(5), 3},
        {SYSCTL_XTAL_25MHZ | SYSCTL_CFG_VCO_320, 80000000, 80000000, 4, 64, 3, MemTiming(3), 3},
        // Not reachable exactly: the next lower frequency.
        {SYSCTL_XTAL_25MHZ | SYSCTL_CFG_VCO_480, 100000000, 96000000, 4, 96, 4, MemTiming(4), 3},
        // Above the chip's 120 MHz: capped there.
        {SYSCTL_XTAL_25MHZ | SYSCTL_CFG_VCO_480, 200000000, 120000000, 4, 96, 3, MemTiming(5), 3},
        {SYSCTL_XTAL_25MHZ | SYSCTL_CFG_VCO_320, 120000000, 106666666, 4, 64, 2, MemTiming(5), 3},
        {SYSCTL_XTAL_25MHZ | SYSCTL_CFG_VCO_480, 16000000, 16000000, 4, 96, 29, kMemTimingNoWait, 3},
        // Crystals on a 4 MHz reference.
        {SYSCTL_XTAL_16MHZ | SYSCTL_CFG_VCO_480, 60000000, 60000000, 3, 120, 7, MemTiming(2), 3},
        {SYSCTL_XTAL_24MHZ | SYSCTL_CFG_VCO_320, 40000000, 40000000, 5, 80, 7, MemTiming(1), 3},
        {SYSCTL_XTAL_5MHZ | SYSCTL_CFG_VCO_480, 120000000, 120000000, 0, 96, 3, MemTiming(5), 3},
        // The internal oscillator, 16 MHz; the crystal field is not read.
        {SYSCTL_OSC_INT | SYSCTL_CFG_VCO_480, 120000000, 120000000, 3, 120, 3, MemTiming(5), 0},
    };
    for (const auto &c : cases)
    {
        g_sRegs.Reset();
        regs.Set(kMoscCtl, 0x0C);
        LockOnRead(regs, 1);
        SCOPED_TRACE(::testing::Message() << std::hex << c.ui32Config << std::dec << " "
                                          << c.ui32SysClock);

        EXPECT_EQ(SysCtlClockFreqSet(c.ui32Config, c.ui32SysClock), c.ui32Result);
        EXPECT_EQ(regs.Get(kPllFreq1), c.ui32PllFreq1);
        EXPECT_EQ(regs.Get(kPllFreq0), kPllPwr | c.ui32MInt);
        EXPECT_EQ(regs.Get(kMemTim0), c.ui32MemTim);
        EXPECT_EQ(regs.Get(kRsClkCfg), kMemTimU | kUsePll | (c.ui32PllSrc << 24) | c.ui32PsysDiv);
        // Only a crystal needs the main oscillator.
        EXPECT_EQ(regs.WritesTo(kMoscCtl).empty(), c.ui32PllSrc == 0);
    }
}

TEST_F(SysCtlClockTest, ClockStraightFromAnOscillator)
{
    const struct {
        uint32_t ui32Config;
        uint32_t ui32SysClock;
        uint32_t ui32Result;
        uint32_t ui32RsClkCfg;
        uint32_t ui32MemTim;
    } cases[] = {
        {SYSCTL_XTAL_25MHZ | SYSCTL_USE_OSC, 25000000, 25000000, kOscSrcMosc, MemTiming(1)},
        {SYSCTL_XTAL_25MHZ | SYSCTL_USE_OSC | SYSCTL_CFG_VCO_480, 25000000, 25000000, kOscSrcMosc,
         MemTiming(1)},
        {SYSCTL_XTAL_25MHZ | SYSCTL_USE_OSC, 10000000, 8333333, kOscSrcMosc | (2u << 10),
         kMemTimingNoWait},
        {SYSCTL_OSC_INT | SYSCTL_USE_OSC, 8000000, 8000000, 1u << 10, kMemTimingNoWait},
        {SYSCTL_OSC_INT | SYSCTL_USE_OSC, 120000000, 16000000, 0, kMemTimingNoWait},
    };
    for (const auto &c : cases)
    {
        g_sRegs.Reset();
        regs.Set(kRis, kMoscPupRis);
        regs.Set(kRsClkCfg, kUsePll | kPllSrcMosc | 3); // running from the PLL before
        SCOPED_TRACE(::testing::Message() << std::hex << c.ui32Config << std::dec << " "
                                          << c.ui32SysClock);

        EXPECT_EQ(SysCtlClockFreqSet(c.ui32Config, c.ui32SysClock), c.ui32Result);
        // Off the PLL in one write; the PLL's own fields stay as they were.
        EXPECT_EQ(regs.WritesTo(kRsClkCfg),
                  std::vector<uint32_t>{kMemTimU | kPllSrcMosc | 3 | c.ui32RsClkCfg});
        EXPECT_EQ(regs.Get(kMemTim0), c.ui32MemTim);
        EXPECT_TRUE(regs.WritesTo(kPllFreq0).empty());
    }
}

TEST_F(SysCtlClockTest, MainOscillatorThatNeverRunsIsNotSwitchedTo)
{
    EXPECT_EQ(SysCtlClockFreqSet(SYSCTL_XTAL_25MHZ | SYSCTL_USE_OSC, 25000000), 0u);
    EXPECT_EQ(regs.ReadsOf(kRis), kPolls);
    EXPECT_TRUE(regs.WritesTo(kRsClkCfg).empty());
}

using SysCtlPeripheralTest = RegFileTest;

struct PeripheralCase {
    uint32_t ui32Id;
    uint32_t ui32Rcgc;
    uint32_t ui32Pp;
    uint32_t ui32Bit;
};
constexpr PeripheralCase kPeripherals[] = {
    {SYSCTL_PERIPH_GPIOA, 0x400FE608, 0x400FE308, 1u << 0},
    {SYSCTL_PERIPH_GPIOF, 0x400FE608, 0x400FE308, 1u << 5},
    {0xF000080E, 0x400FE608, 0x400FE308, 1u << 14}, // GPIO Q
    {SYSCTL_PERIPH_UART0, 0x400FE618, 0x400FE318, 1u << 0},
    {SYSCTL_PERIPH_UART2, 0x400FE618, 0x400FE318, 1u << 2},
    {SYSCTL_PERIPH_PWM0, 0x400FE640, 0x400FE340, 1u << 0},
};

TEST_F(SysCtlPeripheralTest, EnableSetsTheBitInItsClockGatingRegister)
{
    for (const auto &c : kPeripherals)
    {
        g_sRegs.Reset();
        regs.Set(c.ui32Rcgc, 0x00008000);
        SysCtlPeripheralEnable(c.ui32Id);
        EXPECT_EQ(regs.Writes(), (std::vector<RegWrite>{{c.ui32Rcgc, 0x00008000 | c.ui32Bit}}))
            << std::hex << c.ui32Id;
    }
}

TEST_F(SysCtlPeripheralTest, PresentReadsTheBitOfItsPresentRegister)
{
    for (const auto &c : kPeripherals)
    {
        g_sRegs.Reset();
        regs.Set(c.ui32Pp, c.ui32Bit);
        EXPECT_TRUE(SysCtlPeripheralPresent(c.ui32Id)) << std::hex << c.ui32Id;
        regs.Set(c.ui32Pp, ~c.ui32Bit);
        EXPECT_FALSE(SysCtlPeripheralPresent(c.ui32Id)) << std::hex << c.ui32Id;
        EXPECT_TRUE(regs.Writes().empty());
    }
}

TEST_F(SysCtlPeripheralTest, IdentifiersThatNameNoRegisterBitAreIgnored)
{
    const uint32_t ids[] = {0x00001800, 0xF0011800, 0xF0001820, 0xF0001900};
    for (uint32_t ui32Id : ids)
    {
        g_sRegs.Reset();
        regs.OnRead([](uint32_t) { return 0xFFFFFFFFu; });
        SysCtlPeripheralEnable(ui32Id);
        EXPECT_FALSE(SysCtlPeripheralPresent(ui32Id)) << std::hex << ui32Id;
        EXPECT_TRUE(regs.Log().empty()) << std::hex << ui32Id;
    }
}

using SysCtlResetTest = RegFileTest;

TEST_F(SysCtlResetTest, ResetWritesTheKeyAndTheRequestKeepingThePriorityGrouping)
{
    constexpr uint32_t kAircr = 0xE000ED0C;
    regs.Set(kAircr, 0xFA050500); // read: VECTKEYSTAT, PRIGROUP 5
    SysCtlReset();
    // Key 0x05FA, PRIGROUP 5 as it was, SYSRESETREQ; then the barrier.
    EXPECT_EQ(regs.Writes(), (std::vector<RegWrite>{{kAircr, 0x05FA0504}}));
    EXPECT_EQ(regs.m_ui32Barriers, 1u);
}

} // namespace
