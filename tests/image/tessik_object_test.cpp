// tessik.o, the application module delivered alone: what it defines and what
// it leaves for the link of vandrel to resolve.
#include <elf.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/image/elf_file.h"

namespace vandrel::image_testing {
namespace {

// The order of the checks matters: file type and machine mean something only once the file has
// loaded. Being relocatable is required because the tests look at unresolved names, which a
// finished link would have settled.
class TessikObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(elf().ok()) << elf().error();
    ASSERT_EQ(elf().fileType(), ET_REL) << "tessik.o must be a relocatable object";
    ASSERT_EQ(elf().machine(), EM_ARM);
  }

  static const ElfFile& elf() { return deliverable("tessik.o"); }
};

TEST_F(TessikObjectTest, DefinesTheApplicationAndNothingElse) {
  std::set<std::string> defined;
  for (const auto& s : elf().symbols())
    if (s.defined && s.bind == STB_GLOBAL) defined.insert(s.name);
  // Comparing whole sets catches a missing name as well as an extra one. Only global binding is
  // collected, so static helpers in the module do not count.
  EXPECT_EQ(defined, (std::set<std::string>{"main", "InitConsole", "PrintRunningDots", "g_ui32SysClock"}));

  for (const char* name : {"main", "InitConsole", "PrintRunningDots"}) {
    const ElfSymbol* f = elf().symbol(name);
    ASSERT_NE(f, nullptr) << name;
    EXPECT_EQ(f->type, static_cast<unsigned>(STT_FUNC)) << name;
  }

  // A 32-bit word that is zero at start: in a zero-filled section.
  const ElfSymbol* clock = elf().symbol("g_ui32SysClock");
  ASSERT_NE(clock, nullptr);
  EXPECT_EQ(clock->type, static_cast<unsigned>(STT_OBJECT));
  EXPECT_EQ(clock->size, 4u);
  // The section is found through the symbol, not by a fixed name, so .bss or a section of the
  // variable's own both pass.
  const ElfSection* home = elf().section(clock->section);
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(home->type, static_cast<std::uint32_t>(SHT_NOBITS)) << clock->section;
}

TEST_F(TessikObjectTest, LeavesExactlyTheConsoleAndDriverCallsUnresolved) {
  // Symbols of any binding count here. A helper call added by the compiler, such as a memory copy
  // or a division routine, would appear as another name and fail the test. The null symbol does
  // not, since the loader drops nameless entries.
  std::set<std::string> undefined;
  for (const auto& s : elf().symbols())
    if (!s.defined) undefined.insert(s.name);
  EXPECT_EQ(undefined, (std::set<std::string>{
                           // console
                           "UARTStdioConfig", "UARTprintf",
                           // driver library
                           "SysCtlClockFreqSet", "SysCtlDelay", "SysCtlPeripheralEnable",
                           "GPIOPinConfigure", "GPIOPinTypeUART", "GPIOPinTypePWM",
                           "UARTClockSourceSet", "PWMClockSet", "PWMIntDisable", "PWMGenEnable",
                           "PWMGenConfigure", "PWMGenPeriodSet", "PWMGenPeriodGet",
                           "PWMPulseWidthSet", "PWMDeadBandEnable", "PWMOutputState"}));
}

}  // namespace
}  // namespace vandrel::image_testing
