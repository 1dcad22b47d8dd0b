//*****************************************************************************
// sysctl.h - System control: clock tree, delays and peripheral clock gating.
//*****************************************************************************

#ifndef DRIVERLIB_SYSCTL_H
#define DRIVERLIB_SYSCTL_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Peripheral identifiers: 0xF000rrbb, rr the register offset of the
// peripheral's group within the present/clock-gating/ready registers, bb its
// bit there.
#define SYSCTL_PERIPH_GPIOA 0xF0000800u
#define SYSCTL_PERIPH_GPIOF 0xF0000805u
#define SYSCTL_PERIPH_UART0 0xF0001800u
#define SYSCTL_PERIPH_UART1 0xF0001801u
#define SYSCTL_PERIPH_UART2 0xF0001802u
#define SYSCTL_PERIPH_PWM0  0xF0004000u

// SysCtlClockFreqSet configuration word; see sysctl.cpp for the encoding.
#define SYSCTL_XTAL_25MHZ  0x00000680u
#define SYSCTL_OSC_MAIN    0x00000000u
#define SYSCTL_USE_PLL     0x00000000u
#define SYSCTL_CFG_VCO_480 0xF1000000u

uint32_t SysCtlClockFreqSet(uint32_t ui32Config, uint32_t ui32SysClock);
void SysCtlDelay(uint32_t ui32Count);
void SysCtlPeripheralEnable(uint32_t ui32Peripheral);
bool SysCtlPeripheralPresent(uint32_t ui32Peripheral);

#ifdef __cplusplus
}
#endif

#endif // DRIVERLIB_SYSCTL_H
