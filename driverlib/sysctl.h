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

// Further values of the same fields.
#define SYSCTL_CFG_VCO_320 0xF0000000u
#define SYSCTL_OSC_INT     0x00000010u
#define SYSCTL_USE_OSC     0x00000800u
#define SYSCTL_XTAL_5MHZ   0x00000180u
#define SYSCTL_XTAL_8MHZ   0x00000240u
#define SYSCTL_XTAL_10MHZ  0x000002C0u
#define SYSCTL_XTAL_12MHZ  0x00000340u
#define SYSCTL_XTAL_15MHZ  0x00000400u
#define SYSCTL_XTAL_16MHZ  0x00000440u
#define SYSCTL_XTAL_20MHZ  0x00000540u
#define SYSCTL_XTAL_24MHZ  0x00000640u

uint32_t SysCtlClockFreqSet(uint32_t ui32Config, uint32_t ui32SysClock);
void SysCtlDelay(uint32_t ui32Count);
void SysCtlPeripheralEnable(uint32_t ui32Peripheral);
bool SysCtlPeripheralPresent(uint32_t ui32Peripheral);

#ifdef __cplusplus
}
#endif

#endif // DRIVERLIB_SYSCTL_H
