//*****************************************************************************
// unmodelled_block.cpp - A test image that reads a register of the flash
// patch and breakpoint unit (its FP_CTRL, at offset 0). The chip has the FPB;
// the simulator does not model it, so the run must end saying so rather than
// in a bus fault.
//*****************************************************************************

#include <stdint.h>

#include "driverlib/hw/hw_memmap.h"
#include "driverlib/hwreg.h"

extern "C" {
volatile uint32_t g_ui32Sink;

int main(void)
{
    g_ui32Sink = HwRegRead(FPB_BASE);
    for (;;)
    {
    }
}
}
