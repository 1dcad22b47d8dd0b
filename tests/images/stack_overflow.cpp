//*****************************************************************************
// stack_overflow.cpp - A test image whose function fills a local array twice
// the size of the 512-byte stack: on the chip it overwrites .bss below the
// stack in silence and the image says "survived"; the simulator's stack
// watch stops it first.
//*****************************************************************************

#include <stdint.h>

#include "driverlib/hw/hw_memmap.h"
#include "driverlib/hw/hw_uart.h"
#include "driverlib/hwreg.h"
#include "tests/images/uart0_pins.h"

extern "C" {
// Room below the stack for the array to overrun into.
volatile uint8_t g_pui8Below[2048];

__attribute__((noinline)) uint32_t FillAndSum(uint32_t ui32Seed)
{
    volatile uint8_t pui8Buffer[1024];
    for (uint32_t ui32Index = 0; ui32Index < sizeof(pui8Buffer); ui32Index++)
    {
        pui8Buffer[ui32Index] = static_cast<uint8_t>(ui32Seed + ui32Index);
    }
    uint32_t ui32Sum = 0;
    for (uint32_t ui32Index = 0; ui32Index < sizeof(pui8Buffer); ui32Index++)
    {
        ui32Sum += pui8Buffer[ui32Index];
    }
    return ui32Sum;
}

int main(void)
{
    StartUart0(115200u, UART_CONFIG_WLEN_8 | UART_CONFIG_STOP_ONE | UART_CONFIG_PAR_NONE);
    PutUart0("filling\r\n");
    // On the line before the watch stops the run.
    while (HwRegRead(UART0_BASE + UART_O_FR) & UART_FR_BUSY)
    {
    }
    g_pui8Below[0] = static_cast<uint8_t>(FillAndSum(1u));
    PutUart0("survived\r\n");
    for (;;)
    {
    }
}
}
