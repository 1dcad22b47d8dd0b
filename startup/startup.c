//*****************************************************************************
// startup.c - The vector table and the exception handlers.
//
// The core takes its initial stack pointer from entry 0 of the table at
// address 0 and starts at entry 1, ResetISR, which hands over at once to the
// run-time start-up (_c_int00). Every other entry names a weak handler
// (startup/handlers.h): the UART0 interrupt goes to the console's handler when
// the image links the console; every exception and interrupt without a
// handler of the image's own ends in a handler that spins.
//
// Written in C for its designated array initialisers: every entry is placed
// by its index, so the table reads like the list of exceptions it serves.
//*****************************************************************************

#include <stdint.h>

#include "driverlib/hw/hw_ints.h"
#include "startup/handlers.h"
#include "utils/uartstdio.h"

//*****************************************************************************
// Provided by the run-time start-up and the linker script.
//*****************************************************************************
extern uint32_t __STACK_TOP;
extern void _c_int00(void);

void ResetISR(void);

//*****************************************************************************
// The vector table. Entries hold handler addresses (the linker sets bit 0, the
// Thumb state); entry 0 holds the initial main stack pointer instead, and the
// reserved entries and the interrupts the chip does not have hold 0. Every
// other entry names its weak handler (startup/handlers.h), which an image
// replaces by defining a function of that name. The linker script places the
// section .intvecs at address 0, where the core looks for it at reset;
// IntRegister (driverlib/interrupt.h) moves the table to SRAM at run time.
//*****************************************************************************
#define VANDREL_VECTOR_ENTRY(number, name) [number] = name,

__attribute__((section(".intvecs"), used))
void (*const g_pfnVectors[NUM_INTERRUPTS])(void) =
{
    [0]           = (void (*)(void))&__STACK_TOP,   // initial main stack pointer
    [1]           = ResetISR,                        // reset
    [2]           = NMIHandler,                      // NMI: NmiSR
    [3]           = HardFaultHandler,                // hard fault: FaultISR
    [7 ... 10]    = 0,                               // reserved
    [13]          = 0,                               // reserved
    VANDREL_CORE_HANDLERS(VANDREL_VECTOR_ENTRY)      // 4 to 6, 11, 12, 14, 15
    VANDREL_INTERRUPT_HANDLERS(VANDREL_VECTOR_ENTRY) // IRQs 0 to 111
    [84 ... 85]   = 0,                               // IRQs 68, 69: none
    [90]          = 0,                               // IRQ 74: none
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
//
// The weak handler names are labels at the first instruction of their default
// handler: weak, so that a definition elsewhere wins; Thumb functions, so that
// the table holds their address with bit 0 set; without a size, so that
// debuggers and the simulator's reports still name the sized default handler
// (NmiSR, FaultISR, IntDefaultHandler) for an address in it.
//*****************************************************************************
#define VANDREL_WEAK_LABEL(number, name) \
    ".weak " #name "\n\t.type " #name ", %function\n\t.thumb_func\n" #name ":\n\t"

__attribute__((naked, used)) static void
NmiSR(void)
{
    __asm volatile(VANDREL_WEAK_LABEL(2, NMIHandler) "b .");
}

__attribute__((naked, used)) static void
FaultISR(void)
{
    __asm volatile(VANDREL_WEAK_LABEL(3, HardFaultHandler) "b .");
}

__attribute__((naked, used)) static void
IntDefaultHandler(void)
{
    __asm volatile(VANDREL_CORE_HANDLERS(VANDREL_WEAK_LABEL)
                   VANDREL_INTERRUPT_HANDLERS(VANDREL_WEAK_LABEL)
                   "b .");
}
