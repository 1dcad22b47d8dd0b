// Firmware coverage (--coverage): the lines and functions that ran, from the
// blocks and the image's line table, as an lcov tracefile.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/integration/firmware_fixture.h"
#include "tests/integration/sim_process.h"

namespace vandrel::sim::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

TEST(Coverage, TheFirmwaresRunIsAnLcovTracefileOfItsLinesAndFunctions) {
  const auto out = std::filesystem::temp_directory_path() / ("vandrel-coverage-" + std::to_string(::getpid()) + ".info");
  const SimRun r = runSim({"--fast", "--until", "5s", "--coverage", out.string(), (targetOut() / "vandrel.elf").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string info = readFile(out);
  std::filesystem::remove(out);
  // The application's record: main and the dots ran; the lines of main have counts.
  const auto app = info.find("/app/dead_band_pwm.cpp\n");
  ASSERT_NE(app, std::string::npos) << info.substr(0, 400);
  const std::string record = info.substr(app, info.find("end_of_record", app) - app);
  EXPECT_THAT(record, MatchesRegex("(.|\n)*FNDA:[1-9][0-9]*,main\n(.|\n)*"));
  EXPECT_THAT(record, MatchesRegex("(.|\n)*FNDA:[1-9][0-9]*,PrintRunningDots\n(.|\n)*"));
  EXPECT_THAT(record, MatchesRegex("(.|\n)*DA:[0-9]+,[1-9][0-9]*\n(.|\n)*LF:[0-9]+\nLH:[0-9]+\n"));
  // No fault: the fault handler is there, not hit.
  EXPECT_THAT(info, MatchesRegex("(.|\n)*FNDA:0,FaultISR\n(.|\n)*"));
  EXPECT_THAT(info, HasSubstr("/driverlib/sysctl.cpp\n"));
  // A function is where it is declared, though its first instruction is an
  // inlined helper's line (a register write of hwreg.h).
  const auto pwm = info.find("/driverlib/pwm.cpp\n");
  ASSERT_NE(pwm, std::string::npos);
  EXPECT_THAT(info.substr(pwm, info.find("end_of_record", pwm) - pwm), HasSubstr(",PWMClockSet\n"));
}

// How often the tracefile says `function` ran (its FNDA record), -1 if absent.
long runsOf(const std::string& info, const std::string& function) {
  std::smatch m;
  if (!std::regex_search(info, m, std::regex("FNDA:([0-9]+)," + function + "\n"))) return -1;
  return std::stol(m[1]);
}

TEST(Coverage, TwoRunsMergeWithLcovAndTheirCountsAddUp) {
  const auto dir = std::filesystem::temp_directory_path() / ("vandrel-coverage-merge-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::vector<std::string> infos;
  for (const char* until : {"4s", "7s"}) {
    infos.push_back((dir / (std::string(until) + ".info")).string());
    const SimRun r =
        runSim({"--fast", "--until", until, "--coverage", infos.back(), (targetOut() / "vandrel.elf").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  const std::string merged = (dir / "merged.info").string();
  const std::string cmd = "lcov -q -a " + shellQuote(infos[0]) + " -a " + shellQuote(infos[1]) + " -o " +
                          shellQuote(merged) + " 2>" + shellQuote((dir / "lcov.err").string());
  ASSERT_EQ(std::system(cmd.c_str()), 0) << readFile(dir / "lcov.err");
  const long first = runsOf(readFile(infos[0]), "UARTwrite"), second = runsOf(readFile(infos[1]), "UARTwrite");
  // The longer run printed more dots.
  EXPECT_GT(second, first);
  EXPECT_GT(first, 0);
  EXPECT_EQ(runsOf(readFile(merged), "UARTwrite"), first + second);
  std::filesystem::remove_all(dir);
}

TEST(Coverage, AnImageWithoutALineTableIsRefusedBeforeTheRun) {
  const SimRun r = runSim({"--fast", "--until", "1s", "--coverage", "/dev/null",
                           (targetOut() / "test" / "vandrel-nodebug.elf").string()});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_THAT(r.err, HasSubstr("--coverage: "));
}

}  // namespace
}  // namespace vandrel::sim::testing
