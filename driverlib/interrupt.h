//*****************************************************************************
// interrupt.h - The interrupt controller and the processor's interrupt mask.
//*****************************************************************************

#ifndef DRIVERLIB_INTERRUPT_H
#define DRIVERLIB_INTERRUPT_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ui32Interrupt is the exception number (vector-table index): IRQ n is 16 + n.
void IntEnable(uint32_t ui32Interrupt);
void IntDisable(uint32_t ui32Interrupt);

// Both return true if processor interrupts were masked before the call.
bool IntMasterEnable(void);
bool IntMasterDisable(void);

// Run-time handlers. IntRegister installs pfnHandler for exception
// ui32Interrupt (2 NMI .. 15 SysTick, 16 + n IRQ n); the first call copies
// the vector table that VTOR points at (the flash table at reset) into SRAM,
// g_pui32IntRamVectors, and points VTOR at the copy. IntUnregister puts back
// the handler the copied table had (the image's own, or its weak default).
// Entry 0, the initial stack pointer, and the reset vector are refused, as is
// any number past the table; both do nothing then.
void IntRegister(uint32_t ui32Interrupt, void (*pfnHandler)(void));
void IntUnregister(uint32_t ui32Interrupt);

#ifdef __cplusplus
}
#endif

#endif // DRIVERLIB_INTERRUPT_H
