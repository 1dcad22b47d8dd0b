//*****************************************************************************
// ram_vectors.h - For the test images that install handlers of their own: the
// vector table copied into SRAM, and VTOR pointed at the copy.
//*****************************************************************************

#ifndef TESTS_IMAGES_RAM_VECTORS_H
#define TESTS_IMAGES_RAM_VECTORS_H

#include <stdint.h>

#include "driverlib/hw/hw_ints.h"
#include "driverlib/hw/hw_memmap.h"
#include "driverlib/hw/hw_nvic.h"
#include "driverlib/hwreg.h"

// VTOR's table is aligned to its size rounded up to a power of two.
alignas(512) inline uint32_t g_pui32RamVectors[NUM_INTERRUPTS];

// Exception `ui32Vector` (15 SysTick, 16 + n IRQ n) goes to `pfnHandler`;
// the first call moves the table.
static inline void InstallVector(uint32_t ui32Vector, void (*pfnHandler)(void))
{
    const uint32_t ui32Table = reinterpret_cast<uint32_t>(g_pui32RamVectors);
    const uint32_t ui32Current = HwRegRead(NVIC_BASE + NVIC_O_VTOR);
    if (ui32Current != ui32Table)
    {
        const uint32_t *pui32From = reinterpret_cast<const uint32_t *>(ui32Current);
        for (uint32_t ui32I = 0; ui32I < NUM_INTERRUPTS; ui32I++)
        {
            g_pui32RamVectors[ui32I] = pui32From[ui32I];
        }
    }
    // The entry first: the table is whole whenever VTOR points at it.
    g_pui32RamVectors[ui32Vector] = reinterpret_cast<uint32_t>(pfnHandler);
    HwRegWrite(NVIC_BASE + NVIC_O_VTOR, ui32Table);
}

#endif // TESTS_IMAGES_RAM_VECTORS_H
