// vandrel-rom.elf, the chip ROM stand-in: the table of tables at 0x01000010
// and every slot the console calls through.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "rom/rom.h"
#include "tests/image/elf_file.h"

namespace vandrel::image_testing {
namespace {

constexpr std::uint32_t kRomBase = 0x01000000;
constexpr std::uint32_t kRomSize = 0x10000;

struct Slot {
  std::uint32_t table;
  std::uint32_t slot;
  const char* routine;
};

constexpr Slot kUsedSlots[] = {
    {ROM_TABLE_UART, ROM_SLOT_UARTFIFOLevelSet, "UARTFIFOLevelSet"},
    {ROM_TABLE_UART, ROM_SLOT_UARTConfigSetExpClk, "UARTConfigSetExpClk"},
    {ROM_TABLE_UART, ROM_SLOT_UARTEnable, "UARTEnable"},
    {ROM_TABLE_UART, ROM_SLOT_UARTCharsAvail, "UARTCharsAvail"},
    {ROM_TABLE_UART, ROM_SLOT_UARTSpaceAvail, "UARTSpaceAvail"},
    {ROM_TABLE_UART, ROM_SLOT_UARTCharGetNonBlocking, "UARTCharGetNonBlocking"},
    {ROM_TABLE_UART, ROM_SLOT_UARTCharPutNonBlocking, "UARTCharPutNonBlocking"},
    {ROM_TABLE_UART, ROM_SLOT_UARTIntEnable, "UARTIntEnable"},
    {ROM_TABLE_UART, ROM_SLOT_UARTIntDisable, "UARTIntDisable"},
    {ROM_TABLE_UART, ROM_SLOT_UARTIntStatus, "UARTIntStatus"},
    {ROM_TABLE_UART, ROM_SLOT_UARTIntClear, "UARTIntClear"},
    {ROM_TABLE_SYSCTL, ROM_SLOT_SysCtlPeripheralPresent, "SysCtlPeripheralPresent"},
    {ROM_TABLE_SYSCTL, ROM_SLOT_SysCtlPeripheralEnable, "SysCtlPeripheralEnable"},
    {ROM_TABLE_INTERRUPT, ROM_SLOT_IntEnable, "IntEnable"},
    {ROM_TABLE_INTERRUPT, ROM_SLOT_IntMasterEnable, "IntMasterEnable"},
    {ROM_TABLE_INTERRUPT, ROM_SLOT_IntMasterDisable, "IntMasterDisable"},
    {ROM_TABLE_INTERRUPT, ROM_SLOT_IntDisable, "IntDisable"},
};

// The tables in use and their number of slots.
struct Table {
  std::uint32_t index;
  std::uint32_t slots;
};
constexpr Table kTables[] = {
    {ROM_TABLE_UART, ROM_NUM_UART_SLOTS},
    {ROM_TABLE_SYSCTL, ROM_NUM_SYSCTL_SLOTS},
    {ROM_TABLE_INTERRUPT, ROM_NUM_INTERRUPT_SLOTS},
};

class RomImageTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(elf().ok()) << elf().error(); }

  static const ElfFile& elf() { return deliverable("vandrel-rom.elf"); }

  static std::uint32_t word(std::uint32_t addr) {
    auto w = elf().read32(addr);
    EXPECT_TRUE(w.has_value()) << "no contents at 0x" << std::hex << addr;
    return w.value_or(0xDEADBEEF);
  }

  // Word i of the table of tables: the address of table i.
  static std::uint32_t tableAddress(std::uint32_t table) { return word(ROM_APITABLE_ADDRESS + 4 * table); }
};

TEST_F(RomImageTest, TableOfTablesListsTheUartSystemControlAndInterruptTables) {
  for (std::uint32_t i = 0; i < ROM_NUM_TABLES; ++i) {
    SCOPED_TRACE("table " + std::to_string(i));
    const bool used = i == ROM_TABLE_UART || i == ROM_TABLE_SYSCTL || i == ROM_TABLE_INTERRUPT;
    const std::uint32_t addr = tableAddress(i);
    if (!used) {
      EXPECT_EQ(addr, 0u);
      continue;
    }
    EXPECT_EQ(addr % 4, 0u);
    EXPECT_GE(addr, ROM_APITABLE_ADDRESS + 4 * ROM_NUM_TABLES) << "overlaps the table of tables";
    EXPECT_LT(addr, kRomBase + kRomSize);
  }
}

TEST_F(RomImageTest, EachUsedSlotHoldsTheRoutineOfItsNameInThumbState) {
  for (const auto& [table, slot, routine] : kUsedSlots) {
    SCOPED_TRACE(routine);
    const ElfSymbol* fn = elf().symbol(routine);
    ASSERT_NE(fn, nullptr) << "the ROM image lacks the routine";
    EXPECT_EQ(fn->type, static_cast<unsigned>(STT_FUNC));
    const std::uint32_t entry = word(tableAddress(table) + 4 * slot);
    EXPECT_EQ(entry, fn->value);
    EXPECT_EQ(entry & 1u, 1u) << "bit 0 (Thumb state) clear";
  }
}

TEST_F(RomImageTest, EveryOtherSlotIsZero) {
  for (const auto& [table, slots] : kTables) {
    for (std::uint32_t slot = 0; slot < slots; ++slot) {
      bool used = false;
      for (const auto& u : kUsedSlots) used |= u.table == table && u.slot == slot;
      if (!used) {
        EXPECT_EQ(word(tableAddress(table) + 4 * slot), 0u) << "table " << table << " slot " << slot;
      }
    }
  }
}

TEST_F(RomImageTest, EverythingIsReadOnlyAndInsideTheRom) {
  for (const auto& s : elf().sections()) {
    if (!s.allocated() || s.size == 0) continue;
    EXPECT_FALSE(s.writable()) << s.name << ": a ROM routine has no RAM";
    EXPECT_GE(s.addr, kRomBase) << s.name;
    EXPECT_LE(s.end(), kRomBase + kRomSize) << s.name;
  }
}

TEST_F(RomImageTest, BinaryImageStartsAtTheRomBase) {
  std::ifstream in(deliverablePath("vandrel-rom.bin"), std::ios::binary);
  const std::vector<std::uint8_t> bin{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_GE(bin.size(), ROM_APITABLE_ADDRESS - kRomBase + 4 * ROM_NUM_TABLES)
      << deliverablePath("vandrel-rom.bin") << " missing or short";
  for (std::uint32_t offset = 0; offset < bin.size(); offset += 4) {
    std::uint32_t w = 0;
    for (unsigned i = 0; i < 4 && offset + i < bin.size(); ++i) w |= std::uint32_t{bin[offset + i]} << (8 * i);
    // Gaps between sections are written as zeros.
    ASSERT_EQ(w, elf().read32(kRomBase + offset).value_or(0)) << "at 0x" << std::hex << kRomBase + offset;
  }
}

}  // namespace
}  // namespace vandrel::image_testing
