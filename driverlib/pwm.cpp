//*****************************************************************************
// pwm.cpp - PWM module: clock, generators, dead band and outputs.
//*****************************************************************************

#include "driverlib/pwm.h"

#include "driverlib/hw/hw_pwm.h"
#include "driverlib/hwreg.h"

static_assert(PWM_GEN_1 == PWM_O_GEN_BLOCK0 + PWM_GEN_BLOCK_SIZE &&
                  PWM_GEN_3 == PWM_O_GEN_BLOCK0 + (PWM_NUM_GENS - 1u) * PWM_GEN_BLOCK_SIZE,
              "generator ids are the offsets of their blocks");
static_assert((PWM_OUT_2 & ~PWM_OUT_NUM_M) == PWM_GEN_1 && (PWM_OUT_2 & PWM_OUT_NUM_M) == 2 &&
                  PWM_OUT_2_BIT == 1u << 2 && PWM_OUT_3_BIT == 1u << 3,
              "output ids are generator block + output number");
static_assert(PWM_SYSCLK_DIV_2 == PWM_CC_USEPWM && PWM_GEN_MODE_UP_DOWN == PWM_X_CTL_MODE,
              "configuration words are the register bits");

// Signal actions: in up/down mode high on the comparator going up and low on
// it going down, a pulse centred on the counter's peak; in count-down mode
// high from the reload and low at the comparator.
static constexpr uint32_t PWM_GENA_UP_DOWN = (PWM_X_GEN_ACT_HIGH << PWM_X_GEN_ACTCMPAU_S) |
                                             (PWM_X_GEN_ACT_LOW << PWM_X_GEN_ACTCMPAD_S);
static constexpr uint32_t PWM_GENB_UP_DOWN = (PWM_X_GEN_ACT_HIGH << PWM_X_GEN_ACTCMPBU_S) |
                                             (PWM_X_GEN_ACT_LOW << PWM_X_GEN_ACTCMPBD_S);
static constexpr uint32_t PWM_GENA_DOWN = (PWM_X_GEN_ACT_HIGH << PWM_X_GEN_ACTLOAD_S) |
                                          (PWM_X_GEN_ACT_LOW << PWM_X_GEN_ACTCMPAD_S);
static constexpr uint32_t PWM_GENB_DOWN = (PWM_X_GEN_ACT_HIGH << PWM_X_GEN_ACTLOAD_S) |
                                          (PWM_X_GEN_ACT_LOW << PWM_X_GEN_ACTCMPBD_S);
static_assert(PWM_GENA_UP_DOWN == 0xB0u && PWM_GENB_UP_DOWN == 0xB00u,
              "up/down actions of signals A and B");

static bool PWMGenUpDown(uint32_t ui32Base, uint32_t ui32Gen)
{
    return (HwRegRead(ui32Base + ui32Gen + PWM_O_X_CTL) & PWM_X_CTL_MODE) != 0;
}

void PWMClockSet(uint32_t ui32Base, uint32_t ui32Config)
{
    const uint32_t ui32Mask = PWM_CC_USEPWM | PWM_CC_PWMDIV_M;
    HwRegWrite(ui32Base + PWM_O_CC,
               (HwRegRead(ui32Base + PWM_O_CC) & ~ui32Mask) | (ui32Config & ui32Mask));
}

void PWMIntDisable(uint32_t ui32Base, uint32_t ui32GenFault)
{
    HwRegClearBits(ui32Base + PWM_O_INTEN, ui32GenFault);
}

void PWMGenEnable(uint32_t ui32Base, uint32_t ui32Gen)
{
    HwRegSetBits(ui32Base + ui32Gen + PWM_O_X_CTL, PWM_X_CTL_ENABLE);
}

//*****************************************************************************
// Sets the generator's mode and update bits (18:1 of its control register);
// the enable bit and the reserved bits keep their values, so a running
// generator can be reconfigured. Also sets the signal actions for the mode.
//*****************************************************************************
void PWMGenConfigure(uint32_t ui32Base, uint32_t ui32Gen, uint32_t ui32Config)
{
    const uint32_t ui32Ctl = ui32Base + ui32Gen + PWM_O_X_CTL;
    HwRegWrite(ui32Ctl, (HwRegRead(ui32Ctl) & ~PWM_X_CTL_CONFIG_M) |
                            (ui32Config & PWM_X_CTL_CONFIG_M));

    const bool bUpDown = (ui32Config & PWM_X_CTL_MODE) != 0;
    HwRegWrite(ui32Base + ui32Gen + PWM_O_X_GENA, bUpDown ? PWM_GENA_UP_DOWN : PWM_GENA_DOWN);
    HwRegWrite(ui32Base + ui32Gen + PWM_O_X_GENB, bUpDown ? PWM_GENB_UP_DOWN : PWM_GENB_DOWN);
}

//*****************************************************************************
// Period in PWM clocks: up/down counts 0..LOAD..0 (2 x LOAD), count-down
// LOAD..0 (LOAD + 1). The mode comes from the control register, so the
// generator is configured first.
//*****************************************************************************
void PWMGenPeriodSet(uint32_t ui32Base, uint32_t ui32Gen, uint32_t ui32Period)
{
    const uint32_t ui32Load = PWMGenUpDown(ui32Base, ui32Gen) ? ui32Period / 2u : ui32Period - 1u;
    HwRegWrite(ui32Base + ui32Gen + PWM_O_X_LOAD, ui32Load & PWM_X_COUNT_M);
}

uint32_t PWMGenPeriodGet(uint32_t ui32Base, uint32_t ui32Gen)
{
    const uint32_t ui32Load = HwRegRead(ui32Base + ui32Gen + PWM_O_X_LOAD) & PWM_X_COUNT_M;
    return PWMGenUpDown(ui32Base, ui32Gen) ? ui32Load * 2u : ui32Load + 1u;
}

//*****************************************************************************
// High time in PWM clocks: the comparator sits ui32Width (up/down: half of it
// on each side of the peak) below LOAD. Even outputs are signal A of their
// generator (comparator A), odd ones signal B.
//*****************************************************************************
void PWMPulseWidthSet(uint32_t ui32Base, uint32_t ui32PWMOut, uint32_t ui32Width)
{
    const uint32_t ui32Gen = ui32PWMOut & ~PWM_OUT_NUM_M;
    const uint32_t ui32Load = HwRegRead(ui32Base + ui32Gen + PWM_O_X_LOAD) & PWM_X_COUNT_M;
    const uint32_t ui32Cmp =
        ui32Load - (PWMGenUpDown(ui32Base, ui32Gen) ? ui32Width / 2u : ui32Width);
    const uint32_t ui32Reg = ((ui32PWMOut & 1u) == 0) ? PWM_O_X_CMPA : PWM_O_X_CMPB;
    HwRegWrite(ui32Base + ui32Gen + ui32Reg, ui32Cmp & PWM_X_COUNT_M);
}

//*****************************************************************************
// Delays in PWM clocks; the unit runs with the new delays from its enable on.
//*****************************************************************************
void PWMDeadBandEnable(uint32_t ui32Base, uint32_t ui32Gen, uint16_t ui16Rise, uint16_t ui16Fall)
{
    HwRegWrite(ui32Base + ui32Gen + PWM_O_X_DBRISE, ui16Rise & PWM_X_DB_DELAY_M);
    HwRegWrite(ui32Base + ui32Gen + PWM_O_X_DBFALL, ui16Fall & PWM_X_DB_DELAY_M);
    HwRegSetBits(ui32Base + ui32Gen + PWM_O_X_DBCTL, PWM_X_DBCTL_ENABLE);
}

//*****************************************************************************
// bEnable comes as a byte from callers that may pass any value; only 1 counts
// as true.
//*****************************************************************************
void PWMOutputState(uint32_t ui32Base, uint32_t ui32PWMOutBits, unsigned char bEnable)
{
    if (bEnable == 1)
    {
        HwRegSetBits(ui32Base + PWM_O_ENABLE, ui32PWMOutBits);
    }
    else
    {
        HwRegClearBits(ui32Base + PWM_O_ENABLE, ui32PWMOutBits);
    }
}
