//*****************************************************************************
// flash_store.cpp - A test image that stores to flash twice, which the chip
// ignores, and then says "stored".
//*****************************************************************************

#include <stdint.h>

#include "driverlib/hw/hw_uart.h"
#include "driverlib/hwreg.h"
#include "tests/images/uart0_pins.h"

extern "C" {
int main(void)
{
    StartUart0(115200u, UART_CONFIG_WLEN_8 | UART_CONFIG_STOP_ONE | UART_CONFIG_PAR_NONE);
    HwRegWrite(0x00001000u, 1u);
    HwRegWrite(0x00001004u, 2u);
    PutUart0("stored\r\n");
    for (;;)
    {
    }
}
}
