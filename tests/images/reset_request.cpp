//*****************************************************************************
// reset_request.cpp - A test image that says "boot" on UART0 and then asks
// for a system reset (AIRCR.SYSRESETREQ). On the chip everything resets and
// the image boots again, for ever.
//*****************************************************************************

#include <stdint.h>

#include "driverlib/hw/hw_memmap.h"
#include "driverlib/hw/hw_nvic.h"
#include "driverlib/hw/hw_uart.h"
#include "driverlib/hwreg.h"
#include "tests/images/uart0_pins.h"

extern "C" {
int main(void)
{
    StartUart0(115200u, UART_CONFIG_WLEN_8 | UART_CONFIG_STOP_ONE | UART_CONFIG_PAR_NONE);
    PutUart0("boot\r\n");
    while (HwRegRead(UART0_BASE + UART_O_FR) & UART_FR_BUSY)
    {
    }
    HwRegWrite(NVIC_BASE + NVIC_O_AIRCR, NVIC_AIRCR_VECTKEY | NVIC_AIRCR_SYSRESETREQ);
    for (;;)
    {
    }
}
}
