// vandrel-rom.elf, the chip ROM stand-in: the table of tables at 0x01000010
// and every slot the console calls through.
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/image/elf_file.h"

namespace vandrel::image_testing {
namespace {

constexpr std::uint32_t kRomBase = 0x01000000;
// Used as a size, so the first address past the ROM is 0x01010000; the range checks below compare
// against that end.
constexpr std::uint32_t kRomSize = 0x10000;
constexpr std::uint32_t kTableOfTables = 0x01000010;
constexpr std::uint32_t kNumTables = 16;

// The tables in use, by their index in the table of tables.
constexpr std::uint32_t kUart = 1;
constexpr std::uint32_t kSysCtl = 13;
constexpr std::uint32_t kInterrupt = 14;

// A routine is reached in two steps: word `table` of the table of tables gives a table's address,
// and word `slot` of that table gives the routine. UARTEnable, slot 7, is thus read 28 bytes into
// its table.
struct Slot {
  std::uint32_t table;
  std::uint32_t slot;
  const char* routine;
};

// Each slot here must lie below its table's count in kTables, or the trap test never meets it and
// its total no longer adds up.
constexpr Slot kUsedSlots[] = {
    {kUart, 3, "UARTFIFOLevelSet"},
    {kUart, 5, "UARTConfigSetExpClk"},
    {kUart, 7, "UARTEnable"},
    {kUart, 11, "UARTCharsAvail"},
    {kUart, 12, "UARTSpaceAvail"},
    {kUart, 13, "UARTCharGetNonBlocking"},
    {kUart, 15, "UARTCharPutNonBlocking"},
    {kUart, 17, "UARTIntEnable"},
    {kUart, 18, "UARTIntDisable"},
    {kUart, 19, "UARTIntStatus"},
    {kUart, 20, "UARTIntClear"},
    {kSysCtl, 4, "SysCtlPeripheralPresent"},
    {kSysCtl, 6, "SysCtlPeripheralEnable"},
    {kInterrupt, 0, "IntEnable"},
    {kInterrupt, 1, "IntMasterEnable"},
    {kInterrupt, 2, "IntMasterDisable"},
    {kInterrupt, 3, "IntDisable"},
};

// The tables in use and their number of slots.
struct Table {
  std::uint32_t index;
  std::uint32_t slots;
};
// Each count is one more than the highest slot used above: UART slot 20 gives 21, slot 6 gives 7
// and slot 3 gives 4.
constexpr Table kTables[] = {
    {kUart, 21},
    {kSysCtl, 7},
    {kInterrupt, 4},
};
// Every other entry of the table of tables points at a table of traps of
// this many slots, g_sROMEmptyTable<entry>.
constexpr std::uint32_t kEmptyTableSlots = 64;

// Covers all 16 indices in order: the three in kTables keep their own slot counts, the other 13
// get kEmptyTableSlots.
std::vector<Table> everyTable() {
  std::vector<Table> all;
  for (std::uint32_t i = 0; i < kNumTables; ++i) {
    const auto used = std::find_if(std::begin(kTables), std::end(kTables), [&](const Table& t) { return t.index == i; });
    all.push_back(used != std::end(kTables) ? *used : Table{i, kEmptyTableSlots});
  }
  return all;
}

class RomImageTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the bodies use the image without
  // checking it again.
  void SetUp() override { ASSERT_TRUE(elf().ok()) << elf().error(); }

  static const ElfFile& elf() { return deliverable("vandrel-rom.elf"); }

  // An address without contents fails the test but does not stop it; the filler value lets the
  // caller's own checks go on.
  static std::uint32_t word(std::uint32_t addr) {
    auto w = elf().read32(addr);
    EXPECT_TRUE(w.has_value()) << "no contents at 0x" << std::hex << addr;
    return w.value_or(0xDEADBEEF);
  }

  // Word i of the table of tables: the address of table i.
  static std::uint32_t tableAddress(std::uint32_t table) { return word(kTableOfTables + 4 * table); }
};

TEST_F(RomImageTest, TableOfTablesListsTheUartSystemControlAndInterruptTablesAndTrapTablesElsewhere) {
  for (std::uint32_t i = 0; i < kNumTables; ++i) {
    SCOPED_TRACE("table " + std::to_string(i));
    const bool used = i == kUart || i == kSysCtl || i == kInterrupt;
    const std::uint32_t addr = tableAddress(i);
    EXPECT_NE(addr, 0u) << "a call through it would read its slot from the vector table";
    EXPECT_EQ(addr % 4, 0u);
    // The table of tables takes 64 bytes, so the lowest address allowed is 0x01000050.
    EXPECT_GE(addr, kTableOfTables + 4 * kNumTables) << "overlaps the table of tables";
    EXPECT_LT(addr, kRomBase + kRomSize);
    if (!used) {
      const ElfSymbol* table = elf().symbol("g_sROMEmptyTable" + std::to_string(i));
      ASSERT_NE(table, nullptr);
      EXPECT_EQ(table->value, addr);
      EXPECT_EQ(table->size, 4 * kEmptyTableSlots);
    }
  }
}

TEST_F(RomImageTest, EachUsedSlotHoldsTheRoutineOfItsNameInThumbState) {
  for (const auto& [table, slot, routine] : kUsedSlots) {
    SCOPED_TRACE(routine);
    const ElfSymbol* fn = elf().symbol(routine);
    ASSERT_NE(fn, nullptr) << "the ROM image lacks the routine";
    EXPECT_EQ(fn->type, static_cast<unsigned>(STT_FUNC));
    const std::uint32_t entry = word(tableAddress(table) + 4 * slot);
    // The symbol of a Thumb function carries bit 0 in its value, so the two compare whole, without
    // masking.
    EXPECT_EQ(entry, fn->value);
    EXPECT_EQ(entry & 1u, 1u) << "bit 0 (Thumb state) clear";
  }
}

TEST_F(RomImageTest, EveryOtherSlotPointsAtATrapOfItsOwnNeverAtZero) {
  // The traps: undefined instructions, one per empty slot, so that a call
  // through one stops there and the simulator can tell which slot it was.
  const ElfSymbol* begin = elf().symbol("__rom_empty_slots");
  const ElfSymbol* end = elf().symbol("__rom_empty_slots_end");
  ASSERT_NE(begin, nullptr);
  ASSERT_NE(end, nullptr);
  std::vector<std::uint32_t> seen;
  for (const auto& [table, slots] : everyTable()) {
    for (std::uint32_t slot = 0; slot < slots; ++slot) {
      bool used = false;
      for (const auto& u : kUsedSlots) used |= u.table == table && u.slot == slot;
      if (used) continue;
      SCOPED_TRACE("table " + std::to_string(table) + " slot " + std::to_string(slot));
      const std::uint32_t entry = word(tableAddress(table) + 4 * slot);
      EXPECT_EQ(entry & 1u, 1u) << "Thumb state";
      // Bit 0 only selects Thumb state; the instruction itself lies at the even address.
      const std::uint32_t trap = entry & ~1u;
      EXPECT_GE(trap, begin->value);
      EXPECT_LT(trap, end->value);
      // The trap is a halfword but reads are by aligned word. trap & 2 is 0 or 2, so the shift is
      // 0 or 16: a trap at 0x01000402 is the upper half of the word at 0x01000400.
      EXPECT_EQ(word(trap & ~3u) >> (8 * (trap & 2u)) & 0xFFFFu, 0xDE00u) << "udf #0";
      EXPECT_EQ(std::count(seen.begin(), seen.end(), trap), 0) << "a trap shared with another slot";
      seen.push_back(trap);
    }
  }
  // The three tables in use have 21 + 7 + 4 = 32 slots, 17 of them used, which leaves 15; the 13
  // others add 832, for 847 traps. A slot added to kUsedSlots or kTables changes the 15.
  EXPECT_EQ(seen.size(), 15u + 13u * kEmptyTableSlots);
}

TEST_F(RomImageTest, EverythingIsReadOnlyAndInsideTheRom) {
  for (const auto& s : elf().sections()) {
    // Sections that take no space in memory, such as debug information, have no address to check.
    if (!s.allocated() || s.size == 0) continue;
    EXPECT_FALSE(s.writable()) << s.name << ": a ROM routine has no RAM";
    EXPECT_GE(s.addr, kRomBase) << s.name;
    // The end is one past the last byte, so a section may end exactly at the ROM's end.
    EXPECT_LE(s.end(), kRomBase + kRomSize) << s.name;
  }
}

TEST_F(RomImageTest, BinaryImageStartsAtTheRomBase) {
  std::ifstream in(deliverablePath("vandrel-rom.bin"), std::ios::binary);
  const std::vector<std::uint8_t> bin{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // A file that cannot be opened reads as an empty vector and stops here, as does one too short to
  // hold the table of tables (80 bytes).
  ASSERT_GE(bin.size(), kTableOfTables - kRomBase + 4 * kNumTables)
      << deliverablePath("vandrel-rom.bin") << " missing or short";
  for (std::uint32_t offset = 0; offset < bin.size(); offset += 4) {
    std::uint32_t w = 0;
    // Builds the word little-endian, lowest address in the lowest byte. If the file ends within a
    // word, the missing bytes count as zero.
    for (unsigned i = 0; i < 4 && offset + i < bin.size(); ++i) w |= std::uint32_t{bin[offset + i]} << (8 * i);
    // Gaps between sections are written as zeros.
    ASSERT_EQ(w, elf().read32(kRomBase + offset).value_or(0)) << "at 0x" << std::hex << kRomBase + offset;
  }
}

}  // namespace
}  // namespace vandrel::image_testing
