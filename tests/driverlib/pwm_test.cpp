// The PWM operations' register arithmetic against the fake register file.

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "driverlib/hw/hw_memmap.h"
#include "driverlib/pwm.h"
#include "tests/driverlib/reg_file.h"

namespace {

constexpr uint32_t kPwm = 0x40028000;
constexpr uint32_t kCc = kPwm + 0xFC8;
constexpr uint32_t kEnable = kPwm + 0x008;
constexpr uint32_t kIntEn = kPwm + 0x014;

// Generator g's registers.
constexpr uint32_t Gen(uint32_t g, uint32_t ui32Offset)
{
    // Generator blocks are 0x40 bytes apart and start 0x40 above the base, so Gen(1, kCtl) is
    // 0x40028080.
    return kPwm + 0x40 + 0x40 * g + ui32Offset;
}
constexpr uint32_t kCtl = 0x00, kLoad = 0x10, kCmpA = 0x18, kCmpB = 0x1C, kGenA = 0x20,
                   kGenB = 0x24, kDbCtl = 0x28, kDbRise = 0x2C, kDbFall = 0x30;

using PwmTest = RegFileTest;

// The generator is enabled before it is configured, so kCtl ends at 3 only if configuring keeps
// the enable bit. In up/down mode the counter covers the load value twice per period, so 64000
// loads 32000. The width is 64000 >> 2 = 16000, and the comparator sits half of that below the
// load: 32000 - 8000 = 24000.
TEST_F(PwmTest, ApplicationSetUpOfGeneratorOne)
{
    regs.Set(kIntEn, 0x0F);

    PWMClockSet(PWM0_BASE, PWM_SYSCLK_DIV_2);
    PWMIntDisable(PWM0_BASE, PWM_INT_GEN_1);
    PWMGenEnable(PWM0_BASE, PWM_GEN_1);
    PWMGenConfigure(PWM0_BASE, PWM_GEN_1, PWM_GEN_MODE_UP_DOWN);
    PWMGenPeriodSet(PWM0_BASE, PWM_GEN_1, 64000);
    const uint32_t ui32Period = PWMGenPeriodGet(PWM0_BASE, PWM_GEN_1);
    PWMPulseWidthSet(PWM0_BASE, PWM_OUT_2, ui32Period >> 2);
    PWMDeadBandEnable(PWM0_BASE, PWM_GEN_1, 160, 160);
    PWMOutputState(PWM0_BASE, PWM_OUT_2_BIT | PWM_OUT_3_BIT, 1);

    EXPECT_EQ(ui32Period, 64000u);
    EXPECT_EQ(regs.Get(kCc), 0x100u);             // divider on, / 2
    EXPECT_EQ(regs.Get(kIntEn), 0x0Du);           // generator 1 off, others kept
    EXPECT_EQ(regs.Get(Gen(1, kCtl)), 0x03u);     // enabled, up/down
    EXPECT_EQ(regs.Get(Gen(1, kLoad)), 32000u);
    EXPECT_EQ(regs.Get(Gen(1, kCmpA)), 24000u);
    EXPECT_EQ(regs.Get(Gen(1, kGenA)), 0xB0u);    // high on CMPA up, low on CMPA down
    EXPECT_EQ(regs.Get(Gen(1, kGenB)), 0xB00u);
    EXPECT_EQ(regs.Get(Gen(1, kDbRise)), 160u);
    EXPECT_EQ(regs.Get(Gen(1, kDbFall)), 160u);
    EXPECT_EQ(regs.Get(Gen(1, kDbCtl)), 1u);
    EXPECT_EQ(regs.Get(kEnable), 0x0Cu);
    // Output 2 takes its edges from comparator A, so setting its width must leave comparator B
    // unwritten.
    EXPECT_TRUE(regs.WritesTo(Gen(1, kCmpB)).empty());
}

// Up/down mode loads period / 2, so the odd period 1001 loads 500 and reads back as 1000; width
// 100 then compares at 500 - 50 = 450. Down mode loads period - 1 and compares at load - width:
// 999 - 250 = 749. Period 65536 is an edge case, as its load 65535 just fits in 16 bits.
TEST_F(PwmTest, PeriodAndPulseWidthArithmetic)
{
    const struct {
        uint32_t ui32Mode;
        uint32_t ui32Gen;
        uint32_t ui32Out;
        uint32_t ui32Period;
        uint32_t ui32Width;
        uint32_t ui32Load;
        uint32_t ui32PeriodBack;
        uint32_t ui32CmpReg; // the comparator that the output uses
        uint32_t ui32Cmp;
    } cases[] = {
        {PWM_GEN_MODE_UP_DOWN, 1, PWM_OUT_2, 64000, 16000, 32000, 64000, kCmpA, 24000},
        {PWM_GEN_MODE_UP_DOWN, 1, PWM_OUT_3, 64000, 16000, 32000, 64000, kCmpB, 24000},
        {PWM_GEN_MODE_UP_DOWN, 0, PWM_OUT_0, 1001, 100, 500, 1000, kCmpA, 450},
        {PWM_GEN_MODE_DOWN, 1, PWM_OUT_2, 64000, 16000, 63999, 64000, kCmpA, 47999},
        {PWM_GEN_MODE_DOWN, 2, PWM_OUT_5, 1000, 250, 999, 1000, kCmpB, 749},
        {PWM_GEN_MODE_DOWN, 3, PWM_OUT_6, 65536, 0, 65535, 65536, kCmpA, 65535},
    };
    for (const auto &c : cases)
    {
        g_sRegs.Reset();
        SCOPED_TRACE(::testing::Message() << "out 0x" << std::hex << c.ui32Out << std::dec
                                          << " period " << c.ui32Period);
        const uint32_t ui32GenId = 0x40 + 0x40 * c.ui32Gen;
        const uint32_t ui32Other = c.ui32CmpReg == kCmpA ? kCmpB : kCmpA;

        // The period and width calls take no mode argument, yet their arithmetic depends on it, so
        // the mode has to be configured first.
        PWMGenConfigure(PWM0_BASE, ui32GenId, c.ui32Mode);
        PWMGenPeriodSet(PWM0_BASE, ui32GenId, c.ui32Period);
        EXPECT_EQ(regs.Get(Gen(c.ui32Gen, kLoad)), c.ui32Load);
        EXPECT_EQ(PWMGenPeriodGet(PWM0_BASE, ui32GenId), c.ui32PeriodBack);

        PWMPulseWidthSet(PWM0_BASE, c.ui32Out, c.ui32Width);
        EXPECT_EQ(regs.Get(Gen(c.ui32Gen, c.ui32CmpReg)), c.ui32Cmp);
        EXPECT_TRUE(regs.WritesTo(Gen(c.ui32Gen, ui32Other)).empty());
    }
}

// The replaced bits are 0x0007FFFE: from all ones they are cleared and the mode's bit 1 is set
// again, giving 0xFFF80003. The config word is masked too, so 3 stores only 2. In the action words
// an event has two bits, 3 for high and 2 for low: 0xB0 is high in bits 4-5 and low in bits 6-7,
// and 0xB00 is the same pair four bits up, for comparator B.
TEST_F(PwmTest, ConfigureReplacesBitsOneToEighteenAndSetsTheActions)
{
    const struct {
        uint32_t ui32CtlBefore;
        uint32_t ui32Config;
        uint32_t ui32CtlAfter;
        uint32_t ui32GenA;
        uint32_t ui32GenB;
    } cases[] = {
        {0x00000000, PWM_GEN_MODE_UP_DOWN, 0x00000002, 0xB0, 0xB00},
        {0x00000001, PWM_GEN_MODE_UP_DOWN, 0x00000003, 0xB0, 0xB00},  // running: stays on
        {0xFFFFFFFF, PWM_GEN_MODE_UP_DOWN, 0xFFF80003, 0xB0, 0xB00},  // 19..31 and 0 kept
        {0x0007FFFE, PWM_GEN_MODE_DOWN, 0x00000000, 0x8C, 0x80C},     // high at load, low at CMP down
        {0x00000000, 0x00000003, 0x00000002, 0xB0, 0xB00},             // cannot enable it
        {0x00000000, 0xFFF80000, 0x00000000, 0x8C, 0x80C},             // nor touch 19..31
    };
    for (const auto &c : cases)
    {
        g_sRegs.Reset();
        regs.Set(Gen(1, kCtl), c.ui32CtlBefore);
        PWMGenConfigure(PWM0_BASE, PWM_GEN_1, c.ui32Config);
        EXPECT_EQ(regs.Get(Gen(1, kCtl)), c.ui32CtlAfter) << std::hex << c.ui32CtlBefore;
        EXPECT_EQ(regs.Get(Gen(1, kGenA)), c.ui32GenA);
        EXPECT_EQ(regs.Get(Gen(1, kGenB)), c.ui32GenB);
    }
}

TEST_F(PwmTest, OutputStateEnablesOnlyForOne)
{
    const struct {
        uint32_t ui32Before;
        // A bool here would turn 2 and 0xFF into 1 and lose the rows that expect them to disable.
        unsigned char bEnable;
        uint32_t ui32After;
    } cases[] = {
        {0x31, 1, 0x3D},
        {0x3D, 2, 0x31},
        {0x3D, 0, 0x31},
        {0x3D, 0xFF, 0x31},
        {0x0C, 1, 0x0C},
    };
    for (const auto &c : cases)
    {
        g_sRegs.Reset();
        regs.Set(kEnable, c.ui32Before);
        PWMOutputState(PWM0_BASE, PWM_OUT_2_BIT | PWM_OUT_3_BIT, c.bEnable);
        EXPECT_EQ(regs.Get(kEnable), c.ui32After) << int(c.bEnable);
    }
}

// ORing 0x100 into 0x105 would leave the old divider in place, so the field has to be cleared
// first. Passing 0 must drop bit 8, the divider's enable, as well.
TEST_F(PwmTest, ClockDividerKeepsNothingElseOfItsFields)
{
    regs.Set(kCc, 0x105); // divided by 64
    PWMClockSet(PWM0_BASE, PWM_SYSCLK_DIV_2);
    EXPECT_EQ(regs.Get(kCc), 0x100u);
    PWMClockSet(PWM0_BASE, 0); // the system clock itself
    EXPECT_EQ(regs.Get(kCc), 0x000u);
}

// A delay is cut to its low 12 bits: 0x1FFF becomes 0xFFF, while 4095, the largest that fits, is
// unchanged.
TEST_F(PwmTest, DeadBandDelaysAreTwelveBits)
{
    regs.Set(Gen(2, kDbCtl), 0);
    PWMDeadBandEnable(PWM0_BASE, PWM_GEN_2, 0x1FFF, 4095);
    EXPECT_EQ(regs.Get(Gen(2, kDbRise)), 0xFFFu);
    EXPECT_EQ(regs.Get(Gen(2, kDbFall)), 4095u);
    EXPECT_EQ(regs.Get(Gen(2, kDbCtl)), 1u);
    // The unit is enabled after its delays are in place.
    EXPECT_EQ(regs.Writes().back().ui32Addr, Gen(2, kDbCtl));
}

} // namespace
