//*****************************************************************************
// gpio.h - GPIO pin routing and pad set-up.
//*****************************************************************************

#ifndef DRIVERLIB_GPIO_H
#define DRIVERLIB_GPIO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GPIO_PIN_0 0x01u
#define GPIO_PIN_1 0x02u
#define GPIO_PIN_2 0x04u
#define GPIO_PIN_3 0x08u

// Pin functions for GPIOPinConfigure: bits 23:16 the port (0 = A .. 14 = Q),
// bits 15:8 the bit position of the pin's field in PCTL, bits 3:0 the function.
#define GPIO_PA0_U0RX   0x00000001u
#define GPIO_PA1_U0TX   0x00000401u
#define GPIO_PF2_M0PWM2 0x00050806u
#define GPIO_PF3_M0PWM3 0x00050C06u

void GPIOPinConfigure(uint32_t ui32PinConfig);
void GPIOPinTypeUART(uint32_t ui32Port, uint8_t ui8Pins);
void GPIOPinTypePWM(uint32_t ui32Port, uint8_t ui8Pins);

#ifdef __cplusplus
}
#endif

#endif // DRIVERLIB_GPIO_H
