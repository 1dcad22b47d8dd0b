//*****************************************************************************
// interrupt_register.cpp - Handlers installed at run time: the vector table
// copied into SRAM and VTOR pointed at the copy.
//
// An image that links none of this keeps its table in flash and no SRAM for a
// copy: the table and its function have sections of their own.
//*****************************************************************************

#include "driverlib/interrupt.h"

#include <stddef.h>

#include "driverlib/cpu.h"
#include "driverlib/hw/hw_ints.h"
#include "driverlib/hw/hw_memmap.h"
#include "driverlib/hw/hw_nvic.h"
#include "driverlib/hwreg.h"

// VTOR's table must be aligned to its size rounded up to a power of two
// (ARMv7-M B3.2.5): 128 entries of 4 bytes, 512.
constexpr size_t INT_VECTOR_TABLE_BYTES = NUM_INTERRUPTS * 4u;
static_assert((INT_VECTOR_TABLE_BYTES & (INT_VECTOR_TABLE_BYTES - 1u)) == 0,
              "the table's size is a power of two, so it is its own alignment");
static_assert(~NVIC_VTOR_TBLOFF_M + 1u <= INT_VECTOR_TABLE_BYTES,
              "VTOR holds the address's bits 31:7: the alignment leaves the rest 0");

extern "C" {
alignas(INT_VECTOR_TABLE_BYTES) uint32_t g_pui32IntRamVectors[NUM_INTERRUPTS];
}

// Where the copy came from, for IntUnregister; 0 with VTOR until the first copy.
static uint32_t g_ui32IntCopiedFrom;

// An address as the core sees it: 32 bits (on the host, the low 32 bits of
// the pointer, as the tests expect too).
template <typename T> static uint32_t IntAddressOf(T *pAddr)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pAddr));
}

// The RAM table, filled from the current one and made current, if it is not
// yet. Copy first, VTOR after: the table is whole whenever VTOR points at it.
static void IntUseRamVectors(void)
{
    const uint32_t ui32Ram = IntAddressOf(g_pui32IntRamVectors);
    const uint32_t ui32Current = HwRegRead(NVIC_BASE + NVIC_O_VTOR) & NVIC_VTOR_TBLOFF_M;
    if (ui32Current == ui32Ram)
    {
        return;
    }
    for (uint32_t ui32I = 0; ui32I < NUM_INTERRUPTS; ui32I++)
    {
        g_pui32IntRamVectors[ui32I] = HwRegRead(ui32Current + ui32I * 4u);
    }
    g_ui32IntCopiedFrom = ui32Current;
    HwRegWrite(NVIC_BASE + NVIC_O_VTOR, ui32Ram);
    CPUbarrier();
}

// Entries 2 (NMI) to the last IRQ; 0 is the stack pointer and 1 the reset
// vector, which the core reads only at reset, from address 0.
static bool IntIsHandlerEntry(uint32_t ui32Interrupt)
{
    return ui32Interrupt >= 2u && ui32Interrupt < NUM_INTERRUPTS;
}

void IntRegister(uint32_t ui32Interrupt, void (*pfnHandler)(void))
{
    if (!IntIsHandlerEntry(ui32Interrupt))
    {
        return;
    }
    IntUseRamVectors();
    // One word store: the entry is either the old handler or the new one.
    g_pui32IntRamVectors[ui32Interrupt] = IntAddressOf(pfnHandler);
}

void IntUnregister(uint32_t ui32Interrupt)
{
    const uint32_t ui32Ram = IntAddressOf(g_pui32IntRamVectors);
    if (!IntIsHandlerEntry(ui32Interrupt) ||
        (HwRegRead(NVIC_BASE + NVIC_O_VTOR) & NVIC_VTOR_TBLOFF_M) != ui32Ram)
    {
        return; // nothing was registered: the table in use is the image's own
    }
    g_pui32IntRamVectors[ui32Interrupt] = HwRegRead(g_ui32IntCopiedFrom + ui32Interrupt * 4u);
}
