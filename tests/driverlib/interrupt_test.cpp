// The NVIC enable/disable words and the processor's interrupt mask.

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "driverlib/interrupt.h"
#include "tests/driverlib/reg_file.h"

namespace {

constexpr uint32_t kIser0 = 0xE000E100;
constexpr uint32_t kIcer0 = 0xE000E180;

using InterruptTest = RegFileTest;

TEST_F(InterruptTest, EnableAndDisableWriteOneBitOfTheirWord)
{
    const struct {
        uint32_t ui32Interrupt;
        uint32_t ui32Word; // offset of the word within ISER / ICER
        uint32_t ui32Bit;
    } cases[] = {
        {21, 0x0, 1u << 5},  // UART0, IRQ 5
        {22, 0x0, 1u << 6},  // UART1, IRQ 6
        {49, 0x4, 1u << 1},  // UART2, IRQ 33
        {16, 0x0, 1u << 0},  // IRQ 0
        {47, 0x0, 1u << 31}, // IRQ 31
        {48, 0x4, 1u << 0},  // IRQ 32
        {143, 0xC, 1u << 31} // IRQ 127, the last
    };
    for (const auto &c : cases)
    {
        g_sRegs.Reset();
        regs.Set(kIser0 + c.ui32Word, 0xFFFFFFFF); // enabled bits read back: must not be written back
        IntEnable(c.ui32Interrupt);
        IntDisable(c.ui32Interrupt);
        EXPECT_EQ(regs.Log(), (std::vector<RegAccess>{
                                  {RegAccess::kWrite, kIser0 + c.ui32Word, c.ui32Bit},
                                  {RegAccess::kWrite, kIcer0 + c.ui32Word, c.ui32Bit},
                              }))
            << c.ui32Interrupt;
    }
}

TEST_F(InterruptTest, CoreExceptionsAndNumbersPastTheNvicAreLeftAlone)
{
    for (uint32_t ui32Interrupt : {0u, 3u, 15u, 144u, 0xFFFFFFFFu})
    {
        g_sRegs.Reset();
        IntEnable(ui32Interrupt);
        IntDisable(ui32Interrupt);
        EXPECT_TRUE(regs.Log().empty()) << ui32Interrupt;
    }
}

TEST_F(InterruptTest, MasterDisableAndEnableReportTheMaskBeforeTheCall)
{
    EXPECT_FALSE(IntMasterDisable()); // unmasked at reset
    EXPECT_EQ(regs.m_ui32Primask, 1u);
    EXPECT_TRUE(IntMasterDisable()); // already masked
    EXPECT_TRUE(IntMasterEnable());
    EXPECT_EQ(regs.m_ui32Primask, 0u);
    EXPECT_FALSE(IntMasterEnable());
}

} // namespace
