// The core's trace and debug blocks end to end, each shown by its test image
// (tests/images/): delays counted by the DWT's cycle counter, text printed
// through the ITM's stimulus ports; and the exception trace of the firmware.
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <sstream>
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

std::filesystem::path tempPath(const std::string& name) {
  return std::filesystem::temp_directory_path() / ("vandrel-trace-" + std::to_string(::getpid()) + "-" + name);
}

TEST(ItmImage, EachStimulusPortsBytesReachItsFileAsWrittenAndNothingElse) {
  const auto port0 = tempPath("itm0.txt");
  const auto port1 = tempPath("itm1.txt");
  const SimRun r = runSim({"--fast", "--until", "50ms", "--expect", "itm\r\n", "--itm", port0.string(), "--itm",
                           "1=" + port1.string(), imagePath("itm-print")});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Byte writes on port 0; a halfword and a word on port 1, lowest byte
  // first; port 2 (not enabled) and the write to TER while locked: nothing.
  EXPECT_EQ(readFile(port0), "hello from the ITM\nlocked\n");
  EXPECT_EQ(readFile(port1), "hi!!!\n");
  std::filesystem::remove(port0);
  std::filesystem::remove(port1);

  // On standard output, beside UART0's text; without --itm the writes are
  // dropped and the firmware runs on as before.
  const SimRun out = runSim({"--fast", "--until", "50ms", "--itm", "-", imagePath("itm-print")});
  EXPECT_EQ(out.exitCode, 0) << out.err;
  EXPECT_EQ(out.out, "hello from the ITM\nlocked\nitm\r\n");
  const SimRun none = runSim({"--fast", "--until", "50ms", imagePath("itm-print")});
  EXPECT_EQ(none.exitCode, 0) << none.err;
  EXPECT_EQ(none.out, "itm\r\n");
}

TEST(ItmImage, BadPortsDoubledFilesAndReverseExecutionAreUsageErrors) {
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--itm", "32=x"}, "--itm: stimulus ports are 0 to 31, not 32"},
      {{"--itm", "a", "--itm", "0=b"}, "--itm: port 0 is given two files"},
      {{"--itm", "-", "--itm", "3=-"}, "--itm: '-' is given to two ports"},
      {{"--itm", "5="}, "--itm needs a FILE"},
      // Going back would write their stretch of the run again.
      {{"--gdb", "0", "--history", "64", "--itm", "x"}, "--history does not go with --itm"},
      {{"--gdb", "0", "--history", "64", "--trace-exceptions", "x"}, "--history does not go with --trace-exceptions"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back(imagePath("itm-print"));
    const SimRun r = runSim(args);
    EXPECT_EQ(r.exitCode, 2) << c.says;
    EXPECT_THAT(r.err, HasSubstr(c.says));
  }
}

std::vector<std::vector<std::string>> traceLines(const std::filesystem::path& file) {
  std::vector<std::vector<std::string>> lines;
  std::istringstream in(readFile(file));
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    lines.push_back(std::move(w));
  }
  return lines;
}

TEST(ExceptionTrace, TheConsolesInterruptEntersAndReturnsOnEveryLineOfTheRealImage) {
  const auto file = tempPath("exceptions.txt");
  const SimRun r = runSim({"--fast", "--until", "3.1s", "--trace-exceptions", file.string(),
                           (targetOut() / "vandrel.elf").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(readFile(file), ::testing::StartsWith("# time_s event exception name priority sp detail\n"));
  const auto lines = traceLines(file);
  std::filesystem::remove(file);
  // The banner's transmit interrupts: UART0 (exception 21) from thread
  // mode and back, its frame 32 bytes below the thread's stack.
  ASSERT_GE(lines.size(), 10u);
  for (std::size_t i = 0; i + 1 < lines.size(); i += 2) {
    SCOPED_TRACE(i);
    const auto& in = lines[i];
    const auto& out = lines[i + 1];
    ASSERT_GE(in.size(), 11u);
    ASSERT_GE(out.size(), 13u);
    EXPECT_EQ(std::vector(in.begin() + 1, in.begin() + 5), (std::vector<std::string>{"entry", "21", "IRQ5", "0"}));
    EXPECT_EQ(in[7], "0xfffffff9");
    EXPECT_EQ(in[10], "UARTStdioIntHandler");
    EXPECT_EQ(std::vector(out.begin() + 1, out.begin() + 5), (std::vector<std::string>{"return", "21", "IRQ5", "0"}));
    EXPECT_EQ(std::vector(out.begin() + 7, out.begin() + 10), (std::vector<std::string>{"0xfffffff9", "to", "0"}));
    EXPECT_EQ(std::stoul(out[5], nullptr, 16) - std::stoul(in[5], nullptr, 16), 32u);
    EXPECT_GT(std::stod(out[0]), std::stod(in[0]));
    EXPECT_GT(std::stod(in[0]), 3.0) << "the console starts after the three-second pause";
  }
}

TEST(ExceptionTrace, SysTickEntersOnceAMillisecond) {
  const auto file = tempPath("systick.txt");
  const SimRun r = runSim({"--fast", "--until", "5.5ms", "--trace-exceptions", file.string(), imagePath("systick-idle")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto lines = traceLines(file);
  std::filesystem::remove(file);
  std::vector<double> entries;
  for (const auto& l : lines) {
    ASSERT_GE(l.size(), 3u);
    if (l[1] == "entry") {
      EXPECT_EQ(l[2], "15");
      EXPECT_EQ(l.back(), "SysTickHandler");
      entries.push_back(std::stod(l[0]));
    } else {
      EXPECT_EQ(l[1], "return");
    }
  }
  ASSERT_EQ(entries.size(), 5u);
  for (std::size_t i = 1; i < entries.size(); ++i) EXPECT_NEAR(entries[i] - entries[i - 1], 0.001, 1e-9) << i;
  // The same lines on standard output.
  const SimRun out = runSim({"--fast", "--until", "1.5ms", "--trace-exceptions", "-", imagePath("systick-idle")});
  EXPECT_EQ(out.exitCode, 0) << out.err;
  EXPECT_THAT(out.out, HasSubstr(" entry 15 SysTick 0 0x200001c0 lr 0xfffffff9 handler"));
}

}  // namespace
}  // namespace vandrel::sim::testing
