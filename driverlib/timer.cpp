//*****************************************************************************
// timer.cpp - General-purpose timers: configuration, load, match, prescaler,
// enable, interrupts and the count.
//*****************************************************************************

#include "driverlib/timer.h"

#include "driverlib/hw/hw_timer.h"
#include "driverlib/hwreg.h"

// The configuration word's three fields.
static constexpr uint32_t TIMER_CONFIG_CFG_S  = 24u;
static constexpr uint32_t TIMER_CONFIG_MODE_M = TIMER_TNMR_TNMR_M | TIMER_TNMR_TNCDIR;
static constexpr uint32_t TIMER_CONFIG_B_S    = 8u;

static_assert(TIMER_CFG_SPLIT_PAIR >> TIMER_CONFIG_CFG_S == TIMER_CFG_16_BIT,
              "the split pair is CFG's 16-bit configuration");
static_assert(TIMER_CFG_PERIODIC_UP == (TIMER_TNMR_TNMR_PERIOD | TIMER_TNMR_TNCDIR) &&
                  TIMER_CFG_ONE_SHOT == TIMER_TNMR_TNMR_ONE_SHOT &&
                  TIMER_CFG_B_PERIODIC == TIMER_TNMR_TNMR_PERIOD << TIMER_CONFIG_B_S,
              "mode values are TnMR's mode and direction bits");
static_assert(TIMER_TIMA_TIMEOUT == TIMER_INT_TATO && TIMER_TIMA_MATCH == TIMER_INT_TAM &&
                  TIMER_TIMB_TIMEOUT == TIMER_INT_TBTO && TIMER_TIMB_MATCH == TIMER_INT_TBM,
              "interrupt flags are the register bits");
static_assert(TIMER_A & TIMER_CTL_TAEN && TIMER_B & TIMER_CTL_TBEN && (TIMER_A & TIMER_B) == 0,
              "timer selectors cover their half of CTL");
static_assert(TIMER_UP_LOAD_TIMEOUT == TIMER_TNMR_TNILD, "update modes are TnILD");
static_assert(TIMER_CLOCK_PIOSC == TIMER_CC_ALTCLK, "clock sources are CC.ALTCLK");

//*****************************************************************************
// Each call below applies to timer A's register, timer B's, or both, one word
// apart (TIMER_O_B_STRIDE).
//*****************************************************************************
static void TimerWriteEach(uint32_t ui32Base, uint32_t ui32Timer, uint32_t ui32OffsetA,
                           uint32_t ui32Value)
{
    if (ui32Timer & TIMER_A)
    {
        HwRegWrite(ui32Base + ui32OffsetA, ui32Value);
    }
    if (ui32Timer & TIMER_B)
    {
        HwRegWrite(ui32Base + ui32OffsetA + TIMER_O_B_STRIDE, ui32Value);
    }
}

static uint32_t TimerOffset(uint32_t ui32Timer, uint32_t ui32OffsetA)
{
    return ui32Timer == TIMER_B ? ui32OffsetA + TIMER_O_B_STRIDE : ui32OffsetA;
}

//*****************************************************************************
// Stops both timers of the pair and sets the pair's configuration and each
// timer's mode; the other mode bits (match interrupt, update mode) go back to
// 0. The timers stay stopped until TimerEnable.
//*****************************************************************************
void TimerConfigure(uint32_t ui32Base, uint32_t ui32Config)
{
    // The configuration may change only while both timers are off.
    HwRegClearBits(ui32Base + TIMER_O_CTL, TIMER_CTL_TAEN | TIMER_CTL_TBEN);
    HwRegWrite(ui32Base + TIMER_O_CFG, (ui32Config >> TIMER_CONFIG_CFG_S) & TIMER_CFG_M);
    HwRegWrite(ui32Base + TIMER_O_TAMR, ui32Config & TIMER_CONFIG_MODE_M);
    HwRegWrite(ui32Base + TIMER_O_TBMR, (ui32Config >> TIMER_CONFIG_B_S) & TIMER_CONFIG_MODE_M);
}

void TimerEnable(uint32_t ui32Base, uint32_t ui32Timer)
{
    HwRegSetBits(ui32Base + TIMER_O_CTL, ui32Timer & (TIMER_CTL_TAEN | TIMER_CTL_TBEN));
}

//*****************************************************************************
// Stops the timer; its count holds where it is.
//*****************************************************************************
void TimerDisable(uint32_t ui32Base, uint32_t ui32Timer)
{
    HwRegClearBits(ui32Base + TIMER_O_CTL, ui32Timer & (TIMER_CTL_TAEN | TIMER_CTL_TBEN));
}

//*****************************************************************************
// The clock of both timers of the pair: TIMER_CLOCK_SYSTEM or TIMER_CLOCK_PIOSC.
//*****************************************************************************
void TimerClockSourceSet(uint32_t ui32Base, uint32_t ui32Source)
{
    HwRegWrite(ui32Base + TIMER_O_CC, ui32Source & TIMER_CC_ALTCLK);
}

//*****************************************************************************
// The interval: a down-counting timer starts at ui32Value and times out at 0,
// a period of ui32Value + 1 counts; an up-counting one times out on reaching
// it. A 16-bit timer keeps the low 16 bits.
//*****************************************************************************
void TimerLoadSet(uint32_t ui32Base, uint32_t ui32Timer, uint32_t ui32Value)
{
    TimerWriteEach(ui32Base, ui32Timer, TIMER_O_TAILR, ui32Value);
}

uint32_t TimerLoadGet(uint32_t ui32Base, uint32_t ui32Timer)
{
    return HwRegRead(ui32Base + TimerOffset(ui32Timer, TIMER_O_TAILR));
}

void TimerMatchSet(uint32_t ui32Base, uint32_t ui32Timer, uint32_t ui32Value)
{
    TimerWriteEach(ui32Base, ui32Timer, TIMER_O_TAMATCHR, ui32Value);
}

//*****************************************************************************
// A 16-bit timer counts once every ui32Value + 1 clocks; a 32-bit timer has
// no prescaler.
//*****************************************************************************
void TimerPrescaleSet(uint32_t ui32Base, uint32_t ui32Timer, uint32_t ui32Value)
{
    TimerWriteEach(ui32Base, ui32Timer, TIMER_O_TAPR, ui32Value & TIMER_TNPR_M);
}

//*****************************************************************************
// TIMER_UP_LOAD_TIMEOUT: a new load value waits for the next time-out;
// TIMER_UP_LOAD_IMMEDIATE: a down-counting timer takes it at once.
//*****************************************************************************
void TimerUpdateMode(uint32_t ui32Base, uint32_t ui32Timer, uint32_t ui32Mode)
{
    static const uint32_t pui32Halves[] = {TIMER_A, TIMER_B};
    for (uint32_t ui32Half : pui32Halves)
    {
        if (ui32Timer & ui32Half)
        {
            const uint32_t ui32Reg = ui32Base + TimerOffset(ui32Half, TIMER_O_TAMR);
            HwRegWrite(ui32Reg, (HwRegRead(ui32Reg) & ~TIMER_TNMR_TNILD) | (ui32Mode & TIMER_TNMR_TNILD));
        }
    }
}

//*****************************************************************************
// The timer's count now (TnR).
//*****************************************************************************
uint32_t TimerValueGet(uint32_t ui32Base, uint32_t ui32Timer)
{
    return HwRegRead(ui32Base + TimerOffset(ui32Timer, TIMER_O_TAR));
}

//*****************************************************************************
// A match interrupt needs the mode register's TnMIE as well as its mask bit:
// enabling one sets both, disabling it clears both.
//*****************************************************************************
static void TimerMatchEnableSet(uint32_t ui32Base, uint32_t ui32IntFlags, bool bEnable)
{
    const struct
    {
        uint32_t ui32Flag;
        uint32_t ui32Mode;
    } psMatch[] = {{TIMER_TIMA_MATCH, TIMER_O_TAMR}, {TIMER_TIMB_MATCH, TIMER_O_TBMR}};
    for (const auto &sMatch : psMatch)
    {
        if (ui32IntFlags & sMatch.ui32Flag)
        {
            if (bEnable)
            {
                HwRegSetBits(ui32Base + sMatch.ui32Mode, TIMER_TNMR_TNMIE);
            }
            else
            {
                HwRegClearBits(ui32Base + sMatch.ui32Mode, TIMER_TNMR_TNMIE);
            }
        }
    }
}

void TimerIntEnable(uint32_t ui32Base, uint32_t ui32IntFlags)
{
    TimerMatchEnableSet(ui32Base, ui32IntFlags, true);
    HwRegSetBits(ui32Base + TIMER_O_IMR, ui32IntFlags);
}

void TimerIntDisable(uint32_t ui32Base, uint32_t ui32IntFlags)
{
    HwRegClearBits(ui32Base + TIMER_O_IMR, ui32IntFlags);
    TimerMatchEnableSet(ui32Base, ui32IntFlags, false);
}

uint32_t TimerIntStatus(uint32_t ui32Base, bool bMasked)
{
    return HwRegRead(ui32Base + (bMasked ? TIMER_O_MIS : TIMER_O_RIS));
}

void TimerIntClear(uint32_t ui32Base, uint32_t ui32IntFlags)
{
    HwRegWrite(ui32Base + TIMER_O_ICR, ui32IntFlags);
}
