//*****************************************************************************
// unclocked_read.cpp - A test image that reads a peripheral whose clock was
// never turned on. On the chip that is a precise bus fault, which escalates
// to the hard fault: the image must end in its own FaultISR.
//*****************************************************************************

#include <stdint.h>

#include "driverlib/hw/hw_memmap.h"
#include "driverlib/hwreg.h"

extern "C" {
// The last value read; keeps the read from being optimised away.
volatile uint32_t g_ui32Sink;

int main(void)
{
    // UART1 is never given its run-mode clock.
    g_ui32Sink = HwRegRead(UART1_BASE);
    for(;;)
    {
    }
}
}
