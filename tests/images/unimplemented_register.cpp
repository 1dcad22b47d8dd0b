//*****************************************************************************
// unimplemented_register.cpp - A test image that gives UART0 its clock and
// touches two of its registers that the simulator's UART does not implement:
// two reads of the IrDA low-power register (offset 0x020) and a write of the
// DMA control register (0x048), both on the chip and in no header of ours,
// then says it is done in g_ui32Done.
//*****************************************************************************

#include <stdint.h>

#include "driverlib/hw/hw_memmap.h"
#include "driverlib/hw/hw_sysctl.h"
#include "driverlib/hwreg.h"

extern "C" {
volatile uint32_t g_ui32Sink;
volatile uint32_t g_ui32Done;

int main(void)
{
    HwRegSetBits(SYSCTL_BASE + SYSCTL_O_RCGC_GROUP + SYSCTL_PERIPH_R_UART, 1u);
    g_ui32Sink = HwRegRead(UART0_BASE + 0x020u);
    g_ui32Sink = HwRegRead(UART0_BASE + 0x020u);
    HwRegWrite(UART0_BASE + 0x048u, 0x3u);
    g_ui32Done = 1u;
    for (;;)
    {
    }
}
}
