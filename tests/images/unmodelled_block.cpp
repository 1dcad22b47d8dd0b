//*****************************************************************************
// unmodelled_block.cpp - A test image that reads a register of the TPIU (its
// current port size, at offset 0x004). The chip has the TPIU; the simulator
// does not model it, so the run must end saying so rather than in a bus
// fault.
//*****************************************************************************

#include <stdint.h>

#include "driverlib/hw/hw_memmap.h"
#include "driverlib/hwreg.h"

extern "C" {
volatile uint32_t g_ui32Sink;

int main(void)
{
    g_ui32Sink = HwRegRead(TPIU_BASE + 0x004u);
    for (;;)
    {
    }
}
}
