//*****************************************************************************
// console_port.cpp - A test image with the console on UART CONSOLE_PORT (1
// or 3; built once for each) instead of UART0, at 115200 baud from the 16 MHz
// clock the chip starts on: it says "console on UARTn", then answers every
// line typed at it with "got: LINE".
//*****************************************************************************

#include <stdint.h>

#include "driverlib/gpio.h"
#include "driverlib/hw/hw_ints.h"
#include "driverlib/hw/hw_memmap.h"
#include "driverlib/sysctl.h"
#include "driverlib/interrupt.h"
#include "tests/images/uart0_pins.h"
#include "utils/uartstdio.h"

namespace {
#if CONSOLE_PORT == 1
// UART1 on PB0 (receive) and PB1 (transmit).
constexpr uint32_t kPinPeriph = 0xF0000801u;  // GPIO port B's clock gate
constexpr uint32_t kPort = GPIO_PORTA_AHB_BASE + 1u * GPIO_PORT_STRIDE;
constexpr uint32_t kRx = GPIO_PB0_U1RX, kTx = GPIO_PB1_U1TX;
constexpr uint8_t kPins = GPIO_PIN_0 | GPIO_PIN_1;
constexpr uint32_t kVector = INT_UART1;
#elif CONSOLE_PORT == 3
// UART3 on PA4 (receive) and PA5 (transmit).
constexpr uint32_t kPinPeriph = SYSCTL_PERIPH_GPIOA;
constexpr uint32_t kPort = GPIO_PORTA_AHB_BASE;
constexpr uint32_t kRx = GPIO_PA4_U3RX, kTx = GPIO_PA5_U3TX;
constexpr uint8_t kPins = GPIO_PIN_4 | GPIO_PIN_5;
constexpr uint32_t kVector = INT_UART3;
#else
#error "CONSOLE_PORT is 1 or 3"
#endif
}  // namespace

extern "C" {
int main(void)
{
    SysCtlPeripheralEnable(kPinPeriph);
    GPIOPinConfigure(kRx);
    GPIOPinConfigure(kTx);
    GPIOPinTypeUART(kPort, kPins);
    // The console's handler serves this UART's interrupt.
    IntRegister(kVector, &UARTStdioIntHandler);
    UARTStdioConfig(CONSOLE_PORT, 115200, kResetClockHz);
    UARTprintf("console on UART%d\n", CONSOLE_PORT);

    char pcLine[64];
    for (;;)
    {
        UARTgets(pcLine, sizeof(pcLine));
        UARTprintf("got: %s\n", pcLine);
    }
}
}
