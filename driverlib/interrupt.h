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

#ifdef __cplusplus
}
#endif

#endif // DRIVERLIB_INTERRUPT_H
