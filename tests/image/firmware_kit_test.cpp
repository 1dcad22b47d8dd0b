// What the firmware kit gives every image, read from the built images: a
// weak handler name for every vector, a handler installed by defining that
// name, the C library from newlib-nano (and no heap or stdio), and the stack
// size as a parameter of the link.
#include <elf.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "startup/handlers.h"
#include "tests/image/elf_file.h"

namespace vandrel::image_testing {
namespace {

struct Handler {
  unsigned entry;
  const char* name;
};

#define VANDREL_TEST_HANDLER(number, name) {number, #name},
constexpr Handler kDefaulted[] = {
    VANDREL_CORE_HANDLERS(VANDREL_TEST_HANDLER) VANDREL_INTERRUPT_HANDLERS(VANDREL_TEST_HANDLER)};
#undef VANDREL_TEST_HANDLER

std::uint32_t vectorOf(const ElfFile& elf, unsigned entry) { return elf.read32(4 * entry).value_or(0xDEADBEEF); }

TEST(HandlerNamesTest, EveryVectorNamesAWeakHandlerAtItsDefault) {
  const ElfFile& elf = deliverable("vandrel.elf");
  ASSERT_TRUE(elf.ok()) << elf.error();
  const ElfSymbol* fallback = elf.symbol("IntDefaultHandler");
  ASSERT_NE(fallback, nullptr);

  std::vector<bool> named(128, false);
  for (const Handler& h : kDefaulted) {
    SCOPED_TRACE(h.name);
    ASSERT_LT(h.entry, 128u);
    EXPECT_FALSE(named[h.entry]) << "entry " << h.entry << " named twice";
    named[h.entry] = true;
    const ElfSymbol* s = elf.symbol(h.name);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->type, static_cast<unsigned>(STT_FUNC));
    EXPECT_EQ(vectorOf(elf, h.entry), s->value) << "entry " << h.entry;
    if (std::string(h.name) == "UARTStdioIntHandler") {
      // The console is linked: its handler, a function of its own, wins.
      EXPECT_EQ(s->bind, static_cast<unsigned>(STB_GLOBAL));
      EXPECT_NE(s->value, fallback->value);
      continue;
    }
    EXPECT_EQ(s->bind, static_cast<unsigned>(STB_WEAK));
    EXPECT_EQ(s->value, fallback->value) << "falls back to IntDefaultHandler";
    // Without a size, so that reports name the sized IntDefaultHandler.
    EXPECT_EQ(s->size, 0u);
  }
  for (const auto& [name, fallbackName, entry] :
       {std::tuple{"NMIHandler", "NmiSR", 2u}, std::tuple{"HardFaultHandler", "FaultISR", 3u}}) {
    const ElfSymbol* s = elf.symbol(name);
    ASSERT_NE(s, nullptr) << name;
    EXPECT_EQ(s->bind, static_cast<unsigned>(STB_WEAK)) << name;
    EXPECT_EQ(s->value, elf.symbol(fallbackName)->value) << name;
    EXPECT_EQ(vectorOf(elf, entry), s->value) << name;
    named[entry] = true;
  }
  // The rest: the stack pointer, reset, the reserved entries and the IRQs the
  // chip does not have (68, 69, 74), which stay 0.
  for (unsigned entry = 2; entry < 128; ++entry) {
    if (named[entry]) continue;
    EXPECT_TRUE(entry == 7 || entry == 8 || entry == 9 || entry == 10 || entry == 13 || entry == 84 ||
                entry == 85 || entry == 90)
        << "entry " << entry << " has no handler name";
    EXPECT_EQ(vectorOf(elf, entry), 0u) << "entry " << entry;
  }
}

TEST(HandlerNamesTest, AnImageInstallsAHandlerByDefiningItsName) {
  // systick-idle defines SysTickHandler; the console is linked but unused by
  // bench-register-loop, so UART0 keeps the default there.
  const ElfFile& idle = deliverable("test/systick-idle.elf");
  ASSERT_TRUE(idle.ok()) << idle.error();
  const ElfSymbol* tick = idle.symbol("SysTickHandler");
  ASSERT_NE(tick, nullptr);
  EXPECT_EQ(tick->bind, static_cast<unsigned>(STB_GLOBAL));
  EXPECT_GT(tick->size, 0u);
  EXPECT_EQ(vectorOf(idle, 15), tick->value);
  EXPECT_NE(tick->value, idle.symbol("IntDefaultHandler")->value);

  const ElfFile& loop = deliverable("bench/bench-register-loop.elf");
  ASSERT_TRUE(loop.ok()) << loop.error();
  EXPECT_EQ(vectorOf(loop, 21), loop.symbol("IntDefaultHandler")->value)
      << "an image that does not use the console keeps UART0's default";
}

std::string readText(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << "cannot read " << path;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(CLibraryTest, CompilerEmittedCallsComeFromNewlibNano) {
  const ElfFile& elf = deliverable("test/c-library.elf");
  ASSERT_TRUE(elf.ok()) << elf.error();
  const std::string map = readText(deliverablePath("test/c-library.map"));
  for (const char* function : {"memset", "memcpy", "memmove", "memcmp", "strlen"}) {
    SCOPED_TRACE(function);
    const ElfSymbol* s = elf.symbol(function);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->defined);
    EXPECT_NE(map.find("libc_nano.a(lib_a-" + std::string(function) + ".o)"), std::string::npos)
        << "not from newlib-nano's libc_nano.a";
  }
}

TEST(CLibraryTest, NoImageCarriesAHeapOrStdio) {
  for (const char* image : {"vandrel.elf", "test/c-library.elf", "test/uart-line.elf"}) {
    const ElfFile& elf = deliverable(image);
    ASSERT_TRUE(elf.ok()) << elf.error();
    for (const char* name : {"malloc", "_malloc_r", "_sbrk", "free", "printf", "puts", "_write", "_impure_ptr"})
      EXPECT_EQ(elf.symbol(name), nullptr) << name << " in " << image;
  }
}

TEST(StackSizeTest, TheLinkTakesTheStackSizeAndKeepsTheStack8ByteAligned) {
  for (const auto& [image, size] : {std::pair{"vandrel.elf", 512u}, std::pair{"test/stack-1k.elf", 1024u}}) {
    SCOPED_TRACE(image);
    const ElfFile& elf = deliverable(image);
    ASSERT_TRUE(elf.ok()) << elf.error();
    const ElfSection* stack = elf.section(".stack");
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(stack->size, size);
    EXPECT_EQ(elf.symbol("__STACK_SIZE")->value, size);
    EXPECT_EQ(stack->addr % 8, 0u);
    EXPECT_EQ(elf.symbol("__STACK_END")->value, stack->addr + size);
  }
}

}  // namespace
}  // namespace vandrel::image_testing
