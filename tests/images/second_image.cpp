//*****************************************************************************
// second_image.cpp - A test image that says "the second image" on UART0 and
// idles: what a debugger's `load` puts in flash in place of the firmware, so
// that a test sees the new code run after a reset.
//*****************************************************************************

#include <stdint.h>

#include "driverlib/hw/hw_uart.h"
#include "tests/images/uart0_pins.h"

extern "C" {
int main(void)
{
    StartUart0(115200u, UART_CONFIG_WLEN_8 | UART_CONFIG_STOP_ONE | UART_CONFIG_PAR_NONE);
    PutUart0("the second image\r\n");
    for (;;)
    {
    }
}
}
