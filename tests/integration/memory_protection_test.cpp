// The MPU end to end: an image that sets up its regions through the driver
// library and reads a word of a block no code may touch reports the
// MemManage fault its handler saw (tests/images/mpu_fault.cpp).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "sim/board/board.h"
#include "sim/cpu/elf_image.h"
#include "tests/integration/firmware_fixture.h"

namespace vandrel::sim::testing {
namespace {

TEST(MemoryProtectionImage, AReadOfTheGuardedBlockIsAMemManageFaultWithItsAddressInMmfar) {
  const ElfImage image = ElfImage::load(targetOut() / "test" / "mpu-fault.elf");
  const ElfImage rom = ElfImage::load(targetOut() / "vandrel-rom.elf");
  Board board(image, rom);
  std::string text;
  board.onTransmit([&](SimTime, std::uint8_t b) { text += static_cast<char>(b); });
  const RunResult r = board.run(400 * kMillisecond);
  ASSERT_EQ(r.reason, StopReason::TimeLimit) << r.message;
  const std::uint32_t guarded = image.symbol("g_pui32Guarded").value_or(0);
  ASSERT_NE(guarded, 0u);
  const std::string::size_type at = text.find("PC 0x");
  ASSERT_NE(at, std::string::npos) << text;
  // DACCVIOL with MMARVALID; MMFAR the word read, g_pui32Guarded[3].
  EXPECT_EQ(text.substr(0, at), fmt::format("mpu: 8 regions\r\nMemManage: CFSR 0x00000082 MMFAR 0x{:08x} ", guarded + 12));
  // The stacked PC is the faulting load's, in main.
  const std::uint32_t pc = static_cast<std::uint32_t>(std::stoul(text.substr(at + 5, 8), nullptr, 16));
  EXPECT_EQ(image.symbolize(pc).substr(0, 5), "main+") << text;
}

}  // namespace
}  // namespace vandrel::sim::testing
