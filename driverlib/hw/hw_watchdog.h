//*****************************************************************************
// hw_watchdog.h - Watchdog timer registers (WDT0, WDT1). Offsets from the
// watchdog's base.
//*****************************************************************************

#ifndef DRIVERLIB_HW_HW_WATCHDOG_H
#define DRIVERLIB_HW_HW_WATCHDOG_H

#include <stdint.h>

constexpr uint32_t WDT_O_LOAD  = 0x000u; // a write reloads the counter at once
constexpr uint32_t WDT_O_VALUE = 0x004u; // read-only
constexpr uint32_t WDT_O_CTL   = 0x008u;
constexpr uint32_t WDT_O_ICR   = 0x00Cu; // any write clears the time-out and reloads
constexpr uint32_t WDT_O_RIS   = 0x010u; // read-only
constexpr uint32_t WDT_O_MIS   = 0x014u; // read-only
constexpr uint32_t WDT_O_TEST  = 0x418u;
constexpr uint32_t WDT_O_LOCK  = 0xC00u;

// CTL. INTEN starts the watchdog; once set, only a reset clears it.
constexpr uint32_t WDT_CTL_INTEN   = 1u << 0;
constexpr uint32_t WDT_CTL_RESEN   = 1u << 1;  // a second time-out resets the chip
constexpr uint32_t WDT_CTL_INTTYPE = 1u << 2;  // 1: the time-out is an NMI
constexpr uint32_t WDT_CTL_WRC     = 1u << 31; // WDT1 only: the last write has completed

// RIS, MIS.
constexpr uint32_t WDT_RIS_WDTRIS = 1u << 0;
constexpr uint32_t WDT_MIS_WDTMIS = 1u << 0;

// TEST.
constexpr uint32_t WDT_TEST_STALL = 1u << 8; // the counter stops while a debugger halts the core

// LOCK: this key unlocks the other registers, any other value locks them;
// a read gives 1 while locked, 0 while unlocked.
constexpr uint32_t WDT_LOCK_UNLOCK = 0x1ACCE551u;
constexpr uint32_t WDT_LOCK_LOCKED = 1u;

// LOAD and VALUE read all ones after reset.
constexpr uint32_t WDT_LOAD_RESET = 0xFFFFFFFFu;

#endif // DRIVERLIB_HW_HW_WATCHDOG_H
