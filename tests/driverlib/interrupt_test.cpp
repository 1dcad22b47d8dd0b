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

// Run-time handlers. The "flash" table is words of the register file at the
// address VTOR holds; g_pui32IntRamVectors is the driver's own SRAM copy.
extern "C" uint32_t g_pui32IntRamVectors[128];

constexpr uint32_t kVtor = 0xE000ED08;

void HandlerA(void) {}
void HandlerB(void) {}

uint32_t AddressOf(const void *pvAddr)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pvAddr));
}

uint32_t AddressOf(void (*pfnHandler)(void))
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pfnHandler));
}

class IntRegisterTest : public RegFileTest
{
protected:
    // A table of distinct words at ui32Table, and VTOR pointing at it.
    void PlaceTable(uint32_t ui32Table)
    {
        for (uint32_t ui32I = 0; ui32I < 128; ui32I++)
        {
            regs.Set(ui32Table + 4 * ui32I, 0xA000 + 2 * ui32I + 1);
        }
        regs.Set(kVtor, ui32Table);
    }
};

TEST_F(IntRegisterTest, FirstRegistrationCopiesTheTableThenPointsVtorAtTheCopy)
{
    PlaceTable(0x00000000); // the flash table, as at reset
    IntRegister(21, HandlerA);

    // Every word copied, the new handler in its entry, and VTOR written once,
    // last, with a barrier after it.
    for (uint32_t ui32I = 0; ui32I < 128; ui32I++)
    {
        EXPECT_EQ(g_pui32IntRamVectors[ui32I], ui32I == 21 ? AddressOf(HandlerA) : 0xA000 + 2 * ui32I + 1)
            << ui32I;
    }
    EXPECT_EQ(regs.WritesTo(kVtor), std::vector<uint32_t>{AddressOf(g_pui32IntRamVectors)});
    EXPECT_EQ(regs.Log().back(), (RegAccess{RegAccess::kWrite, kVtor, AddressOf(g_pui32IntRamVectors)}));
    EXPECT_EQ(regs.m_ui32Barriers, 1u);
    EXPECT_EQ(AddressOf(g_pui32IntRamVectors) % 512, 0u) << "VTOR needs the table aligned to its size";

    // A second registration edits the copy in place: no second copy, VTOR
    // left alone, the first handler kept.
    regs.ClearLog();
    IntRegister(15, HandlerB);
    EXPECT_EQ(regs.Writes(), std::vector<RegWrite>{});
    EXPECT_EQ(regs.ReadsOf(0x00000000), 0u);
    EXPECT_EQ(g_pui32IntRamVectors[15], AddressOf(HandlerB));
    EXPECT_EQ(g_pui32IntRamVectors[21], AddressOf(HandlerA));

    // Unregistering puts back the copied table's own entry.
    IntUnregister(21);
    EXPECT_EQ(g_pui32IntRamVectors[21], 0xA000u + 2 * 21 + 1);
    EXPECT_EQ(g_pui32IntRamVectors[15], AddressOf(HandlerB));
    EXPECT_EQ(regs.Writes(), std::vector<RegWrite>{});
}

TEST_F(IntRegisterTest, TheCopyComesFromWhereverVtorPoints)
{
    PlaceTable(0x00004000); // a table of the image's own, moved there before
    IntRegister(60, HandlerA);
    EXPECT_EQ(g_pui32IntRamVectors[0], 0xA001u);
    EXPECT_EQ(g_pui32IntRamVectors[59], 0xA000u + 2 * 59 + 1);
    IntUnregister(60);
    EXPECT_EQ(g_pui32IntRamVectors[60], 0xA000u + 2 * 60 + 1) << "back to the table it came from";
}

TEST_F(IntRegisterTest, StackPointerResetAndNumbersPastTheTableAreRefused)
{
    PlaceTable(0x00000000);
    regs.ClearLog();
    for (uint32_t ui32Interrupt : {0u, 1u, 128u, 0xFFFFFFFFu})
    {
        IntRegister(ui32Interrupt, HandlerA);
        IntUnregister(ui32Interrupt);
        EXPECT_TRUE(regs.Writes().empty()) << ui32Interrupt;
    }
    EXPECT_EQ(regs.Get(kVtor), 0u);
}

TEST_F(IntRegisterTest, UnregisterWithoutARegistrationLeavesTheImagesTableInUse)
{
    PlaceTable(0x00000000);
    g_pui32IntRamVectors[21] = 0x1234;
    IntUnregister(21);
    EXPECT_TRUE(regs.Writes().empty());
    EXPECT_EQ(g_pui32IntRamVectors[21], 0x1234u) << "the copy is not in use: untouched";
}

} // namespace
