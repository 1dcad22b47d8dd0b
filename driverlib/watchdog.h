//*****************************************************************************
// watchdog.h - Watchdog timers: reload, start, reset on a second time-out,
// interrupt type and clear, lock, and the stall under a debugger.
//*****************************************************************************

#ifndef DRIVERLIB_WATCHDOG_H
#define DRIVERLIB_WATCHDOG_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// WatchdogIntTypeSet: the first time-out as an interrupt (IRQ 18) or an NMI.
#define WATCHDOG_INT_TYPE_INT 0x00000000u
#define WATCHDOG_INT_TYPE_NMI 0x00000004u

void WatchdogReloadSet(uint32_t ui32Base, uint32_t ui32LoadVal);
uint32_t WatchdogReloadGet(uint32_t ui32Base);
uint32_t WatchdogValueGet(uint32_t ui32Base);
void WatchdogEnable(uint32_t ui32Base);
bool WatchdogRunning(uint32_t ui32Base);
void WatchdogResetEnable(uint32_t ui32Base);
void WatchdogResetDisable(uint32_t ui32Base);
void WatchdogIntTypeSet(uint32_t ui32Base, uint32_t ui32Type);
uint32_t WatchdogIntStatus(uint32_t ui32Base, bool bMasked);
void WatchdogIntClear(uint32_t ui32Base);
void WatchdogLock(uint32_t ui32Base);
void WatchdogUnlock(uint32_t ui32Base);
bool WatchdogLockState(uint32_t ui32Base);
void WatchdogStallEnable(uint32_t ui32Base);
void WatchdogStallDisable(uint32_t ui32Base);

#ifdef __cplusplus
}
#endif

#endif // DRIVERLIB_WATCHDOG_H
