// The core's trace and debug blocks end to end, each shown by its test image
// (tests/images/): delays counted by the DWT's cycle counter.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sim/board/board.h"
#include "sim/cpu/elf_image.h"
#include "tests/integration/firmware_fixture.h"
#include "tests/integration/sim_process.h"

namespace vandrel::sim::testing {
namespace {

using ::testing::HasSubstr;

constexpr std::uint32_t kPn1Data = 0x40064000 + (0x02 << 2);  // GPIO port N's DATA, address mask PN1
constexpr std::uint32_t kCyccnt = 0xE0001004;
constexpr SimTime kCycle = kSecond / 16'000'000;  // the clock the chip starts on

std::string imagePath(const std::string& name) { return (targetOut() / "test" / (name + ".elf")).string(); }

TEST(CycleCounterImage, DelaysCountedByCyccntToggleD1EveryTenthOfASecond) {
  const ElfImage image = ElfImage::load(imagePath("cyccnt-delay"));
  const ElfImage rom = ElfImage::load(targetOut() / "vandrel-rom.elf");
  Board board(image, rom);
  std::string text;
  board.onTransmit([&](SimTime, std::uint8_t b) { text += static_cast<char>(b); });
  std::vector<SimTime> toggles;
  std::vector<std::pair<SimTime, std::uint32_t>> counts;
  board.machine().onMmio([&](const MmioAccess& a) {
    if (a.write && a.address == kPn1Data) toggles.push_back(a.time);
    if (!a.write && a.address == kCyccnt && counts.size() < 2) counts.push_back({a.time, a.value});
  });
  const RunResult r = board.run(650 * kMillisecond);
  ASSERT_EQ(r.reason, StopReason::TimeLimit) << r.message;
  EXPECT_EQ(text, "cyccnt\r\n");
  // CYCCNT was set to 0 and started just before its first read: the count
  // it reads is the cycles since, one per instruction.
  ASSERT_EQ(counts.size(), 2u);
  EXPECT_LT(counts[0].second, 20u);
  EXPECT_EQ((counts[1].second - counts[0].second) * kCycle, counts[1].first - counts[0].first);
  // Every delay runs the same instructions: the toggles are equally far
  // apart, 1.6 M cycles and less than one pass of the polling loop more.
  ASSERT_EQ(toggles.size(), 6u);
  const SimTime period = toggles[1] - toggles[0];
  for (std::size_t i = 2; i < toggles.size(); ++i) EXPECT_EQ(toggles[i] - toggles[i - 1], period) << i;
  EXPECT_GE(period, 100 * kMillisecond);
  EXPECT_LT(period, 100 * kMillisecond + 20 * kCycle);
}

}  // namespace
}  // namespace vandrel::sim::testing
