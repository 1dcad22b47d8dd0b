//*****************************************************************************
// console_race.cpp - A test image that keeps the console's two writers and
// its receive path busy at once, for the simulator's race hunting: each round
// reads a line with UARTgets (the handler echoes and edits it as it arrives),
// then writes a long text with UARTwrite while the next line's bytes arrive
// and are echoed from the handler. Main's output uses only capitals, digits
// and angle brackets, so that a test can tell it from the echo on the line.
//*****************************************************************************

#include <stdint.h>

#include "driverlib/gpio.h"
#include "driverlib/hw/hw_memmap.h"
#include "driverlib/sysctl.h"
#include "driverlib/uart.h"
#include "utils/uartstdio.h"

namespace {
constexpr uint32_t kPiosc = 16000000;  // the reset clock: long writes take long
constexpr uint32_t kRounds = 20;
constexpr uint32_t kTextBytes = 768;

char g_pcText[kTextBytes];
char g_pcLine[32];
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
        g_pcText[ui32I] = static_cast<char>(ui32I % 36 < 26 ? 'A' + ui32I % 36 : '0' + ui32I % 36 - 26);
    }
    UARTprintf("<START>");
    for(uint32_t ui32Round = 0; ui32Round < kRounds; ui32Round++)
    {
        int iLength = UARTgets(g_pcLine, sizeof(g_pcLine));
        UARTprintf("<%d>", iLength);
        UARTwrite(g_pcText, kTextBytes);
        UARTFlushTx(false);
    }
    UARTprintf("<END>");
    for(;;)
    {
    }
}
