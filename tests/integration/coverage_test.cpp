// Firmware coverage (--coverage): the lines and functions that ran, from the
// blocks and the image's line table, as an lcov tracefile.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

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
}

TEST(Coverage, AnImageWithoutALineTableIsRefusedBeforeTheRun) {
  const SimRun r = runSim({"--fast", "--until", "1s", "--coverage", "/dev/null",
                           (targetOut() / "test" / "vandrel-nodebug.elf").string()});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_THAT(r.err, HasSubstr("--coverage: "));
}

}  // namespace
}  // namespace vandrel::sim::testing
