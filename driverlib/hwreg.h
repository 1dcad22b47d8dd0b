//*****************************************************************************
// hwreg.h - The one way the driver library touches a hardware register.
//
// On the target a register is a volatile 32-bit word at its address. In the
// host build the accesses go to a register file that the test fixture
// provides (HwRegRead/HwRegWrite), so that a test can record and answer them.
//*****************************************************************************

#ifndef DRIVERLIB_HWREG_H
#define DRIVERLIB_HWREG_H

#include <stdint.h>

#ifdef VANDREL_HOST
uint32_t HwRegRead(uint32_t ui32Addr);
void HwRegWrite(uint32_t ui32Addr, uint32_t ui32Value);
#else
static inline uint32_t HwRegRead(uint32_t ui32Addr)
{
    return *reinterpret_cast<volatile uint32_t *>(ui32Addr);
}

static inline void HwRegWrite(uint32_t ui32Addr, uint32_t ui32Value)
{
    *reinterpret_cast<volatile uint32_t *>(ui32Addr) = ui32Value;
}
#endif

// Read-modify-write helpers: set or clear the given bits of a register.
static inline void HwRegSetBits(uint32_t ui32Addr, uint32_t ui32Bits)
{
    HwRegWrite(ui32Addr, HwRegRead(ui32Addr) | ui32Bits);
}

static inline void HwRegClearBits(uint32_t ui32Addr, uint32_t ui32Bits)
{
    HwRegWrite(ui32Addr, HwRegRead(ui32Addr) & ~ui32Bits);
}

#endif // DRIVERLIB_HWREG_H
