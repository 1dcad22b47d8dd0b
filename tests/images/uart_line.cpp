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

extern "C" {
// In flash (plain const data goes to .rodata), where a test can change them
// before the core starts; read through a volatile access so that the
// compiler does not use the values it sees here. (A const volatile would go
// to .data, which the start-up copies over SRAM, and forcing it into a
// .rodata section gives the assembler a section of the wrong attributes.)
extern const uint32_t g_ui32Baud;
extern const uint32_t g_ui32LineControl;
const uint32_t g_ui32Baud = 115200u;
const uint32_t g_ui32LineControl = UART_CONFIG_WLEN_8;

volatile uint32_t g_pui32Received[16];
volatile uint32_t g_ui32ReceivedCount;

static uint32_t TestSetting(const uint32_t *pui32Setting)
{
    return *(const volatile uint32_t *)pui32Setting;
}

int main(void)
{
    StartUart0(TestSetting(&g_ui32Baud), TestSetting(&g_ui32LineControl));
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
