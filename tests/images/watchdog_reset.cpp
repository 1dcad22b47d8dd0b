//*****************************************************************************
// watchdog_reset.cpp - A test image for watchdog 0: it says its reset cause
// on the console ("boot, reset cause 0x00000002"), clears it, starts WDT0
// with a 1 s time-out and reset enabled, feeds it every 100 ms for 5 s, and
// then starves it: the first time-out's interrupt says "watchdog bark" (once:
// the handler turns its interrupt off and leaves the time-out standing), and
// the second time-out resets the chip, which boots again and says
// "boot, reset cause 0x00000008" (WDT0).
//*****************************************************************************

#include <stdint.h>

#include "driverlib/hw/hw_ints.h"
#include "driverlib/hw/hw_memmap.h"
#include "driverlib/interrupt.h"
#include "driverlib/sysctl.h"
#include "driverlib/watchdog.h"
#include "tests/images/uart0_pins.h"

namespace {
constexpr uint32_t kFeedsPerSecond = 10u;
constexpr uint32_t kFedSeconds = 5u;

// SysCtlDelay takes three cycles a pass.
constexpr uint32_t kPassesPerFeed = kResetClockHz / kFeedsPerSecond / 3u;

void WatchdogHandler(void)
{
    // The time-out stays set, so the next one resets the chip.
    IntDisable(INT_WATCHDOG);
    UARTprintf("watchdog bark\n");
}
}  // namespace

extern "C" {
int main(void)
{
    StartConsoleOnUart0();
    UARTprintf("boot, reset cause 0x%08x\n", SysCtlResetCauseGet());
    SysCtlResetCauseClear(SYSCTL_CAUSE_POR | SYSCTL_CAUSE_SW | SYSCTL_CAUSE_WDOG0 | SYSCTL_CAUSE_WDOG1);

    IntRegister(INT_WATCHDOG, &WatchdogHandler);
    SysCtlPeripheralEnable(SYSCTL_PERIPH_WDOG0);
    WatchdogUnlock(WATCHDOG0_BASE);
    WatchdogReloadSet(WATCHDOG0_BASE, kResetClockHz);  // 1 s at the system clock
    WatchdogResetEnable(WATCHDOG0_BASE);
    WatchdogEnable(WATCHDOG0_BASE);
    WatchdogLock(WATCHDOG0_BASE);
    IntEnable(INT_WATCHDOG);

    for (uint32_t ui32Feed = 0; ui32Feed < kFedSeconds * kFeedsPerSecond; ui32Feed++)
    {
        SysCtlDelay(kPassesPerFeed);
        // A locked watchdog ignores writes: unlock, feed, lock again.
        WatchdogUnlock(WATCHDOG0_BASE);
        WatchdogIntClear(WATCHDOG0_BASE);
        WatchdogLock(WATCHDOG0_BASE);
    }
    UARTprintf("starving the watchdog\n");
    for (;;)
    {
    }
}
}
