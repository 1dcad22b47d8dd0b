//*****************************************************************************
// watchdog.cpp - Watchdog timers: reload, start, reset on a second time-out,
// interrupt type and clear, lock, and the stall under a debugger.
//
// Writes to a locked watchdog are ignored: unlock it first (WatchdogUnlock).
// WDT1 runs from PIOSC, apart from the bus: each write to it must wait until
// the one before has completed (CTL.WRC), so every access here does.
//*****************************************************************************

#include "driverlib/watchdog.h"

#include "driverlib/hw/hw_memmap.h"
#include "driverlib/hw/hw_watchdog.h"
#include "driverlib/hwreg.h"

static_assert(WATCHDOG_INT_TYPE_NMI == WDT_CTL_INTTYPE, "interrupt types are CTL.INTTYPE");

static void WatchdogWriteDone(uint32_t ui32Base)
{
    if (ui32Base == WATCHDOG1_BASE)
    {
        while ((HwRegRead(ui32Base + WDT_O_CTL) & WDT_CTL_WRC) == 0)
        {
        }
    }
}

static void WatchdogWrite(uint32_t ui32Base, uint32_t ui32Offset, uint32_t ui32Value)
{
    WatchdogWriteDone(ui32Base);
    HwRegWrite(ui32Base + ui32Offset, ui32Value);
}

static void WatchdogCtlSet(uint32_t ui32Base, uint32_t ui32Bits, bool bSet)
{
    WatchdogWriteDone(ui32Base);
    // WRC reads back, but a write ignores it.
    const uint32_t ui32Ctl = HwRegRead(ui32Base + WDT_O_CTL) & ~WDT_CTL_WRC;
    HwRegWrite(ui32Base + WDT_O_CTL, bSet ? (ui32Ctl | ui32Bits) : (ui32Ctl & ~ui32Bits));
}

//*****************************************************************************
// The count the watchdog starts from; the write reloads the counter at once,
// so a running watchdog is fed by it too.
//*****************************************************************************
void WatchdogReloadSet(uint32_t ui32Base, uint32_t ui32LoadVal)
{
    WatchdogWrite(ui32Base, WDT_O_LOAD, ui32LoadVal);
}

uint32_t WatchdogReloadGet(uint32_t ui32Base)
{
    return HwRegRead(ui32Base + WDT_O_LOAD);
}

uint32_t WatchdogValueGet(uint32_t ui32Base)
{
    return HwRegRead(ui32Base + WDT_O_VALUE);
}

//*****************************************************************************
// Starts the watchdog (CTL.INTEN); once started, only a reset stops it.
//*****************************************************************************
void WatchdogEnable(uint32_t ui32Base)
{
    WatchdogCtlSet(ui32Base, WDT_CTL_INTEN, true);
}

bool WatchdogRunning(uint32_t ui32Base)
{
    return (HwRegRead(ui32Base + WDT_O_CTL) & WDT_CTL_INTEN) != 0;
}

//*****************************************************************************
// A second time-out, with the first still not cleared, resets the chip.
//*****************************************************************************
void WatchdogResetEnable(uint32_t ui32Base)
{
    WatchdogCtlSet(ui32Base, WDT_CTL_RESEN, true);
}

void WatchdogResetDisable(uint32_t ui32Base)
{
    WatchdogCtlSet(ui32Base, WDT_CTL_RESEN, false);
}

void WatchdogIntTypeSet(uint32_t ui32Base, uint32_t ui32Type)
{
    WatchdogCtlSet(ui32Base, WDT_CTL_INTTYPE, ui32Type == WATCHDOG_INT_TYPE_NMI);
}

uint32_t WatchdogIntStatus(uint32_t ui32Base, bool bMasked)
{
    return HwRegRead(ui32Base + (bMasked ? WDT_O_MIS : WDT_O_RIS));
}

//*****************************************************************************
// Clears the time-out and reloads the counter: the usual way to feed a
// running watchdog.
//*****************************************************************************
void WatchdogIntClear(uint32_t ui32Base)
{
    WatchdogWrite(ui32Base, WDT_O_ICR, WDT_RIS_WDTRIS);
}

//*****************************************************************************
// Any value but the key locks the registers; the key unlocks them.
//*****************************************************************************
void WatchdogLock(uint32_t ui32Base)
{
    WatchdogWrite(ui32Base, WDT_O_LOCK, 0);
}

void WatchdogUnlock(uint32_t ui32Base)
{
    WatchdogWrite(ui32Base, WDT_O_LOCK, WDT_LOCK_UNLOCK);
}

bool WatchdogLockState(uint32_t ui32Base)
{
    return HwRegRead(ui32Base + WDT_O_LOCK) == WDT_LOCK_LOCKED;
}

//*****************************************************************************
// While stalled, the counter stops whenever a debugger halts the core.
//*****************************************************************************
void WatchdogStallEnable(uint32_t ui32Base)
{
    WatchdogWriteDone(ui32Base);
    HwRegWrite(ui32Base + WDT_O_TEST, HwRegRead(ui32Base + WDT_O_TEST) | WDT_TEST_STALL);
}

void WatchdogStallDisable(uint32_t ui32Base)
{
    WatchdogWriteDone(ui32Base);
    HwRegWrite(ui32Base + WDT_O_TEST, HwRegRead(ui32Base + WDT_O_TEST) & ~WDT_TEST_STALL);
}
