//*****************************************************************************
// pwm.h - PWM module: clock, generators, dead band and outputs.
//*****************************************************************************

#ifndef DRIVERLIB_PWM_H
#define DRIVERLIB_PWM_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PWM_SYSCLK_DIV_2 0x00000100u

// Generator ids are the offsets of the generator blocks in the module.
#define PWM_GEN_0 0x00000040u
#define PWM_GEN_1 0x00000080u
#define PWM_GEN_2 0x000000C0u
#define PWM_GEN_3 0x00000100u

#define PWM_INT_GEN_0 0x00000001u
#define PWM_INT_GEN_1 0x00000002u
#define PWM_INT_GEN_2 0x00000004u
#define PWM_INT_GEN_3 0x00000008u

#define PWM_GEN_MODE_DOWN    0x00000000u
#define PWM_GEN_MODE_UP_DOWN 0x00000002u

// Output ids: generator block offset + output number within the module.
#define PWM_OUT_0 0x00000040u
#define PWM_OUT_1 0x00000041u
#define PWM_OUT_2 0x00000082u
#define PWM_OUT_3 0x00000083u
#define PWM_OUT_4 0x000000C4u
#define PWM_OUT_5 0x000000C5u
#define PWM_OUT_6 0x00000106u
#define PWM_OUT_7 0x00000107u

#define PWM_OUT_0_BIT 0x00000001u
#define PWM_OUT_1_BIT 0x00000002u
#define PWM_OUT_2_BIT 0x00000004u
#define PWM_OUT_3_BIT 0x00000008u
#define PWM_OUT_4_BIT 0x00000010u
#define PWM_OUT_5_BIT 0x00000020u
#define PWM_OUT_6_BIT 0x00000040u
#define PWM_OUT_7_BIT 0x00000080u

void PWMClockSet(uint32_t ui32Base, uint32_t ui32Config);
void PWMIntDisable(uint32_t ui32Base, uint32_t ui32GenFault);
void PWMGenEnable(uint32_t ui32Base, uint32_t ui32Gen);
void PWMGenConfigure(uint32_t ui32Base, uint32_t ui32Gen, uint32_t ui32Config);
void PWMGenPeriodSet(uint32_t ui32Base, uint32_t ui32Gen, uint32_t ui32Period);
uint32_t PWMGenPeriodGet(uint32_t ui32Base, uint32_t ui32Gen);
void PWMPulseWidthSet(uint32_t ui32Base, uint32_t ui32PWMOut, uint32_t ui32Width);
void PWMDeadBandEnable(uint32_t ui32Base, uint32_t ui32Gen, uint16_t ui16Rise,
                       uint16_t ui16Fall);
// bEnable is a boolean passed as a byte: exactly 1 enables, any other value disables.
void PWMOutputState(uint32_t ui32Base, uint32_t ui32PWMOutBits, unsigned char bEnable);

#ifdef __cplusplus
}
#endif

#endif // DRIVERLIB_PWM_H
