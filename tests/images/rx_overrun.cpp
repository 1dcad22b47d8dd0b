//*****************************************************************************
// rx_overrun.cpp - A test image that keeps interrupts masked while bytes
// arrive: the console on UART0 comes up masked, says "masked", and stays
// masked for 20 ms, longer than the 16-byte receive FIFO takes to fill at
// 115200 baud. Then it unmasks; the handler takes what the FIFO kept and
// echoes it; "done" follows. Runs from the 16 MHz clock of reset.
//*****************************************************************************

#include <stdint.h>

#include "driverlib/interrupt.h"
#include "driverlib/sysctl.h"
#include "tests/images/uart0_pins.h"
#include "utils/uartstdio.h"

// SysCtlDelay takes three cycles a pass.
#define DELAY_PASSES_PER_MS (kResetClockHz / 3u / 1000u)

extern "C" int main(void)
{
    // Masked before the receiver comes on; the console's flushes leave the
    // mask as they find it.
    IntMasterDisable();

    StartConsoleOnUart0();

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
