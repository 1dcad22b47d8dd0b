// The firmware image vandrel.elf as built: the vector table, the reset and
// fault handlers, and where everything lies in flash and SRAM.
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/image/elf_file.h"

namespace vandrel::image_testing {
namespace {

// 1 MiB of flash from address 0 and 256 KiB of SRAM from 0x20000000.
constexpr std::uint32_t kFlashBase = 0x00000000;
constexpr std::uint32_t kFlashSize = 0x00100000;
constexpr std::uint32_t kSramBase = 0x20000000;
constexpr std::uint32_t kSramSize = 0x00040000;

// The end is exclusive: a range that finishes exactly at the limit still fits.
bool inFlash(std::uint32_t addr, std::uint32_t size) {
  return addr >= kFlashBase && addr + size <= kFlashBase + kFlashSize;
}
bool inSram(std::uint32_t addr, std::uint32_t size) {
  return addr >= kSramBase && addr + size <= kSramBase + kSramSize;
}

class VandrelImageTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(elf().ok()) << elf().error(); }

  static const ElfFile& elf() { return deliverable("vandrel.elf"); }

  // A missing symbol records a failure and yields 0, so the test goes on and reports its other
  // expectations too.
  static std::uint32_t symbolValue(const std::string& name) {
    const ElfSymbol* s = elf().symbol(name);
    EXPECT_NE(s, nullptr) << name << " is not in vandrel.elf";
    return s ? s->value : 0;
  }

  // The table starts at address 0, so entry 21 is the word at 84. An entry without contents fails
  // and returns a value with bit 0 set that no handler is expected to have.
  static std::uint32_t vector(unsigned entry) {
    auto word = elf().read32(4 * entry);
    EXPECT_TRUE(word.has_value()) << "no contents at vector entry " << entry;
    return word.value_or(0xDEADBEEF);
  }
};

// What each entry of the table holds; nullptr for 0.
struct VectorRange {
  // Both ends are inclusive.
  unsigned first;
  unsigned last;
  const char* handler;
};

// The ranges must rise without gap or overlap from 1 to 127, which the test using them checks.
// Entry 0 is absent because it holds the initial stack pointer, not a handler.
constexpr VectorRange kVectors[] = {
    {1, 1, "ResetISR"},
    {2, 2, "NmiSR"},
    {3, 3, "FaultISR"},
    {4, 6, "IntDefaultHandler"},  // memory-management, bus and usage fault
    {7, 10, nullptr},             // reserved
    {11, 12, "IntDefaultHandler"},
    {13, 13, nullptr},  // reserved
    {14, 20, "IntDefaultHandler"},
    {21, 21, "UARTStdioIntHandler"},  // UART0
    {22, 83, "IntDefaultHandler"},
    {84, 85, nullptr},
    {86, 89, "IntDefaultHandler"},
    {90, 90, nullptr},
    {91, 127, "IntDefaultHandler"},
};

TEST_F(VandrelImageTest, VectorTableIsTheFirst512BytesOfFlash) {
  const ElfSection* intvecs = elf().section(".intvecs");
  ASSERT_NE(intvecs, nullptr);
  EXPECT_EQ(intvecs->addr, 0u);
  EXPECT_EQ(intvecs->size, 512u);
  EXPECT_EQ(intvecs->type, static_cast<std::uint32_t>(SHT_PROGBITS));

  const ElfSymbol* table = elf().symbol("g_pfnVectors");
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->value, 0u);
  // 128 entries of 4 bytes are the 512 bytes of the section.
  EXPECT_EQ(table->size, 128u * 4);

  for (const auto& s : elf().sections()) {
    // The table begins at 0, so nothing can lie before it, and it is enough that each other
    // section starts at 512 or later. Empty sections occupy nothing and are passed over.
    if (s.allocated() && s.size > 0 && s.name != ".intvecs") {
      EXPECT_GE(s.addr, intvecs->end()) << s.name << " overlaps the vector table";
    }
  }
}

TEST_F(VandrelImageTest, EveryVectorEntryHoldsItsHandlerInThumbStateOrZero) {
  unsigned next = 1;
  for (const auto& range : kVectors) {
    // A range edited into the wrong place would otherwise leave an entry unchecked without notice.
    // The check after the loop makes sure the last range reaches 127.
    ASSERT_EQ(range.first, next) << "the expected table must cover every entry once";
    next = range.last + 1;
    for (unsigned entry = range.first; entry <= range.last; ++entry) {
      SCOPED_TRACE("entry " + std::to_string(entry));
      if (!range.handler) {
        EXPECT_EQ(vector(entry), 0u);
        continue;
      }
      const ElfSymbol* handler = elf().symbol(range.handler);
      ASSERT_NE(handler, nullptr) << range.handler;
      EXPECT_EQ(handler->type, static_cast<unsigned>(STT_FUNC)) << range.handler;
      // Both sides carry the Thumb bit, the symbol value of a Thumb function included, so no
      // masking is needed.
      EXPECT_EQ(vector(entry), handler->value) << range.handler;
      EXPECT_EQ(vector(entry) & 1u, 1u) << "bit 0 (Thumb state) clear in " << range.handler;
    }
  }
  EXPECT_EQ(next, 128u);
}

TEST_F(VandrelImageTest, InitialStackPointerIsStackTopAboveTheStackRegion) {
  const std::uint32_t top = symbolValue("__STACK_TOP");
  EXPECT_EQ(vector(0), top);
  // The stack region's base plus 4 KiB: writable SRAM that nothing else uses.
  EXPECT_EQ(top, symbolValue("__stack") + 0x1000);
  // The stack grows down and the pointer is lowered before a store, so the first word pushed lands
  // at top - 4. The top itself may be the end of SRAM.
  EXPECT_TRUE(inSram(top - 4, 4)) << std::hex << top;
  for (const auto& s : elf().sections()) {
    if (s.allocated() && s.writable()) {
      // Writable sections may lie between the stack region and the top; what is checked is that
      // none reaches past the top.
      EXPECT_LE(s.end(), top) << s.name;
    }
  }
}

TEST_F(VandrelImageTest, StackRegionIs512BytesBetweenBssAndData) {
  const ElfSection* stack = elf().section(".stack");
  const ElfSection* bss = elf().section(".bss");
  const ElfSection* data = elf().section(".data");
  ASSERT_NE(stack, nullptr);
  ASSERT_NE(bss, nullptr);
  ASSERT_NE(data, nullptr);

  EXPECT_EQ(stack->type, static_cast<std::uint32_t>(SHT_NOBITS)) << "the stack is not loaded";
  EXPECT_EQ(stack->size, 0x200u);
  EXPECT_EQ(symbolValue("__stack"), stack->addr);
  // A linker symbol carries its number as its address, so the size is read as a symbol value.
  EXPECT_EQ(symbolValue("__STACK_SIZE"), 0x200u);
  EXPECT_EQ(symbolValue("__STACK_END"), stack->addr + 0x200);

  // The three sections must touch: .bss starts SRAM, .stack begins where it ends and .data where
  // .stack ends. Alignment padding between them would fail these checks.
  EXPECT_EQ(bss->addr, kSramBase);
  EXPECT_EQ(stack->addr, bss->end());
  EXPECT_EQ(data->addr, stack->end());
  EXPECT_TRUE(inSram(data->addr, data->size));
}

TEST_F(VandrelImageTest, WritableSectionsLieInSramAndEverythingLoadedInFlash) {
  for (const auto& s : elf().sections()) {
    if (!s.allocated()) continue;
    if (s.writable()) {
      EXPECT_TRUE(inSram(s.addr, s.size)) << s.name << " at 0x" << std::hex << s.addr;
    } else {
      EXPECT_TRUE(inFlash(s.addr, s.size)) << s.name << " at 0x" << std::hex << s.addr;
    }
  }
  // What a flasher writes, the load image of .data included, is flash.
  for (const auto& seg : elf().segments()) {
    // The physical address is where contents are stored, the virtual one where they are used. For
    // .data these are flash and SRAM. A segment without file bytes has nothing to write and is
    // skipped.
    if (seg.type == PT_LOAD && seg.fileSize > 0) {
      EXPECT_TRUE(inFlash(seg.paddr, seg.fileSize)) << "segment loaded at 0x" << std::hex << seg.paddr;
    }
  }
}

// Thumb-2 B.W (encoding T4): the target of the branch at addr, or nothing if
// the two halfwords are not a branch without link.
std::optional<std::uint32_t> branchWideTarget(std::uint32_t addr, std::uint16_t hw1, std::uint16_t hw2) {
  // The first halfword must begin with the bits 11110. In the second, bit 15 and bit 12 must be
  // set and bit 14 clear; BL has bit 14 set and is rejected here.
  if ((hw1 & 0xF800) != 0xF000 || (hw2 & 0xD000) != 0x9000) return std::nullopt;
  const std::uint32_t s = (hw1 >> 10) & 1, j1 = (hw2 >> 13) & 1, j2 = (hw2 >> 11) & 1;
  // The two upper offset bits are stored combined with the sign: I = NOT(J XOR S). For F7FF BFFE,
  // S, J1 and J2 are 1, so I1 and I2 are 1, and the offset becomes 0x01FFFFFC, or -4 after sign
  // extension.
  const std::uint32_t i1 = !(j1 ^ s), i2 = !(j2 ^ s);
  std::uint32_t offset = (s << 24) | (i1 << 23) | (i2 << 22) | ((hw1 & 0x3FFu) << 12) | ((hw2 & 0x7FFu) << 1);
  if (s) offset |= 0xFE000000u;  // sign extension from bit 24
  // In Thumb state PC reads as the instruction's address plus 4, so the offset -4 targets the
  // branch itself. Backward branches rely on unsigned wrap-around.
  return addr + 4 + offset;
}

TEST_F(VandrelImageTest, ResetIsOneBranchWithoutLinkToTheRunTimeStartUp) {
  const ElfSymbol* reset = elf().symbol("ResetISR");
  ASSERT_NE(reset, nullptr);
  EXPECT_EQ(reset->bind, static_cast<unsigned>(STB_GLOBAL));
  // Its first instruction is the branch; nothing after it can run.

  const std::uint32_t addr = reset->value & ~1u;
  // A 32-bit Thumb instruction is two little-endian halfwords, the leading one at the lower
  // address, so it cannot be read as one word. The address needs its Thumb bit cleared first.
  const auto hw1 = elf().read16(addr), hw2 = elf().read16(addr + 2);
  ASSERT_TRUE(hw1 && hw2);
  const auto target = branchWideTarget(addr, *hw1, *hw2);
  ASSERT_TRUE(target.has_value()) << std::hex << "not a B.W: " << *hw1 << " " << *hw2;
  // The decoded target has no Thumb bit, so it is taken off the symbol as well.
  EXPECT_EQ(*target, symbolValue("_c_int00") & ~1u);
}

TEST_F(VandrelImageTest, FaultHandlersAreLocalAndEachABranchToItself) {
  for (const char* name : {"NmiSR", "FaultISR", "IntDefaultHandler"}) {
    SCOPED_TRACE(name);
    const ElfSymbol* handler = elf().symbol(name);
    ASSERT_NE(handler, nullptr);
    // The lookup prefers a global symbol, so a global of the same name anywhere in the image would
    // be found instead and fail here.
    EXPECT_EQ(handler->bind, static_cast<unsigned>(STB_LOCAL));
    // 0xE7FE: B with offset -4, to its own address.
    EXPECT_EQ(elf().read16(handler->value & ~1u), std::optional<std::uint16_t>(0xE7FE));
  }
}

// A file that cannot be opened gives an empty vector, so callers check the size.
std::vector<std::uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(VandrelImageTest, FlashImagesStartWithTheVectorTable) {
  const std::vector<std::uint8_t> bin = readFile(deliverablePath("vandrel.bin"));
  const ElfSection* intvecs = elf().section(".intvecs");
  ASSERT_NE(intvecs, nullptr);
  // This must be fatal: the comparison below runs over the length of the section, and the first
  // four bytes are indexed later.
  ASSERT_GE(bin.size(), intvecs->bytes.size()) << deliverablePath("vandrel.bin") << " missing or short";
  EXPECT_TRUE(std::equal(intvecs->bytes.begin(), intvecs->bytes.end(), bin.begin()));

  // Intel hex: the first data record is for address 0 and holds entry 0.
  std::ifstream hex(deliverablePath("vandrel.hex"));
  std::string record;
  ASSERT_TRUE(std::getline(hex, record)) << deliverablePath("vandrel.hex") << " missing";
  // After the colon come two digits of length, four of address and two of type, so the type is at
  // character 7. Records other than data, such as an extended address, are skipped.
  while (record.compare(7, 2, "00") != 0 && std::getline(hex, record)) {
  }
  // Eight digits and the terminator. The bytes are printed in file order, not as a little-endian
  // number, because a hex record lists them by rising address.
  char entry0[9];
  std::snprintf(entry0, sizeof entry0, "%02X%02X%02X%02X", bin[0], bin[1], bin[2], bin[3]);
  // A length of 0x10, or 16 bytes, at address 0000. The data digits start at character 9, after
  // the type.
  EXPECT_EQ(record.substr(0, 7), ":100000") << record;
  EXPECT_EQ(record.substr(9, 8), entry0) << record;

  EXPECT_FALSE(readFile(deliverablePath("vandrel.map")).empty()) << deliverablePath("vandrel.map");
}

}  // namespace
}  // namespace vandrel::image_testing
