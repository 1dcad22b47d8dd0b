//*****************************************************************************
// timer_capture.cpp - A test image that sets TIMER1's timer A up in capture
// mode (edge time), which the simulator does not model: the run must end
// naming the mode. It says "capture" on UART0 first.
//*****************************************************************************

#include <stdint.h>

#include "driverlib/hw/hw_memmap.h"
#include "driverlib/hw/hw_timer.h"
#include "driverlib/hw/hw_uart.h"
#include "driverlib/hwreg.h"
#include "driverlib/sysctl.h"
#include "driverlib/timer.h"
#include "tests/images/uart0_pins.h"

extern "C" {
int main(void)
{
    StartUart0(115200u, UART_CONFIG_WLEN_8 | UART_CONFIG_STOP_ONE | UART_CONFIG_PAR_NONE);
    PutUart0("capture\r\n");
    while (HwRegRead(UART0_BASE + UART_O_FR) & UART_FR_BUSY)
    {
    }
    SysCtlPeripheralEnable(SYSCTL_PERIPH_TIMER1);
    TimerConfigure(TIMER1_BASE, TIMER_CFG_SPLIT_PAIR);
    HwRegWrite(TIMER1_BASE + TIMER_O_TAMR, TIMER_TNMR_TNMR_CAP | TIMER_TNMR_TNCMR);
    TimerEnable(TIMER1_BASE, TIMER_A);
    for (;;)
    {
    }
}
}
