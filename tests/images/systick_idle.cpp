//*****************************************************************************
// systick_idle.cpp - A test image with a 1 ms SysTick interrupt and a `wfi`
// idle loop, as an RTOS tick or a low-power main loop has them: the handler
// counts ticks, and main wakes on each one and says the second on UART0 once
// a thousand ticks have passed ("1\r\n", "2\r\n", ...). The handler is
// installed at link time: it is named after SysTick's weak handler.
//*****************************************************************************

#include <stdint.h>

#include "driverlib/hw/hw_memmap.h"
#include "driverlib/hw/hw_nvic.h"
#include "driverlib/hwreg.h"
#include "startup/handlers.h"
#include "tests/images/uart0_pins.h"

extern "C" {
volatile uint32_t g_ui32Ticks;
// Returns from `wfi`: one a tick when the core sleeps in it, far more if it
// spun.
volatile uint32_t g_ui32Wakes;
}

// SysTick's handler, by its name in startup/handlers.h.
void SysTickHandler(void)
{
    g_ui32Ticks = g_ui32Ticks + 1;
}

namespace {
constexpr uint32_t kTicksPerSecond = 1000;

void PutSecond(uint32_t ui32Second)
{
    char pcText[12];
    char *pcAt = pcText + sizeof(pcText);
    *--pcAt = '\0';
    *--pcAt = '\n';
    *--pcAt = '\r';
    do
    {
        *--pcAt = static_cast<char>('0' + ui32Second % 10);
        ui32Second /= 10;
    } while (ui32Second != 0);
    PutUart0(pcAt);
}
}  // namespace

extern "C" {
int main(void)
{
    StartUart0(115200u, UART_CONFIG_WLEN_8 | UART_CONFIG_STOP_ONE | UART_CONFIG_PAR_NONE);

    // Reload + 1 cycles of the 16 MHz system clock a tick.
    HwRegWrite(NVIC_BASE + NVIC_O_ST_LOAD, kResetClockHz / kTicksPerSecond - 1);
    HwRegWrite(NVIC_BASE + NVIC_O_ST_VAL, 0);
    HwRegWrite(NVIC_BASE + NVIC_O_ST_CTRL, NVIC_ST_CTRL_ENABLE | NVIC_ST_CTRL_TICKINT | NVIC_ST_CTRL_CLKSOURCE);

    uint32_t ui32Second = 0;
    for (;;)
    {
        __asm volatile("wfi");
        g_ui32Wakes = g_ui32Wakes + 1;
        if (g_ui32Ticks >= (ui32Second + 1) * kTicksPerSecond)
        {
            PutSecond(++ui32Second);
        }
    }
}
}
