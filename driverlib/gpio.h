//*****************************************************************************
// gpio.h - GPIO pin routing and pad set-up.
//*****************************************************************************

#ifndef DRIVERLIB_GPIO_H
#define DRIVERLIB_GPIO_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GPIO_PIN_0 0x01u
#define GPIO_PIN_1 0x02u
#define GPIO_PIN_2 0x04u
#define GPIO_PIN_3 0x08u
#define GPIO_PIN_4 0x10u
#define GPIO_PIN_5 0x20u
#define GPIO_PIN_6 0x40u
#define GPIO_PIN_7 0x80u

// Pin functions for GPIOPinConfigure: bits 23:16 the port (0 = A .. 14 = Q),
// bits 15:8 the bit position of the pin's field in PCTL, bits 3:0 the function.
#define GPIO_PA0_U0RX   0x00000001u
#define GPIO_PA1_U0TX   0x00000401u
#define GPIO_PA2_U4RX   0x00000801u
#define GPIO_PA3_U4TX   0x00000C01u
#define GPIO_PA4_U3RX   0x00001001u
#define GPIO_PA5_U3TX   0x00001401u
#define GPIO_PA6_U2RX   0x00001801u
#define GPIO_PA7_U2TX   0x00001C01u
#define GPIO_PB0_U1RX   0x00010001u
#define GPIO_PB1_U1TX   0x00010401u
#define GPIO_PC4_U7RX   0x00021001u
#define GPIO_PC5_U7TX   0x00021401u
#define GPIO_PC6_U5RX   0x00021801u
#define GPIO_PC7_U5TX   0x00021C01u
#define GPIO_PP0_U6RX   0x000D0001u
#define GPIO_PP1_U6TX   0x000D0401u
#define GPIO_PF2_M0PWM2 0x00050806u
#define GPIO_PF3_M0PWM3 0x00050C06u

// Drive strengths and pad types for GPIOPadConfigSet.
#define GPIO_STRENGTH_2MA 0x1u
#define GPIO_STRENGTH_4MA 0x2u
#define GPIO_STRENGTH_8MA 0x4u
#define GPIO_PIN_TYPE_STD     0x0u // push-pull, no pull resistor
#define GPIO_PIN_TYPE_STD_WPU 0x1u // push-pull, weak pull-up
#define GPIO_PIN_TYPE_STD_WPD 0x2u // push-pull, weak pull-down
#define GPIO_PIN_TYPE_OD      0x4u // open drain

// Interrupt types for GPIOIntTypeSet: bit 0 both edges (IBE), bit 1 level
// sense (IS), bit 2 rising edge or high level (IEV).
#define GPIO_FALLING_EDGE 0x0u
#define GPIO_BOTH_EDGES   0x1u
#define GPIO_LOW_LEVEL    0x2u
#define GPIO_RISING_EDGE  0x4u
#define GPIO_HIGH_LEVEL   0x6u

void GPIOPinConfigure(uint32_t ui32PinConfig);
void GPIOPinTypeUART(uint32_t ui32Port, uint8_t ui8Pins);
void GPIOPinTypePWM(uint32_t ui32Port, uint8_t ui8Pins);

// Plain GPIO: the pins as outputs (2 mA, push-pull) or inputs, digital.
void GPIOPinTypeGPIOOutput(uint32_t ui32Port, uint8_t ui8Pins);
void GPIOPinTypeGPIOInput(uint32_t ui32Port, uint8_t ui8Pins);
// Writes ui8Val's bits of the pins ui8Pins alone (DATA's address mask).
void GPIOPinWrite(uint32_t ui32Port, uint8_t ui8Pins, uint8_t ui8Val);
// The pins' levels (an output's the value last written), the other bits 0.
int32_t GPIOPinRead(uint32_t ui32Port, uint8_t ui8Pins);
// Drive strength and pad type (GPIO_STRENGTH_*, GPIO_PIN_TYPE_*).
void GPIOPadConfigSet(uint32_t ui32Port, uint8_t ui8Pins, uint32_t ui32Strength, uint32_t ui32PinType);

// The pins' interrupts: type (GPIO_FALLING_EDGE ...), enable, disable,
// clear (edge-latched ones) and status (raw, or masked if bMasked).
void GPIOIntTypeSet(uint32_t ui32Port, uint8_t ui8Pins, uint32_t ui32IntType);
void GPIOIntEnable(uint32_t ui32Port, uint32_t ui32IntFlags);
void GPIOIntDisable(uint32_t ui32Port, uint32_t ui32IntFlags);
void GPIOIntClear(uint32_t ui32Port, uint32_t ui32IntFlags);
uint32_t GPIOIntStatus(uint32_t ui32Port, bool bMasked);

#ifdef __cplusplus
}
#endif

#endif // DRIVERLIB_GPIO_H
