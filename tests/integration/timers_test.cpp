// Timers, watchdogs and the reset cause end to end, each shown by its test
// image (tests/images/): a 1 kHz timer blinking D1, a watchdog fed and then
// starved, a timer in a mode the simulator lacks, and the reset cause of a
// reset request.
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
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

constexpr std::uint32_t kResc = 0x400FE05C;
constexpr std::uint32_t kPn1Data = 0x40064000 + (0x02 << 2);  // GPIO port N's DATA, address mask PN1

std::string imagePath(const std::string& name) { return (targetOut() / "test" / (name + ".elf")).string(); }

struct BootedImage {
  explicit BootedImage(const std::string& name)
      : image(ElfImage::load(imagePath(name))),
        rom(ElfImage::load(targetOut() / "vandrel-rom.elf")),
        board(std::make_unique<Board>(image, rom)) {}
  ElfImage image;
  ElfImage rom;
  std::unique_ptr<Board> board;
};

TEST(TimerImage, APeriodicTimerTogglesD1EveryHalfSecondExactly) {
  BootedImage b("timer-blink");
  // Every write of PN1 through its DATA register, with its time.
  std::vector<std::pair<SimTime, std::uint32_t>> writes;
  b.board->machine().onMmio([&](const MmioAccess& a) {
    if (a.write && a.address == kPn1Data) writes.push_back({a.time, a.value});
  });
  const RunResult r = b.board->run(3 * kSecond + kMillisecond);
  ASSERT_EQ(r.reason, StopReason::TimeLimit) << r.message;
  ASSERT_EQ(writes.size(), 6u);
  for (std::size_t i = 0; i < writes.size(); ++i) {
    EXPECT_EQ(writes[i].second, i % 2 == 0 ? 0x02u : 0x00u) << i;  // on, off, on, ...
    // 500 time-outs of 16000 clocks at 16 MHz between toggles, to the picosecond.
    if (i > 0) {
      EXPECT_EQ(writes[i].first - writes[i - 1].first, 500 * kMillisecond) << i;
    }
  }
}

TEST(TimerImage, TheVcdShowsPn1TogglingEveryHalfSecondExactly) {
  const auto vcd = std::filesystem::temp_directory_path() / ("vandrel-blink-" + std::to_string(::getpid()) + ".vcd");
  const SimRun r = runSim({"--fast", "--until", "3100ms", "--vcd", vcd.string(), "--vcd-signals", "pn1",
                           "--led-report", imagePath("timer-blink")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The times (1 ns timescale) of pn1's changes after the dump's start.
  std::vector<std::uint64_t> edges;
  std::istringstream in(readFile(vcd));
  std::uint64_t t = 0;
  bool dumped = false;
  for (std::string line; std::getline(in, line);) {
    if (line == "$end") dumped = true;
    if (!line.empty() && line[0] == '#') t = std::stoull(line.substr(1));
    if (dumped && (line == "0!" || line == "1!")) edges.push_back(t);
  }
  ASSERT_EQ(edges.size(), 6u) << readFile(vcd);
  std::filesystem::remove(vcd);
  for (std::size_t i = 1; i < edges.size(); ++i) EXPECT_EQ(edges[i] - edges[i - 1], 500'000'000u) << i;
  // Lit for three half-seconds of the run, measured at the pin.
  EXPECT_THAT(r.out, HasSubstr("D1 (PN1): on 1.500000 s"));
}

TEST(TimerImage, ATimerModeTheSimulatorLacksEndsTheRunNamingIt) {
  const SimRun r = runSim({"--fast", "--until", "2s", imagePath("timer-capture")});
  EXPECT_EQ(r.exitCode, 6) << r.err;
  EXPECT_THAT(r.out, HasSubstr("capture\r\n"));
  EXPECT_THAT(r.err, HasSubstr("TIMER1 at 0x40031000: capture mode (TAMR.TAMR 3) is not modelled (write of 0x40031004)"));
  EXPECT_THAT(r.err, HasSubstr("main"));  // the symbol that made the access
}

TEST(WatchdogImage, AStarvedWatchdogBarksThenResetsTheChipWhichBootsWithCauseWdt0) {
  const SimRun r = runSim({"--fast", "--expect", "boot, reset cause 0x00000002\r\n", "--expect",
                           "starving the watchdog\r\n", "--expect", "watchdog bark\r\n", "--expect",
                           "boot, reset cause 0x00000008\r\n", imagePath("watchdog-reset")});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The texts came in order; fed for five seconds, the first time-out a
  // second after the last feed, the reset one more second later.
  EXPECT_THAT(r.err, ::testing::MatchesRegex("(.|\n)*at 7\\.[0-9]+ s: \"boot, reset cause 0x00000008(.|\n)*"));
}

TEST(WatchdogBoard, BothWatchdogsDriveIrq18AndIntTypeMakesTheTimeOutTheNmi) {
  BootedImage b("timer-blink");
  ASSERT_EQ(b.board->run(kMillisecond).reason, StopReason::TimeLimit);
  // WDT0 and WDT1 clocked; both time out within 100 us, IRQ 18 left disabled
  // at the NVIC, so its pending bit shows the shared line.
  SystemControl& sc = b.board->systemControl();
  sc.write(0x600, 0x3);  // RCGCWD
  Watchdog& wdt0 = b.board->watchdog(0);
  Watchdog& wdt1 = b.board->watchdog(1);
  constexpr unsigned kIrq18 = 16 + 18;
  wdt0.write(0x000, 800);
  wdt0.write(0x008, 1);  // INTEN
  wdt1.write(0x000, 800);
  wdt1.write(0x008, 1);
  ASSERT_EQ(b.board->run(b.board->now() + 200 * kMicrosecond).reason, StopReason::TimeLimit);
  EXPECT_TRUE(b.board->machine().nvic().pending(kIrq18));
  // WDT0's time-out cleared, then the pending bit (ICPR0 bit 18): WDT1's
  // time-out still holds the line high, so IRQ 18 pends again at once.
  wdt0.write(0x00C, 0);
  const std::uint8_t icpr[] = {0x00, 0x00, 0x04, 0x00};
  ASSERT_TRUE(b.board->machine().debugWrite(0xE000E280, icpr));
  EXPECT_TRUE(b.board->machine().nvic().pending(kIrq18));
  wdt1.write(0x00C, 0);
  ASSERT_TRUE(b.board->machine().debugWrite(0xE000E280, icpr));
  EXPECT_FALSE(b.board->machine().nvic().pending(kIrq18));

  // With INTTYPE, WDT0's next time-out goes to the NMI, whose handler spins:
  // the run ends there.
  wdt0.write(0x008, 1 | 4);
  const RunResult r = b.board->run(b.board->now() + kMillisecond);
  ASSERT_EQ(r.reason, StopReason::Fault) << r.message;
  EXPECT_THAT(r.fault->describe(&b.image), HasSubstr("NmiSR"));
}

TEST(ResetCause, PowerOnThenEachResetRequestAddsSw) {
  BootedImage b("reset-request");
  Machine& m = b.board->machine();
  std::vector<std::uint32_t> causes;
  b.board->onReset([&](SimTime) { causes.push_back(*m.debugRead(kResc, 1).value().data()); });
  EXPECT_EQ(b.board->systemControl().read(0x05C), 0x02u);  // POR after power-on
  ASSERT_EQ(b.board->run(20 * kMillisecond).reason, StopReason::TimeLimit);
  ASSERT_GE(causes.size(), 2u);
  EXPECT_EQ(causes[0], 0x12u);  // POR kept, SW added
  EXPECT_EQ(causes[1], 0x12u);
}

}  // namespace
}  // namespace vandrel::sim::testing
