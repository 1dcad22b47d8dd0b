//*****************************************************************************
// planted_race.cpp - A test image with a planted interrupt race, for the
// simulator's race-hunting modes. Main increments a shared word with a plain
// read-modify-write, interrupts unmasked; UART0's receive handler increments
// the same word once a byte. An interrupt taken between main's load and its
// store loses the handler's update: g_ui32Lost counts the updates lost, and
// the image says on UART0 whether any was.
//*****************************************************************************

#include <stdint.h>

#include "driverlib/hw/hw_ints.h"
#include "driverlib/hw/hw_memmap.h"
#include "driverlib/interrupt.h"
#include "driverlib/uart.h"
#include "tests/images/uart0_pins.h"

namespace {
constexpr uint32_t kMainAdds = 100000;
}  // namespace

extern "C" {
volatile uint32_t g_ui32Shared;
volatile uint32_t g_ui32Received;
volatile uint32_t g_ui32Lost;
volatile uint32_t g_ui32Done;

void RaceUartHandler(void)
{
    UARTIntClear(UART0_BASE, UARTIntStatus(UART0_BASE, true));
    while(UARTCharGetNonBlocking(UART0_BASE) >= 0)
    {
        g_ui32Shared = g_ui32Shared + 1;
        g_ui32Received = g_ui32Received + 1;
    }
}

int main(void)
{
    // UART0's vector is this image's own, installed at run time over the
    // console's; the console's set-up turns the receive interrupt on.
    IntRegister(INT_UART0, &RaceUartHandler);
    StartConsoleOnUart0();

    // The race: no masking around the read-modify-write.
    for(uint32_t ui32I = 0; ui32I < kMainAdds; ui32I++)
    {
        g_ui32Shared = g_ui32Shared + 1;
    }

    IntMasterDisable();
    g_ui32Lost = kMainAdds + g_ui32Received - g_ui32Shared;
    g_ui32Done = 1;
    PutUart0(g_ui32Lost == 0 ? "no update lost\r\n" : "UPDATE LOST\r\n");
    for(;;)
    {
    }
}
}
