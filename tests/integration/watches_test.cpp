// The simulator's watches for the faults the chip lets pass in silence,
// end to end through vandrel-sim on small images: a stack overflow and a
// call into an empty ROM slot stop the run with one line and exit 3; a store
// to flash is reported once and the run goes on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "tests/integration/sim_process.h"

namespace vandrel::sim::testing {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

std::string testImage(const std::string& name) {
  return (std::filesystem::path(VANDREL_TARGET_DIR) / "out" / "test" / (name + ".elf")).string();
}

// The lines of `text` that contain `what`.
std::size_t linesWith(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(Watches, AStackOverflowStopsTheRunWithOneLineNamingTheFunctionAndHowFarBelow) {
  const SimRun r = runSim({"--fast", "--until", "1s", testImage("stack-overflow")});
  EXPECT_EQ(r.exitCode, 3) << r.err;
  EXPECT_EQ(r.out, "filling\r\n");
  EXPECT_THAT(r.err, ContainsRegex("vandrel-sim: the firmware stopped at [0-9.]+ s: main stack overflow: "
                                   "0x[0-9a-f]{8} \\(FillAndSum\\+0x[0-9a-f]+\\) wrote 0x2[0-9a-f]{7}, [0-9]+ "
                                   "byte\\(s\\) below the stack's bottom 0x2[0-9a-f]{7}, with SP 0x2[0-9a-f]{7}\n"));
  EXPECT_EQ(linesWith(r.err, "\n"), 1u) << "one line:\n" << r.err;
}

TEST(Watches, WithTheStackWatchOffTheOverflowGoesUnnoticedAsOnTheChip) {
  const SimRun r = runSim({"--fast", "--until", "1s", "--no-stack-watch", testImage("stack-overflow")});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "filling\r\nsurvived\r\n");
  EXPECT_THAT(r.err, Not(HasSubstr("overflow")));
}

TEST(Watches, ACallIntoAnEmptyRomSlotStopsNamingTheTableTheSlotAndTheCaller) {
  const struct {
    const char* image;
    const char* slot;
  } cases[] = {
      {"empty-rom-slot", "slot 4 of table 1 \\(g_sROMUARTTable\\)"},
      // A table the stand-in lacks is a table of traps, not a read from address 0.
      {"empty-rom-table", "slot 3 of table 2 \\(g_sROMEmptyTable2\\)"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.image);
    const SimRun r = runSim({"--fast", "--until", "1s", testImage(k.image)});
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_EQ(r.out, "calling\r\n");
    EXPECT_THAT(r.err, ContainsRegex(std::string("vandrel-sim: the firmware stopped at [0-9.]+ s: call into an empty ROM "
                                                 "slot: ") +
                                     k.slot +
                                     ", which the ROM stand-in leaves empty, "
                                     "from main\\+0x[0-9a-f]+ \\(return address 0x[0-9a-f]{8}\\)\n"));
    EXPECT_EQ(linesWith(r.err, "\n"), 1u) << "one line:\n" << r.err;
  }
}

TEST(Watches, AStoreToFlashIsReportedOnceWithItsPcAndAddressAndTheRunGoesOn) {
  const SimRun r = runSim({"--fast", "--until", "1s", testImage("flash-store")});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "stored\r\n") << "the stores changed nothing";
  EXPECT_THAT(r.err, ContainsRegex("vandrel-sim: at [0-9.]+ s, main\\+0x[0-9a-f]+ \\(0x[0-9a-f]{8}\\) stored to "
                                   "flash at 0x00001000, which the chip ignores \\(reported once a run\\)\n"));
  EXPECT_EQ(linesWith(r.err, "stored to"), 1u) << r.err;
}

TEST(Watches, TheFirmwareRunsItsBannerWithNoWatchSayingAWord) {
  const SimRun r = runSim({"--fast", "--until", "4s", "--expect", "Generating PWM",
                           (std::filesystem::path(VANDREL_TARGET_DIR) / "out" / "vandrel.elf").string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.err, Not(HasSubstr("overflow")));
  EXPECT_THAT(r.err, Not(HasSubstr("stored to")));
}

}  // namespace
}  // namespace vandrel::sim::testing
