//*****************************************************************************
// unclocked_port.cpp - A test image that sends "on" through PA1, turns port
// A's clock off and sends "off". On the chip the port stops with its clock:
// only "on" reaches the pin.
//*****************************************************************************

#include "driverlib/hw/hw_memmap.h"
#include "driverlib/hw/hw_sysctl.h"
#include "driverlib/hw/hw_uart.h"
#include "driverlib/hwreg.h"
#include "tests/images/uart0_pins.h"

extern "C" {
int main(void)
{
    StartUart0(115200u, UART_CONFIG_WLEN_8 | UART_CONFIG_STOP_ONE | UART_CONFIG_PAR_NONE);
    PutUart0("on");
    while (HwRegRead(UART0_BASE + UART_O_FR) & UART_FR_BUSY)
    {
    }
    // Port A's gate: bit 0 of the GPIO group of RCGC.
    HwRegClearBits(SYSCTL_BASE + SYSCTL_O_RCGC_GROUP + SYSCTL_PERIPH_R_GPIO, 1u << 0);
    PutUart0("off");
    for (;;)
    {
    }
}
}
