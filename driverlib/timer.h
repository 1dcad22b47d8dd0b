//*****************************************************************************
// timer.h - General-purpose timers: configuration, load, match, prescaler,
// enable, interrupts and the count.
//*****************************************************************************

#ifndef DRIVERLIB_TIMER_H
#define DRIVERLIB_TIMER_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Which half of a timer pair a call addresses: timer A, timer B or both
// (masks over the two halves of CTL). A 32-bit timer is timer A.
#define TIMER_A    0x000000FFu
#define TIMER_B    0x0000FF00u
#define TIMER_BOTH 0x0000FFFFu

// TimerConfigure: bits 26:24 the CFG value, bits 15:8 timer B's mode and
// bits 7:0 timer A's (TnMR's mode and direction bits). A whole 32-bit timer:
#define TIMER_CFG_ONE_SHOT    0x00000001u // counts down once
#define TIMER_CFG_ONE_SHOT_UP 0x00000011u // counts up once
#define TIMER_CFG_PERIODIC    0x00000002u // counts down, reloads at 0
#define TIMER_CFG_PERIODIC_UP 0x00000012u // counts up to the load value, again from 0
// Or two 16-bit timers: TIMER_CFG_SPLIT_PAIR with one value for A and one for B.
#define TIMER_CFG_SPLIT_PAIR     0x04000000u
#define TIMER_CFG_A_ONE_SHOT     0x00000001u
#define TIMER_CFG_A_ONE_SHOT_UP  0x00000011u
#define TIMER_CFG_A_PERIODIC     0x00000002u
#define TIMER_CFG_A_PERIODIC_UP  0x00000012u
#define TIMER_CFG_B_ONE_SHOT     0x00000100u
#define TIMER_CFG_B_ONE_SHOT_UP  0x00001100u
#define TIMER_CFG_B_PERIODIC     0x00000200u
#define TIMER_CFG_B_PERIODIC_UP  0x00001200u

// TimerIntEnable, TimerIntDisable, TimerIntStatus, TimerIntClear: the
// register bits.
#define TIMER_TIMA_TIMEOUT 0x00000001u
#define TIMER_TIMA_MATCH   0x00000010u
#define TIMER_TIMB_TIMEOUT 0x00000100u
#define TIMER_TIMB_MATCH   0x00000800u

// TimerClockSourceSet.
#define TIMER_CLOCK_SYSTEM 0x00000000u
#define TIMER_CLOCK_PIOSC  0x00000001u

// TimerUpdateMode: when a new load value takes effect on a running timer.
#define TIMER_UP_LOAD_IMMEDIATE 0x00000000u // counting down: loaded at once
#define TIMER_UP_LOAD_TIMEOUT   0x00000100u // at the next time-out

void TimerConfigure(uint32_t ui32Base, uint32_t ui32Config);
void TimerEnable(uint32_t ui32Base, uint32_t ui32Timer);
void TimerDisable(uint32_t ui32Base, uint32_t ui32Timer);
void TimerClockSourceSet(uint32_t ui32Base, uint32_t ui32Source);
void TimerLoadSet(uint32_t ui32Base, uint32_t ui32Timer, uint32_t ui32Value);
uint32_t TimerLoadGet(uint32_t ui32Base, uint32_t ui32Timer);
void TimerMatchSet(uint32_t ui32Base, uint32_t ui32Timer, uint32_t ui32Value);
void TimerPrescaleSet(uint32_t ui32Base, uint32_t ui32Timer, uint32_t ui32Value);
void TimerUpdateMode(uint32_t ui32Base, uint32_t ui32Timer, uint32_t ui32Mode);
uint32_t TimerValueGet(uint32_t ui32Base, uint32_t ui32Timer);
void TimerIntEnable(uint32_t ui32Base, uint32_t ui32IntFlags);
void TimerIntDisable(uint32_t ui32Base, uint32_t ui32IntFlags);
uint32_t TimerIntStatus(uint32_t ui32Base, bool bMasked);
void TimerIntClear(uint32_t ui32Base, uint32_t ui32IntFlags);

#ifdef __cplusplus
}
#endif

#endif // DRIVERLIB_TIMER_H
