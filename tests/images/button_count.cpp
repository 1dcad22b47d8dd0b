//*****************************************************************************
// button_count.cpp - A test image that counts presses of SW1 (PJ0, active
// low, with the pin's pull-up) from a falling-edge interrupt of port J. Each
// press toggles LED D2 (PN0) and says "press N" on UART0; g_ui32Presses
// holds the count. It says "buttons" first; main sleeps in `wfi`.
//*****************************************************************************

#include <stdint.h>

#include "driverlib/gpio.h"
#include "driverlib/hw/hw_ints.h"
#include "driverlib/hw/hw_memmap.h"
#include "driverlib/interrupt.h"
#include "driverlib/sysctl.h"
#include "tests/images/uart0_pins.h"

extern "C" {
volatile uint32_t g_ui32Presses;
}

namespace {
constexpr uint32_t kPortJ = GPIO_PORTA_AHB_BASE + 8u * GPIO_PORT_STRIDE;
constexpr uint32_t kPortN = GPIO_PORTA_AHB_BASE + 12u * GPIO_PORT_STRIDE;
constexpr uint8_t kSw1 = GPIO_PIN_0; // PJ0
constexpr uint8_t kLedD2 = GPIO_PIN_0; // PN0

void PortJHandler(void)
{
    // Clear first: a press during the handler latches again.
    GPIOIntClear(kPortJ, kSw1);
    g_ui32Presses = g_ui32Presses + 1u;
    GPIOPinWrite(kPortN, kLedD2, static_cast<uint8_t>(GPIOPinRead(kPortN, kLedD2) ^ kLedD2));
    char acLine[] = "press 0\r\n";
    acLine[6] = static_cast<char>('0' + g_ui32Presses % 10u);
    PutUart0(acLine);
}
} // namespace

extern "C" {
int main(void)
{
    StartUart0(115200u, UART_CONFIG_WLEN_8 | UART_CONFIG_STOP_ONE | UART_CONFIG_PAR_NONE);
    PutUart0("buttons\r\n");

    SysCtlPeripheralEnable(SYSCTL_PERIPH_GPION);
    GPIOPinTypeGPIOOutput(kPortN, kLedD2);
    GPIOPinWrite(kPortN, kLedD2, 0);

    // SW1 leaves the pin floating when released: the pull-up reads 1.
    SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOJ);
    GPIOPinTypeGPIOInput(kPortJ, kSw1);
    GPIOPadConfigSet(kPortJ, kSw1, GPIO_STRENGTH_2MA, GPIO_PIN_TYPE_STD_WPU);
    GPIOIntTypeSet(kPortJ, kSw1, GPIO_FALLING_EDGE);
    GPIOIntClear(kPortJ, kSw1);
    IntRegister(INT_GPIOJ, &PortJHandler);
    GPIOIntEnable(kPortJ, kSw1);
    IntEnable(INT_GPIOJ);

    for (;;)
    {
        __asm volatile("wfi");
    }
}
}
