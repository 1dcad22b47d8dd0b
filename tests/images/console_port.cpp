//*****************************************************************************
// console_port.cpp - A test image with a console on UART CONSOLE_PORT (1 or
// 3; built once for each) instead of UART0, at 115200 baud from the 16 MHz
// clock the chip starts on: it says "console on UARTn", then answers every
// line typed at it with "got: LINE".
//
// Port 1 is the console module's own (it drives ports 0 to 2). UART3 is
// beyond the console's port table, so there the image drives the UART
// itself, polled: each typed byte echoed, a carriage return ending the line.
//*****************************************************************************

#include <stdint.h>

#include "driverlib/gpio.h"
#include "driverlib/hw/hw_ints.h"
#include "driverlib/hw/hw_memmap.h"
#include "driverlib/interrupt.h"
#include "driverlib/sysctl.h"
#include "driverlib/uart.h"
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

void ConsoleStart(void)
{
    // The console's handler serves this UART's interrupt.
    IntRegister(kVector, &UARTStdioIntHandler);
    UARTStdioConfig(CONSOLE_PORT, 115200, kResetClockHz);
}

void ConsolePuts(const char *pcText) { UARTprintf("%s", pcText); }

void ConsoleGets(char *pcLine, uint32_t ui32Size) { UARTgets(pcLine, ui32Size); }
#elif CONSOLE_PORT == 3
// UART3 on PA4 (receive) and PA5 (transmit).
constexpr uint32_t kPinPeriph = SYSCTL_PERIPH_GPIOA;
constexpr uint32_t kPort = GPIO_PORTA_AHB_BASE;
constexpr uint32_t kRx = GPIO_PA4_U3RX, kTx = GPIO_PA5_U3TX;
constexpr uint8_t kPins = GPIO_PIN_4 | GPIO_PIN_5;

void ConsoleStart(void)
{
    SysCtlPeripheralEnable(SYSCTL_PERIPH_UART3);
    UARTConfigSetExpClk(UART3_BASE, kResetClockHz, 115200,
                        UART_CONFIG_WLEN_8 | UART_CONFIG_STOP_ONE | UART_CONFIG_PAR_NONE);
    UARTEnable(UART3_BASE);
}

void ConsolePutc(char c)
{
    while(!UARTCharPutNonBlocking(UART3_BASE, static_cast<unsigned char>(c)))
    {
    }
}

// Each line feed goes out as carriage return and line feed, as the console
// module sends it.
void ConsolePuts(const char *pcText)
{
    for(; *pcText; ++pcText)
    {
        if(*pcText == '\n')
        {
            ConsolePutc('\r');
        }
        ConsolePutc(*pcText);
    }
}

void ConsoleGets(char *pcLine, uint32_t ui32Size)
{
    uint32_t ui32Count = 0;
    for(;;)
    {
        int32_t i32Char = UARTCharGetNonBlocking(UART3_BASE);
        if(i32Char < 0)
        {
            continue;
        }
        if(i32Char == '\r' || i32Char == '\n')
        {
            ConsolePuts("\n");
            break;
        }
        if(ui32Count + 1 < ui32Size)
        {
            pcLine[ui32Count++] = static_cast<char>(i32Char);
            ConsolePutc(static_cast<char>(i32Char));
        }
    }
    pcLine[ui32Count] = 0;
}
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
    ConsoleStart();
    ConsolePuts(CONSOLE_PORT == 1 ? "console on UART1\n" : "console on UART3\n");

    char pcLine[64];
    for (;;)
    {
        ConsoleGets(pcLine, sizeof(pcLine));
        ConsolePuts("got: ");
        ConsolePuts(pcLine);
        ConsolePuts("\n");
    }
}
}
