/*
 * Checks how an ELF file becomes an image: its segments, symbols and entry point, the one-line
 * errors for files that cannot be used, and the warning about a start address that disagrees with
 * the vector table. Some tests read programs built for the CPU tests, and damaged variants are
 * made from one of those by cutting it short or changing a byte. For segment layouts and vector
 * tables the tests build tiny executables in memory. Since the loader takes a path, such bytes
 * first go to a file in the test temp directory.
 */
#include "sim/cpu/elf_image.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <iterator>
#include <string>
#include <vector>

#include "sim/cpu/sim_error.h"
#include "tests/sim_cpu/test_machine.h"

namespace vandrel::sim {
namespace {

using test::programPath;

// Binary mode keeps the bytes as they are on disk, since the tests patch and cut them by file
// offset.
std::vector<char> fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The stream is a temporary, so it is flushed and closed before the path is returned and the
// loader can read the whole file. A second call with the same name replaces the earlier contents.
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
  // The word is little-endian, stored as 00 80 00 20, so its top byte is at index 3.
  EXPECT_EQ(flash.bytes[3], 0x20) << "word 0, the initial stack pointer 0x20008000";
  const ElfSegment& bss = image.segments()[1];
  EXPECT_EQ(bss.address, 0x20000000u);
  EXPECT_TRUE(bss.bytes.empty());
  EXPECT_GT(bss.memorySize, 0u);

  const auto reset = image.symbol("reset");
  ASSERT_TRUE(reset);
  EXPECT_EQ(*reset & 1, 0u) << "function values come without the Thumb bit";
  // The entry point keeps the Thumb bit that symbol() leaves out, so it is set again before
  // comparing.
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
  // Each call changes one byte in a fresh copy, so a case has a single defect. Offset 4 is the
  // file class (2 is 64-bit), 5 the byte order (2 is big-endian) and 18 the low byte of the
  // machine number (62 is x86-64).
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
      // rfind from position 0 can match only at the start, so the message must begin with the
      // path.
      EXPECT_EQ(what.rfind(c.path + ": ", 0), 0u) << c.name << ": " << what;
      EXPECT_NE(what.find(c.problem), std::string::npos) << c.name << ": " << what;
      EXPECT_EQ(what.find('\n'), std::string::npos) << c.name << ": " << what;
    }
  }
}

// A minimal ARM executable with the given loadable segments, each filled
// with its own byte, and a vector table word 1 of `resetVector` when segment
// 0 starts at 0.
struct Seg {
  // As in a program header, filesz bytes come from the file, and the rest up to memsz is a tail to
  // be zeroed. paddr is the load address, which differs from vaddr for data that is copied out of
  // flash at startup.
  std::uint32_t vaddr, paddr, filesz, memsz;
};
// Lays out a 52-byte file header, one 32-byte program header per segment, then the segments' bytes
// in order. There are no sections or symbols. With two segments the first data byte is at 52 + 64
// = 116.
std::vector<char> executable(std::uint32_t entry, const std::vector<Seg>& segs, std::uint32_t resetVector = 0) {
  std::vector<char> b(52 + 32 * segs.size(), 0);
  // Writes the low `size` bytes of v in little-endian order. It indexes the vector afresh on each
  // call, so it still works after a resize has moved the storage.
  const auto put = [&b](std::size_t at, std::uint32_t v, int size) {
    for (int i = 0; i < size; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
  };
  const char ident[] = {0x7f, 'E', 'L', 'F', 1, 1, 1};
  std::copy(std::begin(ident), std::end(ident), b.begin());
  put(16, 2, 2);   // ET_EXEC
  put(18, 40, 2);  // EM_ARM
  put(20, 1, 4);
  put(24, entry, 4);
  put(28, 52, 4);  // program headers right after the header
  put(40, 52, 2);
  put(42, 32, 2);
  put(44, static_cast<std::uint32_t>(segs.size()), 2);
  put(46, 40, 2);
  for (std::size_t i = 0; i < segs.size(); ++i) {
    const std::size_t ph = 52 + 32 * i;
    put(ph, 1, 4);  // PT_LOAD
    // The file offset is the current end of the buffer, so this must be written before the resize
    // below appends this segment's bytes.
    put(ph + 4, static_cast<std::uint32_t>(b.size()), 4);
    put(ph + 8, segs[i].vaddr, 4);
    put(ph + 12, segs[i].paddr, 4);
    put(ph + 16, segs[i].filesz, 4);
    put(ph + 20, segs[i].memsz, 4);
    put(ph + 24, 5, 4);
    put(ph + 28, 4, 4);
    const std::size_t data = b.size();
    b.resize(data + segs[i].filesz, static_cast<char>(0x10 + i));
    // The table's second word sits 4 bytes into the segment. A segment shorter than 8 bytes or
    // loaded elsewhere keeps its plain fill.
    if (i == 0 && segs[i].paddr == 0 && segs[i].filesz >= 8) put(data + 4, resetVector, 4);
  }
  return b;
}

// Overlap is judged where bytes are loaded, not where they run: data with vaddr 0x20000000 and
// paddr 0xF0 hits code that ends at 0x100, and the first shared address is reported. Ends are
// exclusive, so 0x100 may follow 0 to 0x100. A zero tail counts at its run address, which is why
// the last case loads although its tail starts at 0x20000020.
TEST(ElfImage, RefusesSegmentsThatProgramTheSameBytesAndLoadsNeighbours) {
  const struct {
    const char* name;
    std::vector<Seg> segs;
    const char* problem;  // nullptr: loads
  } cases[] = {
      {"file bytes over file bytes", {{0, 0, 0x100, 0x100}, {0x80, 0x80, 0x100, 0x100}},
       "segments 0 and 1 overlap at 0x00000080"},
      {"zero tail over file bytes", {{0x20000000, 0x20000000, 0, 0x100}, {0x20000040, 0x20000040, 0x10, 0x10}},
       "segments 0 and 1 overlap at 0x20000040"},
      {"data's flash copy over code", {{0, 0, 0x100, 0x100}, {0x20000000, 0xF0, 0x20, 0x40}},
       "segments 0 and 1 overlap at 0x000000f0"},
      {"back to back", {{0, 0, 0x100, 0x100}, {0x100, 0x100, 0x100, 0x100}}, nullptr},
      {"data copied from flash, tail in SRAM", {{0, 0, 0x100, 0x100}, {0x20000000, 0x100, 0x20, 0x40}}, nullptr},
  };
  for (const auto& c : cases) {
    // Entry 1 does not match the reset vector of 0, but that is just a warning and does not stop a
    // load.
    const std::string path = writeFile("segments.elf", executable(1, c.segs));
    try {
      const ElfImage image = ElfImage::load(path);
      EXPECT_EQ(c.problem, nullptr) << c.name << ": loaded";
      EXPECT_EQ(image.segments().size(), 2u) << c.name;
    } catch (const SimError& e) {
      // This must end the test at once, because the next line appends c.problem to a string and a
      // null pointer there is undefined.
      ASSERT_NE(c.problem, nullptr) << c.name << ": " << e.what();
      EXPECT_EQ(std::string(e.what()), path + ": " + c.problem) << c.name;
    }
  }
}

TEST(ElfImage, WarnsInOneLineWhenTheEntryPointIsNotTheResetVector) {
  const std::string agree = writeFile("agree.elf", executable(0x101, {{0, 0, 0x200, 0x200}}, 0x101));
  EXPECT_EQ(ElfImage::load(agree).entryWarning(), std::nullopt);
  const std::string differ = writeFile("differ.elf", executable(0x101, {{0, 0, 0x200, 0x200}}, 0x181));
  EXPECT_EQ(ElfImage::load(differ).entryWarning(),
            differ + ": entry point 0x00000101 differs from the reset vector 0x00000181; the core starts at "
                     "the reset vector");
  // No vector table in the image: nothing to compare.
  const std::string sramOnly = writeFile("sram.elf", executable(0x20000001, {{0x20000000, 0x20000000, 8, 8}}));
  EXPECT_EQ(ElfImage::load(sramOnly).entryWarning(), std::nullopt);
}

}  // namespace
}  // namespace vandrel::sim
