//*****************************************************************************
// unmodelled_block.cpp - A test image that gives UART3 its clock and reads
// its flag register. The chip has UART3; the simulator does not model it, so
// the run must end saying so rather than in a bus fault.
//*****************************************************************************

#include <stdint.h>

#include "driverlib/hw/hw_memmap.h"
#include "driverlib/hw/hw_sysctl.h"
#include "driverlib/hw/hw_uart.h"
#include "driverlib/hwreg.h"

extern "C" {
volatile uint32_t g_ui32Sink;

int main(void)
{
    HwRegSetBits(SYSCTL_BASE + SYSCTL_O_RCGC_GROUP + SYSCTL_PERIPH_R_UART, 1u << 3);
    g_ui32Sink = HwRegRead(UART3_BASE + UART_O_FR);
    for (;;)
    {
    }
}
}
