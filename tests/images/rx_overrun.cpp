//*****************************************************************************
// rx_overrun.cpp - A test image that keeps interrupts masked while bytes
// arrive: the console on UART0 comes up masked, says "masked", and stays
// masked for 20 ms, longer than the 16-byte receive FIFO takes to fill at
// 115200 baud. Then it unmasks; the handler takes what the FIFO kept and
// echoes it; "done" follows. Runs from the 16 MHz clock of reset.
//*****************************************************************************

#include <stdint.h>

#include "driverlib/gpio.h"
#include "driverlib/hw/hw_memmap.h"
#include "driverlib/interrupt.h"
#include "driverlib/sysctl.h"
#include "driverlib/uart.h"
#include "utils/uartstdio.h"

// The precision oscillator that clocks the core after reset.
#define RESET_CLOCK_HZ 16000000u

// SysCtlDelay takes three cycles a pass.
#define DELAY_PASSES_PER_MS (RESET_CLOCK_HZ / 3u / 1000u)

extern "C" int main(void)
{
    // Masked before the receiver comes on; the console's flushes leave the
    // mask as they find it.
    IntMasterDisable();

    SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOA);
    GPIOPinConfigure(GPIO_PA0_U0RX);
    GPIOPinConfigure(GPIO_PA1_U0TX);
    SysCtlPeripheralEnable(SYSCTL_PERIPH_UART0);
    UARTClockSourceSet(UART0_BASE, UART_CLOCK_SYSTEM);
    GPIOPinTypeUART(GPIO_PORTA_AHB_BASE, GPIO_PIN_0 | GPIO_PIN_1);
    UARTStdioConfig(0, 115200, RESET_CLOCK_HZ);

    // Fits the transmit FIFO: it goes out without the interrupt.
    UARTprintf("masked\n");
    SysCtlDelay(20u * DELAY_PASSES_PER_MS);

    IntMasterEnable();
    SysCtlDelay(5u * DELAY_PASSES_PER_MS);
    UARTprintf("\ndone\n");

    for(;;)
    {
    }
}
