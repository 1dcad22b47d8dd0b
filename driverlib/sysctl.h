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
#define SYSCTL_PERIPH_WDOG0  0xF0000000u
#define SYSCTL_PERIPH_WDOG1  0xF0000001u
#define SYSCTL_PERIPH_TIMER0 0xF0000400u
#define SYSCTL_PERIPH_TIMER1 0xF0000401u
#define SYSCTL_PERIPH_TIMER2 0xF0000402u
#define SYSCTL_PERIPH_TIMER3 0xF0000403u
#define SYSCTL_PERIPH_TIMER4 0xF0000404u
#define SYSCTL_PERIPH_TIMER5 0xF0000405u
#define SYSCTL_PERIPH_TIMER6 0xF0000406u
#define SYSCTL_PERIPH_TIMER7 0xF0000407u
#define SYSCTL_PERIPH_GPIOA 0xF0000800u
#define SYSCTL_PERIPH_GPIOF 0xF0000805u
#define SYSCTL_PERIPH_GPIOJ 0xF0000808u
#define SYSCTL_PERIPH_GPION 0xF000080Cu
#define SYSCTL_PERIPH_UART0 0xF0001800u
#define SYSCTL_PERIPH_UART1 0xF0001801u
#define SYSCTL_PERIPH_UART2 0xF0001802u
#define SYSCTL_PERIPH_UART3 0xF0001803u
#define SYSCTL_PERIPH_UART4 0xF0001804u
#define SYSCTL_PERIPH_UART5 0xF0001805u
#define SYSCTL_PERIPH_UART6 0xF0001806u
#define SYSCTL_PERIPH_UART7 0xF0001807u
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

// Reset causes (SysCtlResetCauseGet, SysCtlResetCauseClear): the RESC bits.
#define SYSCTL_CAUSE_EXT      0x00000001u // the reset pin
#define SYSCTL_CAUSE_POR      0x00000002u // power-on
#define SYSCTL_CAUSE_BOR      0x00000004u // brown-out
#define SYSCTL_CAUSE_WDOG0    0x00000008u // watchdog 0's second time-out
#define SYSCTL_CAUSE_SW       0x00000010u // a software reset request
#define SYSCTL_CAUSE_WDOG1    0x00000020u // watchdog 1's second time-out
#define SYSCTL_CAUSE_MOSCFAIL 0x00010000u // the main oscillator failed

uint32_t SysCtlClockFreqSet(uint32_t ui32Config, uint32_t ui32SysClock);
void SysCtlDelay(uint32_t ui32Count);
void SysCtlPeripheralEnable(uint32_t ui32Peripheral);
bool SysCtlPeripheralPresent(uint32_t ui32Peripheral);
uint32_t SysCtlResetCauseGet(void);
void SysCtlResetCauseClear(uint32_t ui32Causes);
// Resets the whole chip, as a reset pin does but with the software cause
// (AIRCR.SYSRESETREQ); does not return on the chip. The interrupt priority
// grouping is written back as it was, since the write carries it.
void SysCtlReset(void);

#ifdef __cplusplus
}
#endif

#endif // DRIVERLIB_SYSCTL_H
