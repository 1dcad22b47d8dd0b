//*****************************************************************************
// cpu.h - The processor's interrupt mask (PRIMASK) and its barriers.
//
// In assembly (cpu.S) because C++ cannot name PRIMASK or a barrier; the host build takes
// them from the test fixture.
//*****************************************************************************

#ifndef DRIVERLIB_CPU_H
#define DRIVERLIB_CPU_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Mask (cpsid) or unmask (cpsie) interrupts; both return PRIMASK as it was
// before, nonzero if interrupts were masked.
uint32_t CPUcpsid(void);
uint32_t CPUcpsie(void);

// A data and an instruction synchronisation barrier (dsb; isb).
void CPUbarrier(void);

#ifdef __cplusplus
}
#endif

#endif // DRIVERLIB_CPU_H
