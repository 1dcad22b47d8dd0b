//*****************************************************************************
// sysctl.cpp - System control: the clock tree and peripheral clock gating.
//*****************************************************************************

#include "driverlib/sysctl.h"

#include "driverlib/cpu.h"
#include "driverlib/hw/hw_memmap.h"
#include "driverlib/hw/hw_nvic.h"
#include "driverlib/hw/hw_sysctl.h"
#include "driverlib/hwreg.h"

//*****************************************************************************
// The configuration word of SysCtlClockFreqSet.
//
//   31:24  VCO      PLL frequency: 0xF1 = 480 MHz (SYSCTL_CFG_VCO_480),
//                   0xF0 = 320 MHz (SYSCTL_CFG_VCO_320); without the PLL it
//                   may also be 0
//   23:12           reserved, 0
//   11     USE_OSC  0 = system clock from the PLL (SYSCTL_USE_PLL),
//                   1 = straight from the oscillator (SYSCTL_USE_OSC)
//   10:6   XTAL     crystal frequency in whole MHz plus one, 5 to 25 MHz
//                   (SYSCTL_XTAL_25MHZ = 26 << 6); only read for the main
//                   oscillator, and through the PLL it must be a multiple
//                   of 4 or 5 MHz
//   5:4    OSC      0 = main oscillator, the crystal (SYSCTL_OSC_MAIN),
//                   1 = internal 16 MHz oscillator (SYSCTL_OSC_INT)
//   3:0             reserved, 0
//
// The application's 0xF1000680 is a 25 MHz crystal on the main oscillator,
// through the PLL running at 480 MHz.
//*****************************************************************************
static constexpr uint32_t SYSCTL_CFG_VCO_M    = 0xFF000000u;
static constexpr uint32_t SYSCTL_CFG_USEOSC   = 0x00000800u;
static constexpr uint32_t SYSCTL_CFG_XTAL_S   = 6;
static constexpr uint32_t SYSCTL_CFG_XTAL_M   = 0x1Fu << SYSCTL_CFG_XTAL_S;
static constexpr uint32_t SYSCTL_CFG_OSC_M    = 0x00000030u;
static constexpr uint32_t SYSCTL_CFG_RESERVED_M = 0x00FFF00Fu;
static_assert((SYSCTL_CFG_VCO_M | SYSCTL_CFG_USEOSC | SYSCTL_CFG_XTAL_M | SYSCTL_CFG_OSC_M |
               SYSCTL_CFG_RESERVED_M) == 0xFFFFFFFFu &&
                  (SYSCTL_CFG_VCO_M + SYSCTL_CFG_USEOSC + SYSCTL_CFG_XTAL_M + SYSCTL_CFG_OSC_M +
                   SYSCTL_CFG_RESERVED_M) == 0xFFFFFFFFu,
              "the configuration fields cover the word once, without overlap");
static_assert((SYSCTL_CFG_VCO_480 & ~SYSCTL_CFG_VCO_M) == 0 &&
                  (SYSCTL_CFG_VCO_320 & ~SYSCTL_CFG_VCO_M) == 0 &&
                  SYSCTL_USE_OSC == SYSCTL_CFG_USEOSC &&
                  SYSCTL_USE_PLL == 0 && SYSCTL_OSC_MAIN == 0 && SYSCTL_OSC_INT == 0x10u &&
                  SYSCTL_XTAL_25MHZ == (25u + 1u) << SYSCTL_CFG_XTAL_S,
              "the public constants follow the layout above");

static constexpr uint32_t SYSCTL_MHZ = 1000000u;
// The crystals the main oscillator takes, as XTAL codes (MHz + 1).
static constexpr uint32_t SYSCTL_XTAL_CODE_MIN = 5u + 1u;
static constexpr uint32_t SYSCTL_XTAL_CODE_MAX = 25u + 1u;

// The oscillator range switch is for crystals of 10 MHz and more.
static constexpr uint32_t SYSCTL_OSCRNG_MIN = 10u * SYSCTL_MHZ;

// The PLL is fed a 5 MHz or a 4 MHz reference, so that MINT is a whole number
// for both VCO frequencies and the fractional multiplier stays 0.
static constexpr uint32_t SYSCTL_PLL_REF_5MHZ = 5u * SYSCTL_MHZ;
static constexpr uint32_t SYSCTL_PLL_REF_4MHZ = 4u * SYSCTL_MHZ;

// Polls of PLLSTAT.LOCK (and of the oscillator's power-up flag) before giving
// up: far more than the half millisecond the PLL needs at any clock.
static constexpr uint32_t SYSCTL_LOCK_POLLS = 32768u;

// Memory timing: the flash and EEPROM answer within one clock up to 16 MHz;
// above that they take one wait state per started 20 MHz beyond the first
// 20 MHz, at least one (5 at 120 MHz).
static constexpr uint32_t SYSCTL_MEM_NOWAIT_MAX = 16u * SYSCTL_MHZ;
static constexpr uint32_t SYSCTL_MEM_WAIT_STEP  = 20u * SYSCTL_MHZ;

//*****************************************************************************
// Divides and rounds up, without the overflow of (a + b - 1) / b.
//*****************************************************************************
static uint32_t SysCtlDivCeil(uint32_t ui32Num, uint32_t ui32Den)
{
    return (ui32Num / ui32Den) + ((ui32Num % ui32Den) != 0 ? 1u : 0u);
}

//*****************************************************************************
// MEMTIM0 for a system clock of ui32Freq Hz. The bank clock stays high for
// half of the (wait states + 1) cycle access, which is what the clock-high
// field counts in half cycles beyond the first; with no wait state the bank
// clock follows the system clock's edge instead. EEPROM and flash alike.
//*****************************************************************************
static uint32_t SysCtlMemTiming(uint32_t ui32Freq)
{
    if (ui32Freq <= SYSCTL_MEM_NOWAIT_MAX)
    {
        return SYSCTL_MEMTIM0_FBCE | SYSCTL_MEMTIM0_EBCE;
    }

    uint32_t ui32Wait = (ui32Freq - 1u) / SYSCTL_MEM_WAIT_STEP;
    if (ui32Wait == 0)
    {
        ui32Wait = 1;
    }

    return (ui32Wait << SYSCTL_MEMTIM0_FWS_S) | (ui32Wait << SYSCTL_MEMTIM0_FBCHT_S) |
           (ui32Wait << SYSCTL_MEMTIM0_EWS_S) | (ui32Wait << SYSCTL_MEMTIM0_EBCHT_S);
}

//*****************************************************************************
// Powers the main oscillator up for a crystal of ui32Xtal Hz: crystal present,
// not powered down, the range switch set for 10 MHz and more. Clock
// validation and its interrupt mask are left as they are.
//*****************************************************************************
static void SysCtlMainOscPowerUp(uint32_t ui32Xtal)
{
    uint32_t ui32Ctl = HwRegRead(SYSCTL_BASE + SYSCTL_O_MOSCCTL) &
                       ~(SYSCTL_MOSCCTL_OSCRNG | SYSCTL_MOSCCTL_PWRDN | SYSCTL_MOSCCTL_NOXTAL);
    if (ui32Xtal >= SYSCTL_OSCRNG_MIN)
    {
        ui32Ctl |= SYSCTL_MOSCCTL_OSCRNG;
    }
    HwRegWrite(SYSCTL_BASE + SYSCTL_O_MOSCCTL, ui32Ctl);
}

//*****************************************************************************
// Polls a status register until one of ui32Bits is set; false if that does
// not happen within SYSCTL_LOCK_POLLS reads.
//*****************************************************************************
static bool SysCtlPollSet(uint32_t ui32Reg, uint32_t ui32Bits)
{
    for (uint32_t ui32Poll = 0; ui32Poll < SYSCTL_LOCK_POLLS; ui32Poll++)
    {
        if ((HwRegRead(SYSCTL_BASE + ui32Reg) & ui32Bits) != 0)
        {
            return true;
        }
    }
    return false;
}

//*****************************************************************************
// System clock through the PLL fed from ui32Src (ui32InFreq Hz).
//*****************************************************************************
static uint32_t SysCtlClockFromPll(uint32_t ui32Config, uint32_t ui32SysClock, uint32_t ui32Src,
                                   uint32_t ui32InFreq)
{
    uint32_t ui32Vco;
    switch (ui32Config & SYSCTL_CFG_VCO_M)
    {
    case SYSCTL_CFG_VCO_480:
        ui32Vco = 480u * SYSCTL_MHZ;
        break;
    case SYSCTL_CFG_VCO_320:
        ui32Vco = 320u * SYSCTL_MHZ;
        break;
    default:
        return 0;
    }

    uint32_t ui32Ref;
    if ((ui32InFreq % SYSCTL_PLL_REF_5MHZ) == 0)
    {
        ui32Ref = SYSCTL_PLL_REF_5MHZ;
    }
    else if ((ui32InFreq % SYSCTL_PLL_REF_4MHZ) == 0)
    {
        ui32Ref = SYSCTL_PLL_REF_4MHZ;
    }
    else
    {
        return 0;
    }
    const uint32_t ui32N = ui32InFreq / ui32Ref - 1u;
    const uint32_t ui32Q = 0;
    const uint32_t ui32MInt = ui32Vco / ui32Ref;

    // The smallest divider that neither exceeds the request nor the chip's
    // top speed.
    uint32_t ui32Div = SysCtlDivCeil(ui32Vco, ui32SysClock);
    const uint32_t ui32DivMin = SysCtlDivCeil(ui32Vco, SYSCTL_SYSCLK_MAX);
    if (ui32Div < ui32DivMin)
    {
        ui32Div = ui32DivMin;
    }
    if (ui32Div > SYSCTL_SYSDIV_MAX)
    {
        return 0;
    }
    const uint32_t ui32Freq = ui32Vco / ui32Div;

    if (ui32Src == SYSCTL_CLKSRC_MOSC)
    {
        SysCtlMainOscPowerUp(ui32InFreq);
    }

    // Run from the oscillator path while the PLL is reprogrammed, so the
    // system clock never sees the PLL between two settings.
    const uint32_t ui32Cfg =
        (HwRegRead(SYSCTL_BASE + SYSCTL_O_RSCLKCFG) &
         ~(SYSCTL_RSCLKCFG_MEMTIMU | SYSCTL_RSCLKCFG_NEWFREQ | SYSCTL_RSCLKCFG_USEPLL |
           SYSCTL_RSCLKCFG_PLLSRC_M | SYSCTL_RSCLKCFG_PSYSDIV_M)) |
        (ui32Src << SYSCTL_RSCLKCFG_PLLSRC_S);
    HwRegWrite(SYSCTL_BASE + SYSCTL_O_RSCLKCFG, ui32Cfg);

    // The PLL must be powered with its new factors before NEWFREQ starts the lock.
    HwRegWrite(SYSCTL_BASE + SYSCTL_O_PLLFREQ1,
               (ui32Q << SYSCTL_PLLFREQ1_Q_S) | (ui32N << SYSCTL_PLLFREQ1_N_S));
    HwRegWrite(SYSCTL_BASE + SYSCTL_O_PLLFREQ0,
               SYSCTL_PLLFREQ0_PLLPWR | (ui32MInt << SYSCTL_PLLFREQ0_MINT_S));
    HwRegWrite(SYSCTL_BASE + SYSCTL_O_RSCLKCFG, ui32Cfg | SYSCTL_RSCLKCFG_NEWFREQ);

    if (!SysCtlPollSet(SYSCTL_O_PLLSTAT, SYSCTL_PLLSTAT_LOCK))
    {
        return 0;
    }

    // The new memory timing takes effect with the very write that switches
    // the clock (MEMTIMU), so the flash is never run too fast.
    HwRegWrite(SYSCTL_BASE + SYSCTL_O_MEMTIM0, SysCtlMemTiming(ui32Freq));
    HwRegWrite(SYSCTL_BASE + SYSCTL_O_RSCLKCFG,
               ui32Cfg | SYSCTL_RSCLKCFG_MEMTIMU | SYSCTL_RSCLKCFG_USEPLL |
                   ((ui32Div - 1u) << SYSCTL_RSCLKCFG_PSYSDIV_S));
    return ui32Freq;
}

//*****************************************************************************
// System clock straight from ui32Src (ui32OscFreq Hz), divided down.
//*****************************************************************************
static uint32_t SysCtlClockFromOsc(uint32_t ui32SysClock, uint32_t ui32Src, uint32_t ui32OscFreq)
{
    const uint32_t ui32Div = SysCtlDivCeil(ui32OscFreq, ui32SysClock);
    if (ui32Div > SYSCTL_SYSDIV_MAX)
    {
        return 0;
    }
    const uint32_t ui32Freq = ui32OscFreq / ui32Div;

    // Switching to an oscillator that is not running would stop the chip.
    if (ui32Src == SYSCTL_CLKSRC_MOSC)
    {
        SysCtlMainOscPowerUp(ui32OscFreq);
        if (!SysCtlPollSet(SYSCTL_O_RIS, SYSCTL_RIS_MOSCPUPRIS))
        {
            return 0;
        }
    }

    const uint32_t ui32Cfg = HwRegRead(SYSCTL_BASE + SYSCTL_O_RSCLKCFG) &
                             ~(SYSCTL_RSCLKCFG_MEMTIMU | SYSCTL_RSCLKCFG_NEWFREQ |
                               SYSCTL_RSCLKCFG_USEPLL | SYSCTL_RSCLKCFG_OSCSRC_M |
                               SYSCTL_RSCLKCFG_OSYSDIV_M);
    HwRegWrite(SYSCTL_BASE + SYSCTL_O_MEMTIM0, SysCtlMemTiming(ui32Freq));
    HwRegWrite(SYSCTL_BASE + SYSCTL_O_RSCLKCFG,
               ui32Cfg | SYSCTL_RSCLKCFG_MEMTIMU | (ui32Src << SYSCTL_RSCLKCFG_OSCSRC_S) |
                   ((ui32Div - 1u) << SYSCTL_RSCLKCFG_OSYSDIV_S));
    return ui32Freq;
}

//*****************************************************************************
// Sets the system clock as close to ui32SysClock Hz as the configuration
// allows without exceeding it; returns the frequency reached. Returns 0, with
// the clock not switched, for a configuration this chip cannot run or when the
// PLL (or the main oscillator) does not come up. A configuration is checked
// in full before any register is touched.
//*****************************************************************************
uint32_t SysCtlClockFreqSet(uint32_t ui32Config, uint32_t ui32SysClock)
{
    if ((ui32Config & SYSCTL_CFG_RESERVED_M) != 0 || ui32SysClock == 0)
    {
        return 0;
    }

    uint32_t ui32Src;
    uint32_t ui32OscFreq;
    switch (ui32Config & SYSCTL_CFG_OSC_M)
    {
    case SYSCTL_OSC_MAIN:
    {
        const uint32_t ui32Xtal = (ui32Config & SYSCTL_CFG_XTAL_M) >> SYSCTL_CFG_XTAL_S;
        if (ui32Xtal < SYSCTL_XTAL_CODE_MIN || ui32Xtal > SYSCTL_XTAL_CODE_MAX)
        {
            return 0;
        }
        ui32Src = SYSCTL_CLKSRC_MOSC;
        ui32OscFreq = (ui32Xtal - 1u) * SYSCTL_MHZ;
        break;
    }
    case SYSCTL_OSC_INT:
        ui32Src = SYSCTL_CLKSRC_PIOSC;
        ui32OscFreq = SYSCTL_PIOSC_FREQ;
        break;
    default:
        return 0;
    }

    if ((ui32Config & SYSCTL_CFG_USEOSC) != 0)
    {
        // The VCO field means nothing without the PLL, but it is not garbage either.
        const uint32_t ui32Vco = ui32Config & SYSCTL_CFG_VCO_M;
        if (ui32Vco != 0 && ui32Vco != SYSCTL_CFG_VCO_480 && ui32Vco != SYSCTL_CFG_VCO_320)
        {
            return 0;
        }
        return SysCtlClockFromOsc(ui32SysClock, ui32Src, ui32OscFreq);
    }
    return SysCtlClockFromPll(ui32Config, ui32SysClock, ui32Src, ui32OscFreq);
}

//*****************************************************************************
// Peripheral identifiers: 0xF000rrbb, the peripheral's register rr within
// each register group and its bit bb there.
//*****************************************************************************
static constexpr uint32_t SYSCTL_PERIPH_MARK_M = 0xFFFF0000u;
static constexpr uint32_t SYSCTL_PERIPH_MARK   = 0xF0000000u;
static constexpr uint32_t SYSCTL_PERIPH_REG_S  = 8;
static constexpr uint32_t SYSCTL_PERIPH_REG_M  = 0xFFu << SYSCTL_PERIPH_REG_S;
static constexpr uint32_t SYSCTL_PERIPH_BIT_M  = 0xFFu;
static_assert(SYSCTL_PERIPH_REG_M >> SYSCTL_PERIPH_REG_S < SYSCTL_PERIPH_GROUP_SIZE,
              "a register offset stays within its group");

// True for an identifier that names a whole register and a bit within it.
static bool SysCtlPeripheralValid(uint32_t ui32Peripheral)
{
    return (ui32Peripheral & SYSCTL_PERIPH_MARK_M) == SYSCTL_PERIPH_MARK &&
           (ui32Peripheral & (3u << SYSCTL_PERIPH_REG_S)) == 0 &&
           (ui32Peripheral & SYSCTL_PERIPH_BIT_M) < 32u;
}

static uint32_t SysCtlPeripheralReg(uint32_t ui32Group, uint32_t ui32Peripheral)
{
    return SYSCTL_BASE + ui32Group +
           ((ui32Peripheral & SYSCTL_PERIPH_REG_M) >> SYSCTL_PERIPH_REG_S);
}

static uint32_t SysCtlPeripheralBit(uint32_t ui32Peripheral)
{
    return 1u << (ui32Peripheral & SYSCTL_PERIPH_BIT_M);
}

//*****************************************************************************
// Gives the peripheral its run-mode clock and returns at once, without
// waiting for its ready flag.
//*****************************************************************************
void SysCtlPeripheralEnable(uint32_t ui32Peripheral)
{
    if (SysCtlPeripheralValid(ui32Peripheral))
    {
        HwRegSetBits(SysCtlPeripheralReg(SYSCTL_O_RCGC_GROUP, ui32Peripheral),
                     SysCtlPeripheralBit(ui32Peripheral));
    }
}

//*****************************************************************************
// True if the chip has the peripheral.
//*****************************************************************************
bool SysCtlPeripheralPresent(uint32_t ui32Peripheral)
{
    return SysCtlPeripheralValid(ui32Peripheral) &&
           (HwRegRead(SysCtlPeripheralReg(SYSCTL_O_PP_GROUP, ui32Peripheral)) &
            SysCtlPeripheralBit(ui32Peripheral)) != 0;
}

//*****************************************************************************
// The causes of the resets since the causes were last cleared: SYSCTL_CAUSE_*
// bits. Every reset sets its own cause and leaves the others.
//*****************************************************************************
uint32_t SysCtlResetCauseGet(void)
{
    return HwRegRead(SYSCTL_BASE + SYSCTL_O_RESC);
}

//*****************************************************************************
// Clears the given causes. RESC bits clear when written as 0, so the
// register is written with those bits cleared and the others as they read.
//*****************************************************************************
void SysCtlResetCauseClear(uint32_t ui32Causes)
{
    HwRegWrite(SYSCTL_BASE + SYSCTL_O_RESC, HwRegRead(SYSCTL_BASE + SYSCTL_O_RESC) & ~ui32Causes);
}

//*****************************************************************************
// The reset request: AIRCR takes the write only with its key in bits 31:16
// (ARMv7-M B3.2.6). The request completes some cycles later; the core waits
// for it where it is, after the write has left (dsb).
//*****************************************************************************
void SysCtlReset(void)
{
    const uint32_t ui32Group = HwRegRead(NVIC_BASE + NVIC_O_AIRCR) & NVIC_AIRCR_PRIGROUP_M;
    HwRegWrite(NVIC_BASE + NVIC_O_AIRCR, NVIC_AIRCR_VECTKEY | ui32Group | NVIC_AIRCR_SYSRESETREQ);
    CPUbarrier();
#ifndef VANDREL_HOST
    for(;;)
    {
    }
#endif
}

static_assert(SYSCTL_CAUSE_EXT == SYSCTL_RESC_EXT && SYSCTL_CAUSE_POR == SYSCTL_RESC_POR &&
                  SYSCTL_CAUSE_BOR == SYSCTL_RESC_BOR && SYSCTL_CAUSE_WDOG0 == SYSCTL_RESC_WDT0 &&
                  SYSCTL_CAUSE_SW == SYSCTL_RESC_SW && SYSCTL_CAUSE_WDOG1 == SYSCTL_RESC_WDT1 &&
                  SYSCTL_CAUSE_MOSCFAIL == SYSCTL_RESC_MOSCFAIL,
              "reset cause words are RESC's bits");
