// Stopping a piped run with a signal: every file closes whole, the PWM
// report still prints, and the exit code names the signal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "tests/integration/firmware_fixture.h"
#include "tests/integration/sim_process.h"

namespace vandrel::sim::testing {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;

std::string image() { return (targetOut() / "vandrel.elf").string(); }

TEST(SimSignals, ASignalStopsTheRunWithEveryFileWholeAndItsExitCode) {
  const struct {
    int signal;
    int exitCode;
    const char* name;
  } cases[] = {{SIGINT, 130, "SIGINT"}, {SIGTERM, 143, "SIGTERM"}, {SIGHUP, 129, "SIGHUP"}};
  const auto dir = std::filesystem::temp_directory_path() / ("vandrel-signal-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  for (const auto& c : cases) {
    const auto log = dir / "uart.log", vcd = dir / "pins.vcd", trace = dir / "mmio.trace";
    SimProcess sim({"--fast", "--log-uart", log.string(), "--vcd", vcd.string(), "--trace-mmio",
                    trace.string(), "--pwm-report", image()});
    ASSERT_TRUE(sim.waitFor("out", ". . ")) << sim.err();
    sim.signal(c.signal);
    EXPECT_EQ(sim.exitCode(), c.exitCode) << c.name << ": " << sim.err();
    EXPECT_THAT(sim.err(), HasSubstr(std::string("stopped by ") + c.name)) << c.name;
    EXPECT_THAT(sim.out(), HasSubstr("PF2 and PF3 measured at the pins")) << c.name;
    // Whole files: the UART log and the trace end in a complete line, the
    // VCD in its closing timestamp.
    EXPECT_THAT(readFile(log), ContainsRegex("\n[0-9]+\\.[0-9]{9} tx 0x[0-9a-f]{2} [^ \n]+\n$")) << c.name;
    EXPECT_THAT(readFile(trace), ContainsRegex("\n[0-9]+\\.[0-9]{9} 0x[0-9a-f]{8} [^\n]* 0x[0-9a-f]{8}\n$")) << c.name;
    EXPECT_THAT(readFile(vcd), ContainsRegex("\n#[0-9]+\n$")) << c.name;
  }
  std::filesystem::remove_all(dir);
}

TEST(SimSignals, ASecondSignalEndsTheProcessAtOnceWithItsOwnCode) {
  SimProcess sim({"--fast", image()});  // no limit: it ends by the signals
  ASSERT_TRUE(sim.waitFor("out", ". . ")) << sim.err();
  // Linux runs the handler of the higher-numbered signal first: SIGINT is
  // the second.
  sim.signalAtOnce({SIGTERM, SIGINT});
  EXPECT_EQ(sim.exitCode(), 130) << sim.err();
  EXPECT_THAT(sim.err(), ::testing::Not(HasSubstr("stopped by")));
}

}  // namespace
}  // namespace vandrel::sim::testing
