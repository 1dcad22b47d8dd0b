#include "sim/cpu/elf_image.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/cpu/sim_error.h"
#include "tests/sim_cpu/test_machine.h"

namespace vandrel::sim {
namespace {

using test::programPath;

std::vector<char> fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string writeFile(const std::string& name, const std::vector<char>& bytes) {
  const std::string path = ::testing::TempDir() + name;
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

TEST(ElfImage, LoadsSegmentsAtTheirLoadAddressesAndTheSymbols) {
  const ElfImage image = ElfImage::load(programPath("bad_load"));
  ASSERT_EQ(image.segments().size(), 2u);
  const ElfSegment& flash = image.segments()[0];
  EXPECT_EQ(flash.loadAddress, 0u);
  ASSERT_GE(flash.bytes.size(), 8u);
  EXPECT_EQ(flash.bytes[3], 0x20) << "word 0, the initial stack pointer 0x20008000";
  const ElfSegment& bss = image.segments()[1];
  EXPECT_EQ(bss.address, 0x20000000u);
  EXPECT_TRUE(bss.bytes.empty());
  EXPECT_GT(bss.memorySize, 0u);

  const auto reset = image.symbol("reset");
  ASSERT_TRUE(reset);
  EXPECT_EQ(*reset & 1, 0u) << "function values come without the Thumb bit";
  EXPECT_EQ(image.entry(), *reset | 1);
  EXPECT_EQ(image.symbol("counter"), 0x20000000u);
  EXPECT_FALSE(image.symbol("no_such_symbol"));
}

TEST(ElfImage, SymbolizesAsNameOrNamePlusOffsetIgnoringTheThumbBit) {
  const ElfImage image = ElfImage::load(programPath("bad_load"));
  const std::uint32_t reset = *image.symbol("reset");
  const std::uint32_t badLoad = *image.symbol("bad_load");
  const std::uint32_t unexpected = *image.symbol("unexpected");
  const struct {
    std::uint32_t address;
    std::string want;
  } cases[] = {
      {reset, "reset"},
      {reset | 1, "reset"},
      // A label inside a sized function: the function names it.
      {badLoad, fmt::format("reset+0x{:x}", badLoad - reset)},
      {unexpected + 1, "unexpected"},
      {0x10, ""},          // the vector table has no symbol
      {0x40000000, ""},    // nor do the constants of the .equ kind
  };
  for (const auto& c : cases) EXPECT_EQ(image.symbolize(c.address), c.want) << std::hex << c.address;
}

TEST(ElfImage, RefusesBadFilesWithOneLineNamingTheFileAndTheProblem) {
  const std::vector<char> good = fileBytes(programPath("mmio"));
  const auto patched = [&](std::size_t offset, char value) {
    std::vector<char> b = good;
    b[offset] = value;
    return b;
  };
  const struct {
    const char* name;
    std::string path;
    const char* problem;
  } cases[] = {
      {"missing", ::testing::TempDir() + "does_not_exist.elf", "cannot open: no such file"},
      {"empty", writeFile("empty.elf", {}), "empty file"},
      {"text", writeFile("text.elf", {'h', 'e', 'l', 'l', 'o', '\n'}), "not an ELF file"},
      {"cut in the header", writeFile("cut_header.elf", {good.begin(), good.begin() + 30}), "truncated"},
      {"cut in a segment", writeFile("cut_segment.elf", {good.begin(), good.begin() + 0x1010}), "truncated: segment"},
      {"x86-64", writeFile("x86.elf", patched(18, 62)), "built for x86-64, not ARM"},
      {"64-bit", writeFile("class64.elf", patched(4, 2)), "64-bit"},
      {"big-endian", writeFile("big.elf", patched(5, 2)), "big-endian"},
      {"object file", std::string(VANDREL_CPU_PROGRAMS) + "/mmio.o", "relocatable object"},
  };
  for (const auto& c : cases) {
    try {
      ElfImage::load(c.path);
      ADD_FAILURE() << c.name << ": loaded";
    } catch (const SimError& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.rfind(c.path + ": ", 0), 0u) << c.name << ": " << what;
      EXPECT_NE(what.find(c.problem), std::string::npos) << c.name << ": " << what;
      EXPECT_EQ(what.find('\n'), std::string::npos) << c.name << ": " << what;
    }
  }
}

}  // namespace
}  // namespace vandrel::sim
