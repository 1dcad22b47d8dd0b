//*****************************************************************************
// uart_line.cpp - A test image that runs UART0 with the rate and the line
// control (LCRH format bits) in g_ui32Baud and g_ui32LineControl, which a
// test may patch in flash before the run, sends "UU", and keeps every
// received data word (the character with its error flags) in
// g_pui32Received.
//*****************************************************************************

#include <stdint.h>

#include "driverlib/hw/hw_memmap.h"
#include "driverlib/hw/hw_uart.h"
#include "driverlib/hwreg.h"
#include "tests/images/uart0_pins.h"

// In flash, where a test can change them before the core starts (GCC would
// put a const volatile in .data, which the start-up copies over SRAM).
#define TEST_SETTING __attribute__((section(".rodata.test_settings")))

extern "C" {
TEST_SETTING extern const volatile uint32_t g_ui32Baud;
TEST_SETTING extern const volatile uint32_t g_ui32LineControl;
const volatile uint32_t g_ui32Baud = 115200u;
const volatile uint32_t g_ui32LineControl = UART_CONFIG_WLEN_8;

volatile uint32_t g_pui32Received[16];
volatile uint32_t g_ui32ReceivedCount;

int main(void)
{
    StartUart0(g_ui32Baud, g_ui32LineControl);
    PutUart0("UU");
    for (;;)
    {
        if ((HwRegRead(UART0_BASE + UART_O_FR) & UART_FR_RXFE) == 0 && g_ui32ReceivedCount < 16u)
        {
            g_pui32Received[g_ui32ReceivedCount] = HwRegRead(UART0_BASE + UART_O_DR);
            g_ui32ReceivedCount = g_ui32ReceivedCount + 1u;
        }
    }
}
}
