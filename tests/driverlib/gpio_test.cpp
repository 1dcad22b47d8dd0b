// Pin routing (PCTL) and the pads of peripheral pins against the fake
// register file.

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "driverlib/gpio.h"
#include "driverlib/hw/hw_memmap.h"
#include "tests/driverlib/reg_file.h"

namespace {

// Each of these is a port's base address; the tests add a register offset to it, so PCTL of port A
// is 0x40058000 + 0x52C.
constexpr uint32_t kPortA = 0x40058000;
constexpr uint32_t kPortF = 0x4005D000;
constexpr uint32_t kPortQ = 0x40066000;
constexpr uint32_t kPctl = 0x52C;

using GpioTest = RegFileTest;

TEST_F(GpioTest, PinConfigureWritesTheFunctionIntoThePinsPctlField)
{
    // A pin word holds the port index from bit 16, the field's bit position from bit 8 and the
    // function in the low bits. 0x000E1C0F is port 14 (Q), position 0x1C = 28 (pin 7 times 4) and
    // function 15, so the ones land in bits 31 to 28. The PF2 case starts from all ones to show
    // that the old field is cleared before the 6 goes in; a plain OR would leave 0xF there.
    const struct {
        uint32_t ui32PinConfig;
        uint32_t ui32Port;
        uint32_t ui32Before;
        uint32_t ui32After;
    } cases[] = {
        {GPIO_PA0_U0RX, kPortA, 0x00000000, 0x00000001},
        {GPIO_PA1_U0TX, kPortA, 0x00000001, 0x00000011},
        {GPIO_PF2_M0PWM2, kPortF, 0xFFFFFFFF, 0xFFFFF6FF},
        {GPIO_PF3_M0PWM3, kPortF, 0x00000600, 0x00006600},
        {0x000E1C0F, kPortQ, 0x00000000, 0xF0000000}, // PQ7, function 15
    };
    for (const auto &c : cases)
    {
        // SetUp resets the register file once per test, not per case; without this the writes of
        // earlier cases would still be in the log.
        g_sRegs.Reset();
        regs.Set(c.ui32Port + kPctl, c.ui32Before);
        GPIOPinConfigure(c.ui32PinConfig);
        // Comparing the whole list demands exactly one store, to this port's PCTL. The preload
        // does not count, since Set bypasses the log.
        EXPECT_EQ(regs.Writes(), (std::vector<RegWrite>{{c.ui32Port + kPctl, c.ui32After}}))
            << std::hex << c.ui32PinConfig;
    }
}

TEST_F(GpioTest, PinConfigureIgnoresWordsNamingNoPinField)
{
    const uint32_t words[] = {
        0x000F0001, // port 15: the chip has A..Q only
        0x00002001, // bit position 32
        0x00000201, // bit position 2: not a field's start
    };
    for (uint32_t ui32Word : words)
    {
        g_sRegs.Reset();
        GPIOPinConfigure(ui32Word);
        // The whole log must be empty, so a rejected word may not even cause a read.
        EXPECT_TRUE(regs.Log().empty()) << std::hex << ui32Word;
    }
}

// Pad registers: bits of the given pins must end up set (1) or clear (0).
struct PadReg {
    const char *pcName;
    uint32_t ui32Offset;
    bool bSet;
};
// These expectations fit pins handed to a peripheral, hence AFSEL set; the plain GPIO test uses
// the table only for its offsets.
constexpr PadReg kPadRegs[] = {
    {"DIR", 0x400, false},  {"AFSEL", 0x420, true}, {"DR2R", 0x500, true},
    {"DR4R", 0x504, false}, {"DR8R", 0x508, false}, {"ODR", 0x50C, false},
    {"PUR", 0x510, false},  {"PDR", 0x514, false},  {"SLR", 0x518, false},
    {"DEN", 0x51C, true},   {"AMSEL", 0x528, false},
};
constexpr uint32_t kPc = 0xFC4; // 2 bits per pin

TEST_F(GpioTest, PinTypeHandsThePinsToTheirPeripheralWithPlainDigitalPads)
{
    const struct {
        void (*pfnType)(uint32_t, uint8_t);
        uint32_t ui32Port;
        uint8_t ui8Pins;
        uint32_t ui32PcMask;
    } cases[] = {
        {GPIOPinTypeUART, kPortA, GPIO_PIN_0 | GPIO_PIN_1, 0x000F},
        {GPIOPinTypePWM, kPortF, GPIO_PIN_2, 0x0030},
        {GPIOPinTypePWM, kPortF, GPIO_PIN_3, 0x00C0},
        {GPIOPinTypeUART, kPortQ, 0x80, 0xC000},
    };
    // The low byte 0xA5 has bits 0, 2, 5 and 7 set and 1, 3, 4 and 6 clear, so pins 0 and 1 start
    // out opposite. For PF2 a cleared register must end as 0xA5A5A5A1.
    const uint32_t ui32Mixed = 0xA5A5A5A5; // other pins' bits must survive
    for (const auto &c : cases)
    {
        g_sRegs.Reset();
        for (const PadReg &r : kPadRegs)
        {
            regs.Set(c.ui32Port + r.ui32Offset, ui32Mixed);
        }
        // All ones here, so the pins' two-bit fields must be cleared and the others kept: pin 2
        // owns bits 5 and 4, which leaves 0xFFCF.
        regs.Set(c.ui32Port + kPc, 0xFFFF);

        c.pfnType(c.ui32Port, c.ui8Pins);

        for (const PadReg &r : kPadRegs)
        {
            // The pin mask is promoted to int before the complement, so the upper 24 bits become
            // ones and the preloaded bits there stay in the expected value.
            const uint32_t ui32Expected = r.bSet ? (ui32Mixed | c.ui8Pins) : (ui32Mixed & ~c.ui8Pins);
            EXPECT_EQ(regs.Get(c.ui32Port + r.ui32Offset), ui32Expected)
                << r.pcName << " pins 0x" << std::hex << int(c.ui8Pins);
        }
        EXPECT_EQ(regs.Get(c.ui32Port + kPc), 0xFFFF & ~c.ui32PcMask) << std::hex << int(c.ui8Pins);
        // The pin type calls leave the function choice alone; PCTL is written by GPIOPinConfigure.
        EXPECT_TRUE(regs.WritesTo(c.ui32Port + kPctl).empty());
    }
}

constexpr uint32_t kPortJ = 0x40060000;
constexpr uint32_t kPortN = 0x40064000;

TEST_F(GpioTest, PlainGpioPinsGetDigitalPadsAndTheirDirection)
{
    // Bits of the named pins after each call: DIR, AFSEL, DR2R, PUR, DEN, AMSEL.
    const struct {
        const char *pcWhat;
        void (*pfnSetUp)(uint32_t, uint8_t);
        bool bDir;
    } cases[] = {
        {"output", GPIOPinTypeGPIOOutput, true},
        {"input", GPIOPinTypeGPIOInput, false},
    };
    const uint32_t ui32Mixed = 0xA5A5A5A5;
    for (const auto &c : cases)
    {
        g_sRegs.Reset();
        for (const PadReg &r : kPadRegs)
        {
            regs.Set(kPortN + r.ui32Offset, ui32Mixed);
        }
        c.pfnSetUp(kPortN, GPIO_PIN_1 | GPIO_PIN_0);
        // Reads the stored word without logging and keeps only pins 0 and 1. The preload leaves
        // pin 0 set and pin 1 clear, so a register the call failed to touch would show 1, which
        // matches neither 0 nor 3.
        const auto bits = [&](uint32_t ui32Offset) { return regs.Get(kPortN + ui32Offset) & 0x03u; };
        EXPECT_EQ(bits(0x400), c.bDir ? 0x03u : 0u) << c.pcWhat;  // DIR
        EXPECT_EQ(bits(0x420), 0u) << c.pcWhat;                    // AFSEL: GPIO, not a peripheral
        EXPECT_EQ(bits(0x500), 0x03u) << c.pcWhat;                 // DR2R
        EXPECT_EQ(bits(0x510), 0u) << c.pcWhat;                    // PUR
        EXPECT_EQ(bits(0x51C), 0x03u) << c.pcWhat;                 // DEN
        EXPECT_EQ(bits(0x528), 0u) << c.pcWhat;                    // AMSEL
        EXPECT_EQ(regs.Get(kPortN + 0x400) & ~0x03u, ui32Mixed & ~0x03u) << c.pcWhat; // other pins kept
    }
}

TEST_F(GpioTest, PadConfigSetsOneStrengthAndThePadType)
{
    const struct {
        uint32_t ui32Strength, ui32Type;
        uint32_t ui32Dr2r, ui32Dr4r, ui32Dr8r, ui32Odr, ui32Pur, ui32Pdr;
    } cases[] = {
        {GPIO_STRENGTH_2MA, GPIO_PIN_TYPE_STD_WPU, 0x01, 0, 0, 0, 0x01, 0},
        {GPIO_STRENGTH_8MA, GPIO_PIN_TYPE_STD_WPD, 0, 0, 0x01, 0, 0, 0x01},
        {GPIO_STRENGTH_4MA, GPIO_PIN_TYPE_OD, 0, 0x01, 0, 0x01, 0, 0},
        {GPIO_STRENGTH_2MA, GPIO_PIN_TYPE_STD, 0x01, 0, 0, 0, 0, 0},
    };
    for (const auto &c : cases)
    {
        g_sRegs.Reset();
        // Pin 0 starts set in all three strength registers, the open-drain and pull registers and
        // AMSEL, so every expected 0 proves a clear. DEN (0x51C) is left out and starts at 0, so
        // its 1 must come from the call.
        for (uint32_t ui32Offset : {0x500u, 0x504u, 0x508u, 0x50Cu, 0x510u, 0x514u, 0x528u})
        {
            regs.Set(kPortJ + ui32Offset, 0x01);
        }
        GPIOPadConfigSet(kPortJ, GPIO_PIN_0, c.ui32Strength, c.ui32Type);
        EXPECT_EQ(regs.Get(kPortJ + 0x500), c.ui32Dr2r);
        EXPECT_EQ(regs.Get(kPortJ + 0x504), c.ui32Dr4r);
        EXPECT_EQ(regs.Get(kPortJ + 0x508), c.ui32Dr8r);
        EXPECT_EQ(regs.Get(kPortJ + 0x50C), c.ui32Odr);
        EXPECT_EQ(regs.Get(kPortJ + 0x510), c.ui32Pur);
        EXPECT_EQ(regs.Get(kPortJ + 0x514), c.ui32Pdr);
        EXPECT_EQ(regs.Get(kPortJ + 0x51C), 0x01u); // DEN on
        EXPECT_EQ(regs.Get(kPortJ + 0x528), 0u);    // AMSEL off
    }
}

TEST_F(GpioTest, PinWriteAndReadUseTheDataAddressMask)
{
    // PN1 alone: DATA + (0x02 << 2).
    GPIOPinWrite(kPortN, GPIO_PIN_1, 0xFF);
    EXPECT_EQ(regs.Writes(), (std::vector<RegWrite>{{kPortN + 0x008, 0xFF}}));
    // The mask 0x03 gives offset 0x03 << 2 = 0x00C. The fake does no masking of its own and
    // returns 0xFF, so the expected 0x03 depends on the driver masking the result.
    regs.Set(kPortN + 0x00C, 0xFF); // PN0 and PN1
    EXPECT_EQ(GPIOPinRead(kPortN, GPIO_PIN_0 | GPIO_PIN_1), 0x03);
}

TEST_F(GpioTest, IntTypeSetsIsIbeAndIevForThePinsAlone)
{
    // IS selects level over edge, IBE both edges, and IEV the rising edge or high level. The
    // falling edge is therefore all zeros, and a high level needs both IS and IEV.
    const struct {
        uint32_t ui32Type;
        uint32_t ui32Is, ui32Ibe, ui32Iev;
    } cases[] = {
        {GPIO_FALLING_EDGE, 0, 0, 0},
        {GPIO_RISING_EDGE, 0, 0, 0x02},
        {GPIO_BOTH_EDGES, 0, 0x02, 0},
        {GPIO_LOW_LEVEL, 0x02, 0, 0},
        {GPIO_HIGH_LEVEL, 0x02, 0, 0x02},
    };
    for (const auto &c : cases)
    {
        g_sRegs.Reset();
        for (uint32_t ui32Offset : {0x404u, 0x408u, 0x40Cu})
        {
            // With pin 1 set beforehand, an expected 0 proves that the call clears the bit. For a
            // high level the three registers end as 0xF2, 0xF0 and 0xF2.
            regs.Set(kPortJ + ui32Offset, 0xF2); // pin 1 set, other pins' bits kept
        }
        GPIOIntTypeSet(kPortJ, GPIO_PIN_1, c.ui32Type);
        EXPECT_EQ(regs.Get(kPortJ + 0x404), 0xF0u | c.ui32Is) << c.ui32Type;  // IS
        EXPECT_EQ(regs.Get(kPortJ + 0x408), 0xF0u | c.ui32Ibe) << c.ui32Type; // IBE
        EXPECT_EQ(regs.Get(kPortJ + 0x40C), 0xF0u | c.ui32Iev) << c.ui32Type; // IEV
    }
}

TEST_F(GpioTest, IntEnableDisableClearAndStatusReachImIcrRisAndMis)
{
    // Pin 7 is enabled beforehand and must survive both calls: 0x80 becomes 0x83, then 0x81.
    regs.Set(kPortJ + 0x410, 0x80);
    GPIOIntEnable(kPortJ, GPIO_PIN_0 | GPIO_PIN_1);
    EXPECT_EQ(regs.Get(kPortJ + 0x410), 0x83u);
    GPIOIntDisable(kPortJ, GPIO_PIN_1);
    EXPECT_EQ(regs.Get(kPortJ + 0x410), 0x81u);
    // Drops the IM writes logged above, so that the next check sees the clear alone; stored values
    // stay.
    regs.ClearLog();
    GPIOIntClear(kPortJ, GPIO_PIN_0);
    EXPECT_EQ(regs.Writes(), (std::vector<RegWrite>{{kPortJ + 0x41C, 0x01}})); // a plain W1C store
    // The raw and masked words differ so that the result shows which register the flag selected.
    regs.Set(kPortJ + 0x414, 0x03);
    regs.Set(kPortJ + 0x418, 0x01);
    EXPECT_EQ(GPIOIntStatus(kPortJ, false), 0x03u);
    EXPECT_EQ(GPIOIntStatus(kPortJ, true), 0x01u);
}

} // namespace
