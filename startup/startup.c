//*****************************************************************************
// startup.c - The vector table and the exception handlers.
//
// The core takes its initial stack pointer from entry 0 of the table at
// address 0 and starts at entry 1, ResetISR, which hands over at once to the
// run-time start-up (_c_int00). The UART0 interrupt goes to the console's
// handler; every other exception and interrupt ends in a handler that spins.
//
// Written in C for its designated array initialisers: every entry is placed
// by its index, so the table reads like the list of exceptions it serves.
//*****************************************************************************

#include <stdint.h>

#include "driverlib/hw/hw_ints.h"
#include "utils/uartstdio.h"

//*****************************************************************************
// Provided by the run-time start-up and the linker script.
//*****************************************************************************
extern uint32_t __STACK_TOP;
extern void _c_int00(void);

void ResetISR(void);
static void NmiSR(void);
static void FaultISR(void);
static void IntDefaultHandler(void);

//*****************************************************************************
// The vector table. Entries hold handler addresses (the linker sets bit 0, the
// Thumb state); entry 0 holds the initial main stack pointer instead, and the
// reserved entries and the interrupts without a handler hold 0. The linker
// script places the section .intvecs at address 0, where the core looks for
// it: nothing ever writes the vector-table offset register.
//*****************************************************************************
__attribute__((section(".intvecs"), used))
void (*const g_pfnVectors[NUM_INTERRUPTS])(void) =
{
    [0]           = (void (*)(void))&__STACK_TOP,   // initial main stack pointer
    [1]           = ResetISR,                        // reset
    [2]           = NmiSR,                           // NMI
    [3]           = FaultISR,                        // hard fault
    [4]           = IntDefaultHandler,               // memory-management fault
    [5]           = IntDefaultHandler,               // bus fault
    [6]           = IntDefaultHandler,               // usage fault
    [7 ... 10]    = 0,                               // reserved
    [11]          = IntDefaultHandler,               // SVCall
    [12]          = IntDefaultHandler,               // debug monitor
    [13]          = 0,                               // reserved
    [14]          = IntDefaultHandler,               // PendSV
    [15]          = IntDefaultHandler,               // SysTick
    [16 ... 20]   = IntDefaultHandler,               // interrupts 0 to 4
    [INT_UART0]   = UARTStdioIntHandler,             // interrupt 5, UART0
    [INT_UART0 + 1 ... 83] = IntDefaultHandler,      // interrupts 6 to 67
    [84 ... 85]   = 0,                               // interrupts 68, 69: no handler
    [86 ... 89]   = IntDefaultHandler,               // interrupts 70 to 73
    [90]          = 0,                               // interrupt 74: no handler
    [91 ... 127]  = IntDefaultHandler,               // interrupts 75 to 111
};

_Static_assert(sizeof(g_pfnVectors) == NUM_INTERRUPTS * 4, "the vector table has one word per exception");

//*****************************************************************************
// Reset: one branch, without link, to the run-time start-up. Naked, so that
// no prologue pushes anything on the stack that entry 0 gives; the start-up
// moves the stack pointer to the stack region before its first call.
//*****************************************************************************
__attribute__((naked)) void
ResetISR(void)
{
    __asm volatile("b _c_int00");
}

//*****************************************************************************
// NMI, hard fault and every unexpected exception or interrupt: a branch to
// itself. The processor stays here; nothing is cleared or reported.
//*****************************************************************************
__attribute__((naked)) static void
NmiSR(void)
{
    __asm volatile("b .");
}

__attribute__((naked)) static void
FaultISR(void)
{
    __asm volatile("b .");
}

__attribute__((naked)) static void
IntDefaultHandler(void)
{
    __asm volatile("b .");
}
