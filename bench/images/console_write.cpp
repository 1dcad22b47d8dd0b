//*****************************************************************************
// console_write.cpp - One UARTwrite of a long text into the empty transmit
// ring, for the console's cost per byte (the bench reads it from the
// simulator's profile). At the reset clock the line takes the first bytes
// while the rest are queued, as in any long write.
//*****************************************************************************
#include <stdint.h>

#include "bench/images/bench_done.h"
#include "driverlib/gpio.h"
#include "driverlib/hw/hw_memmap.h"
#include "driverlib/sysctl.h"
#include "driverlib/uart.h"
#include "utils/uartstdio.h"

namespace {
constexpr uint32_t kPiosc = 16000000;
// Well inside the ring's 1,023 bytes: the write never waits for room.
constexpr uint32_t kTextBytes = 768;

char g_pcText[kTextBytes];
}  // namespace

extern "C" int main(void)
{
    SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOA);
    GPIOPinConfigure(GPIO_PA0_U0RX);
    GPIOPinConfigure(GPIO_PA1_U0TX);
    SysCtlPeripheralEnable(SYSCTL_PERIPH_UART0);
    UARTClockSourceSet(UART0_BASE, UART_CLOCK_SYSTEM);
    GPIOPinTypeUART(GPIO_PORTA_AHB_BASE, GPIO_PIN_0 | GPIO_PIN_1);
    UARTStdioConfig(0, 115200, kPiosc);

    for(uint32_t ui32I = 0; ui32I < kTextBytes; ui32I++)
    {
        g_pcText[ui32I] = static_cast<char>('A' + ui32I % 26);
    }
    g_ui32BenchResult = static_cast<uint32_t>(UARTwrite(g_pcText, kTextBytes));
    BenchDone();
}
