// Watchdog calls against the fake register file, for WDT0 and for WDT1 (whose
// writes wait for CTL.WRC).

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "driverlib/sysctl.h"
#include "driverlib/watchdog.h"
#include "tests/driverlib/reg_file.h"

namespace {

constexpr uint32_t kWdt0 = 0x40000000, kWdt1 = 0x40001000;
constexpr uint32_t kLoad = 0x000, kValue = 0x004, kCtl = 0x008, kIcr = 0x00C, kRis = 0x010,
                   kMis = 0x014, kTest = 0x418, kLock = 0xC00;
// All but kStall are bits of CTL; kStall belongs to TEST.
constexpr uint32_t kInten = 1u << 0, kResen = 1u << 1, kIntType = 1u << 2, kWrc = 1u << 31;
constexpr uint32_t kStall = 1u << 8;
constexpr uint32_t kUnlockKey = 0x1ACCE551;

using WatchdogTest = RegFileTest;

// Each CTL write must carry the bits set before it: 0x02, then 0x06, then 0x07. The unlock comes
// first and the lock last, around all the other writes.
TEST_F(WatchdogTest, FeedStartResetTypeAndLock)
{
    WatchdogUnlock(kWdt0);
    WatchdogReloadSet(kWdt0, 120000000);
    WatchdogResetEnable(kWdt0);
    WatchdogIntTypeSet(kWdt0, WATCHDOG_INT_TYPE_NMI);
    WatchdogEnable(kWdt0);
    WatchdogIntClear(kWdt0);
    WatchdogStallEnable(kWdt0);
    WatchdogLock(kWdt0);
    EXPECT_EQ(regs.Writes(), (std::vector<RegWrite>{
                                 {kWdt0 + kLock, kUnlockKey},
                                 {kWdt0 + kLoad, 120000000},
                                 {kWdt0 + kCtl, kResen},
                                 {kWdt0 + kCtl, kResen | kIntType},
                                 {kWdt0 + kCtl, kResen | kIntType | kInten},
                                 {kWdt0 + kIcr, 1},
                                 {kWdt0 + kTest, kStall},
                                 {kWdt0 + kLock, 0},  // any value but the key locks
                             }));

    // Undoes the settings one by one: CTL goes from 0x07 to 0x03 to 0x01, and the enable bit
    // stays. These calls come after WatchdogLock and still take effect, so the fake registers do
    // not enforce the lock.
    WatchdogIntTypeSet(kWdt0, WATCHDOG_INT_TYPE_INT);
    WatchdogResetDisable(kWdt0);
    WatchdogStallDisable(kWdt0);
    EXPECT_EQ(regs.Get(kWdt0 + kCtl), kInten);
    EXPECT_EQ(regs.Get(kWdt0 + kTest), 0u);
}

TEST_F(WatchdogTest, ReadsAreTheRegisters)
{
    regs.Set(kWdt0 + kLoad, 5000);
    regs.Set(kWdt0 + kValue, 1234);
    // Only the raw status is set; the masked one is left at 0, so the two calls below must differ.
    regs.Set(kWdt0 + kRis, 1);
    regs.Set(kWdt0 + kCtl, kInten);
    regs.Set(kWdt0 + kLock, 1);  // locked
    EXPECT_EQ(WatchdogReloadGet(kWdt0), 5000u);
    EXPECT_EQ(WatchdogValueGet(kWdt0), 1234u);
    EXPECT_EQ(WatchdogIntStatus(kWdt0, false), 1u);
    EXPECT_EQ(WatchdogIntStatus(kWdt0, true), 0u);
    EXPECT_TRUE(WatchdogRunning(kWdt0));
    EXPECT_TRUE(WatchdogLockState(kWdt0));
    regs.Set(kWdt0 + kLock, 0);
    EXPECT_FALSE(WatchdogLockState(kWdt0));
    EXPECT_EQ(kMis, 0x014u);
}

TEST_F(WatchdogTest, EveryWriteToWdt1WaitsForTheLastOneToComplete)
{
    // WRC reads 0 for the first two polls after each write, then 1.
    auto pnBusy = std::make_shared<int>(2);
    // The hook holds its own reference to the counter, which therefore lives as long as the hook
    // does, even past this test's body.
    regs.OnRead([this, pnBusy](uint32_t ui32Addr) -> std::optional<uint32_t> {
        if (ui32Addr != kWdt1 + kCtl) return std::nullopt;
        // A write as the last log entry means this is the first poll since it, so the count starts
        // again. This relies on the hook running before its own read is logged.
        if (!regs.Log().empty() && regs.Log().back().eKind == RegAccess::kWrite) *pnBusy = 2;
        const uint32_t ui32Ctl = regs.Get(ui32Addr) & ~kWrc;
        // From 2, the polls see 2 and 1 (busy), then 0 (ready). The count then goes negative, so
        // later reads stay ready until the next write.
        return (*pnBusy)-- > 0 ? ui32Ctl : ui32Ctl | kWrc;
    });
    auto fnWritesWaited = [&] {
        // Before each write: polls of CTL until one reads WRC.
        bool bDone = false;
        for (const RegAccess &sAccess : regs.Log())
        {
            if (sAccess.eKind == RegAccess::kRead && sAccess.ui32Addr == kWdt1 + kCtl)
            {
                // The latest poll decides. Reads of other registers leave the flag as it is.
                bDone = (sAccess.ui32Value & kWrc) != 0;
            }
            else if (sAccess.eKind == RegAccess::kWrite)
            {
                EXPECT_TRUE(bDone) << sAccess;
                // A write uses up the wait, so the next one needs a ready poll of its own.
                bDone = false;
            }
        }
    };
    WatchdogReloadSet(kWdt1, 16000000);
    WatchdogEnable(kWdt1);
    WatchdogIntClear(kWdt1);
    WatchdogStallEnable(kWdt1);
    WatchdogLock(kWdt1);
    fnWritesWaited();
    // Five writes with three polls each, two busy and one ready. It is a lower bound, since a call
    // may read CTL again to change it.
    EXPECT_GE(regs.ReadsOf(kWdt1 + kCtl), 5u * 3u);
    // WRC is not written back.
    EXPECT_EQ(regs.Get(kWdt1 + kCtl), kInten);

    // WDT0 has no WRC and polls nothing.
    regs.ClearLog();
    // The log counts reads as well, so a size of 1 leaves room for the write and no poll.
    WatchdogIntClear(kWdt0);
    EXPECT_EQ(regs.Log().size(), 1u);
}

TEST_F(WatchdogTest, ResetCauseIsReadAndClearedByWritingZeros)
{
    constexpr uint32_t kResc = 0x400FE05C;
    regs.Set(kResc, 0x0A);  // POR and WDT0
    EXPECT_EQ(SysCtlResetCauseGet(), SYSCTL_CAUSE_POR | SYSCTL_CAUSE_WDOG0);
    // Clearing POR writes back the other causes: 0x0A without 0x02 is 0x08, so the watchdog's
    // cause is still there to be read.
    SysCtlResetCauseClear(SYSCTL_CAUSE_POR);
    EXPECT_EQ(regs.WritesTo(kResc), (std::vector<uint32_t>{0x08}));
    // The bit values as the register reference lists them.
    EXPECT_EQ(SYSCTL_CAUSE_EXT | SYSCTL_CAUSE_POR | SYSCTL_CAUSE_BOR | SYSCTL_CAUSE_WDOG0 | SYSCTL_CAUSE_SW |
                  SYSCTL_CAUSE_WDOG1 | SYSCTL_CAUSE_MOSCFAIL,
              0x1003Fu);
}

}  // namespace
