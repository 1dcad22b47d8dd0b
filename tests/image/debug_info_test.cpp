// Debug information in every firmware image, and not one byte of flash
// changed by it: vandrel.elf against vandrel-nodebug.elf, the same sources
// linked the same way but compiled without debug information.
#include <elf.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/image/elf_file.h"

namespace vandrel::image_testing {
namespace {

std::vector<char> fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<const ElfSection*> loaded(const ElfFile& elf) {
  std::vector<const ElfSection*> out;
  for (const auto& s : elf.sections()) {
    if (s.allocated() && s.size > 0) out.push_back(&s);
  }
  return out;
}

TEST(DebugInfoTest, DebugInformationChangesNoByteOfTheFlashImage) {
  const ElfFile& withDebug = deliverable("vandrel.elf");
  const ElfFile& without = deliverable("test/vandrel-nodebug.elf");
  ASSERT_TRUE(withDebug.ok()) << withDebug.error();
  ASSERT_TRUE(without.ok()) << without.error();
  ASSERT_NE(without.section(".text"), nullptr);
  EXPECT_EQ(without.section(".debug_info"), nullptr) << "the reference build has debug information";

  const auto a = loaded(withDebug), b = loaded(without);
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE(a[i]->name);
    EXPECT_EQ(a[i]->name, b[i]->name);
    EXPECT_EQ(a[i]->addr, b[i]->addr);
    EXPECT_EQ(a[i]->size, b[i]->size);
    EXPECT_TRUE(a[i]->bytes == b[i]->bytes) << "contents differ";
  }
  EXPECT_EQ(withDebug.symbol("main")->value, without.symbol("main")->value);

  const auto bin = fileBytes(deliverablePath("vandrel.bin"));
  EXPECT_FALSE(bin.empty());
  EXPECT_TRUE(bin == fileBytes(deliverablePath("test/vandrel-nodebug.bin"))) << "vandrel.bin differs";
}

// Every image the build links: the deliverables, the ROM stand-in, the test
// and bench images, the examples. Line tables and types for gdb, and the
// macros (-g3) so that `print UART0_BASE` works too.
TEST(DebugInfoTest, EveryFirmwareImageCarriesFullDebugInformation) {
  namespace fs = std::filesystem;
  unsigned images = 0;
  for (const auto& entry : fs::recursive_directory_iterator(deliverablePath(""))) {
    if (entry.path().extension() != ".elf" || entry.path().stem() == "vandrel-nodebug") continue;
    const ElfFile elf(entry.path().string());
    SCOPED_TRACE(entry.path().string());
    ASSERT_TRUE(elf.ok()) << elf.error();
    for (const char* section : {".debug_info", ".debug_line", ".debug_macro"}) {
      const ElfSection* s = elf.section(section);
      EXPECT_TRUE(s && s->size > 0) << "no " << section;
    }
    ++images;
  }
  EXPECT_GE(images, 10u) << "the image folders look empty";
}

}  // namespace
}  // namespace vandrel::image_testing
