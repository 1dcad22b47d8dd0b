// Pin routing (PCTL) and the pads of peripheral pins against the fake
// register file.

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "driverlib/gpio.h"
#include "driverlib/hw/hw_memmap.h"
#include "tests/driverlib/reg_file.h"

namespace {

// Peripheral base addresses are spelled out as numbers, so an expected address does not depend on
// the library's own header.
constexpr uint32_t kPortA = 0x40058000;
constexpr uint32_t kPortF = 0x4005D000;
constexpr uint32_t kPortQ = 0x40066000;
constexpr uint32_t kPctl = 0x52C;

using GpioTest = RegFileTest;

// Each config word carries its own target: in 0x000E1C0F, 0xE picks port Q, 0x1C is the field's
// lowest bit (28) and 0xF is the function. The four-bit field is replaced, not ORed into, so PF2
// with function 6 turns 0xFFFFFFFF into 0xFFFFF6FF.
TEST_F(GpioTest, PinConfigureWritesTheFunctionIntoThePinsPctlField)
{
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
        // The fixture resets once per test, so each row starts afresh here. The seed must come
        // after, since Reset would wipe it.
        g_sRegs.Reset();
        regs.Set(c.ui32Port + kPctl, c.ui32Before);
        GPIOPinConfigure(c.ui32PinConfig);
        EXPECT_EQ(regs.Writes(), (std::vector<RegWrite>{{c.ui32Port + kPctl, c.ui32After}}))
            << std::hex << c.ui32PinConfig;
    }
}

// The log holds reads as well as writes, so an ignored word may not even read PCTL. Bit position
// 32 lies outside the register, and 2 would straddle two four-bit fields.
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
        EXPECT_TRUE(regs.Log().empty()) << std::hex << ui32Word;
    }
}

// Pad registers: bits of the given pins must end up set (1) or clear (0).
struct PadReg {
    const char *pcName;
    uint32_t ui32Offset;
    bool bSet;
};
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
    // In the low byte 0xA5, pin 2 starts set and pin 3 clear, so the rows meet both states:
    // setting pin 3 gives 0xA5A5A5AD, clearing pin 2 gives 0xA5A5A5A1.
    const uint32_t ui32Mixed = 0xA5A5A5A5; // other pins' bits must survive
    for (const auto &c : cases)
    {
        g_sRegs.Reset();
        for (const PadReg &r : kPadRegs)
        {
            regs.Set(c.ui32Port + r.ui32Offset, ui32Mixed);
        }
        regs.Set(c.ui32Port + kPc, 0xFFFF);

        c.pfnType(c.ui32Port, c.ui8Pins);

        for (const PadReg &r : kPadRegs)
        {
            const uint32_t ui32Expected = r.bSet ? (ui32Mixed | c.ui8Pins) : (ui32Mixed & ~c.ui8Pins);
            EXPECT_EQ(regs.Get(c.ui32Port + r.ui32Offset), ui32Expected)
                << r.pcName << " pins 0x" << std::hex << int(c.ui8Pins);
        }
        // Starting from all ones makes the cleared pairs visible: pins 0 and 1 own bits 0 to 3,
        // which leaves 0xFFF0.
        EXPECT_EQ(regs.Get(c.ui32Port + kPc), 0xFFFF & ~c.ui32PcMask) << std::hex << int(c.ui8Pins);
        EXPECT_TRUE(regs.WritesTo(c.ui32Port + kPctl).empty());
    }
}

} // namespace
