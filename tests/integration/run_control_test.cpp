// Run control for CI: the wall-clock --timeout, and the notice of a run that
// nothing will end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>

#include "tests/integration/firmware_fixture.h"
#include "tests/integration/sim_process.h"

namespace vandrel::sim::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

std::string image() { return (targetOut() / "vandrel.elf").string(); }

TEST(RunControl, TimeoutEndsTheRunWithItsOwnCodeAndSaysWhereInSimulatedTimeItWas) {
  // Paced, so half a second of wall-clock time is about as much simulated
  // time; only the code and the shape of the line are asserted.
  const SimRun r = runSim({"--timeout", "0.5", image()});
  EXPECT_EQ(r.exitCode, 8) << r.err;
  EXPECT_THAT(r.err, MatchesRegex("(.|\n)*vandrel-sim: --timeout: 0.5 s of wall-clock time passed, at [0-9.]+ s "
                                  "simulated\n"));
  EXPECT_THAT(r.err, Not(HasSubstr("runs until")));

  // The simulated time limit, reached first, is the end as before.
  const SimRun first = runSim({"--fast", "--until", "1s", "--timeout", "600", image()});
  EXPECT_EQ(first.exitCode, 0) << first.err;
}

TEST(RunControl, ATimeoutThatIsNoPositiveNumberIsAUsageError) {
  for (const char* bad : {"0", "-1", "abc", "1s", "nan"}) {
    const SimRun r = runSim({"--timeout", bad, image()});
    EXPECT_EQ(r.exitCode, 2) << bad;
    EXPECT_THAT(r.err, HasSubstr("--timeout: expected a number of seconds above 0")) << bad;
  }
}

TEST(RunControl, ARunWithNothingToEndItSaysSoOnce) {
  SimProcess sim({"--fast", image()});
  ASSERT_TRUE(sim.waitFor("err", "no --until or --timeout given: the run goes on until it is stopped"));
  sim.signal(SIGTERM);
  EXPECT_EQ(sim.exitCode(), 143);

  const SimRun bounded = runSim({"--fast", "--until", "1s", image()});
  EXPECT_THAT(bounded.err, Not(HasSubstr("no --until")));
}

}  // namespace
}  // namespace vandrel::sim::testing
