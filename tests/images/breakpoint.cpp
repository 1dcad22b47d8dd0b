//*****************************************************************************
// breakpoint.cpp - A test image with a BKPT compiled in, as firmware has one
// to stop a debugger at a point of interest: "before" and "after" on UART0
// around it. Without a debugger the BKPT is a debug event for the hard fault.
//*****************************************************************************

#include <stdint.h>

#include "tests/images/uart0_pins.h"

extern "C" {
int main(void)
{
    StartUart0(115200u, UART_CONFIG_WLEN_8 | UART_CONFIG_STOP_ONE | UART_CONFIG_PAR_NONE);
    PutUart0("before\r\n");
    __asm volatile("bkpt #7");
    PutUart0("after\r\n");
    for (;;)
    {
    }
}
}
