//*****************************************************************************
// uart0_pins.h - For the test images: UART0 on PA0/PA1 from the 16 MHz clock
// the chip starts on, with the line settings the image asks for.
//*****************************************************************************

#ifndef TESTS_IMAGES_UART0_PINS_H
#define TESTS_IMAGES_UART0_PINS_H

#include <stdint.h>

#include "driverlib/gpio.h"
#include "driverlib/hw/hw_memmap.h"
#include "driverlib/sysctl.h"
#include "driverlib/uart.h"

// The clock the chip runs from out of reset.
static const uint32_t kResetClockHz = 16000000u;

static inline void StartUart0(uint32_t ui32Baud, uint32_t ui32LineControl)
{
    SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOA);
    SysCtlPeripheralEnable(SYSCTL_PERIPH_UART0);
    GPIOPinConfigure(GPIO_PA0_U0RX);
    GPIOPinConfigure(GPIO_PA1_U0TX);
    GPIOPinTypeUART(GPIO_PORTA_AHB_BASE, GPIO_PIN_0 | GPIO_PIN_1);
    UARTConfigSetExpClk(UART0_BASE, kResetClockHz, ui32Baud, ui32LineControl);
    UARTEnable(UART0_BASE);
}

static inline void PutUart0(const char *pcText)
{
    for (; *pcText != '\0'; ++pcText)
    {
        while (!UARTCharPutNonBlocking(UART0_BASE, static_cast<unsigned char>(*pcText)))
        {
        }
    }
}

#endif // TESTS_IMAGES_UART0_PINS_H
