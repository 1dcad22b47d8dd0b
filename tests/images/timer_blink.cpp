//*****************************************************************************
// timer_blink.cpp - A test image that blinks LED D1 (PN1) from a 1 kHz
// periodic timer: TIMER0A counts down from 16000 - 1 at the 16 MHz clock the
// chip starts on, its time-out handler counts milliseconds and toggles PN1
// every 500 of them; main sleeps in `wfi`. It says "blink" on UART0 first.
// PN1 is driven through its GPIO DATA register directly.
//*****************************************************************************

#include <stdint.h>

#include "driverlib/hw/hw_gpio.h"
#include "driverlib/hw/hw_ints.h"
#include "driverlib/hw/hw_memmap.h"
#include "driverlib/hwreg.h"
#include "driverlib/interrupt.h"
#include "driverlib/sysctl.h"
#include "driverlib/timer.h"
#include "tests/images/uart0_pins.h"

namespace {
constexpr uint32_t kPortN = GPIO_PORTA_AHB_BASE + 12u * GPIO_PORT_STRIDE;
constexpr uint32_t kPeriphGpioN = 0xF000080Cu;  // GPIO port N's clock gate
constexpr uint32_t kLedD1 = 1u << 1;            // PN1
constexpr uint32_t kTicksPerSecond = 1000u;
constexpr uint32_t kTicksPerToggle = 500u;

volatile uint32_t g_ui32Ticks;

void Timer0AHandler(void)
{
    TimerIntClear(TIMER0_BASE, TIMER_TIMA_TIMEOUT);
    g_ui32Ticks = g_ui32Ticks + 1u;
    if (g_ui32Ticks == kTicksPerToggle)
    {
        g_ui32Ticks = 0;
        // DATA's address bits 9:2 select the bits a write touches: only PN1.
        const uint32_t ui32Data = kPortN + GPIO_O_DATA + (kLedD1 << 2);
        HwRegWrite(ui32Data, HwRegRead(ui32Data) ^ kLedD1);
    }
}
}  // namespace

extern "C" {
int main(void)
{
    StartUart0(115200u, UART_CONFIG_WLEN_8 | UART_CONFIG_STOP_ONE | UART_CONFIG_PAR_NONE);
    PutUart0("blink\r\n");

    // PN1 as a digital output, low: D1 off.
    SysCtlPeripheralEnable(kPeriphGpioN);
    HwRegSetBits(kPortN + GPIO_O_DIR, kLedD1);
    HwRegSetBits(kPortN + GPIO_O_DEN, kLedD1);

    IntRegister(INT_TIMER0A, &Timer0AHandler);
    SysCtlPeripheralEnable(SYSCTL_PERIPH_TIMER0);
    TimerConfigure(TIMER0_BASE, TIMER_CFG_PERIODIC);
    TimerLoadSet(TIMER0_BASE, TIMER_A, kResetClockHz / kTicksPerSecond - 1u);
    TimerIntEnable(TIMER0_BASE, TIMER_TIMA_TIMEOUT);
    IntEnable(INT_TIMER0A);
    TimerEnable(TIMER0_BASE, TIMER_A);

    for (;;)
    {
        __asm volatile("wfi");
    }
}
}
