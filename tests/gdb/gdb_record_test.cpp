// A debugger's session recorded (--record) and replayed without it
// (--replay): its halts, breakpoint and watchpoint stops and single steps,
// its writes to memory and to a register, and a reset of the board change
// the run, and the replay makes the same changes at the same instructions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/gdb/debugged_run.h"

namespace vandrel::sim::testing {
namespace {

using ::testing::HasSubstr;

std::size_t lines(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

TEST(GdbRecord, ADebuggersSessionReplaysWithoutTheDebuggerToTheSameBytesAndAccesses) {
  for (const char* granularity : {"block", "time", "instruction"}) {
    SCOPED_TRACE(granularity);
    const std::vector<std::string> common{"--until", "12s", "--send-at", "4s:ab\\r", "--irq-granularity", granularity};
    const auto with = [&](std::vector<std::string> front, std::vector<std::string> back) {
      front.insert(front.end(), common.begin(), common.end());
      front.insert(front.end(), back.begin(), back.end());
      front.push_back(kImage);
      return front;
    };
    const auto dir = std::filesystem::temp_directory_path() /
                     ("vandrel-gdb-record-" + std::to_string(::getpid()) + "-" + granularity);
    std::filesystem::create_directories(dir);
    const auto file = [&](const char* name) { return dir / name; };
    const auto record = file("session.rec"), log = file("a.log"), mmio = file("a.mmio");
    DebuggedRun recorded(with({"-S"}, {"--record", record.string(), "--log-uart", log.string(), "--trace-mmio",
                                       mmio.string()}));
    const std::string out = recorded.gdb({
        "break PrintRunningDots", "continue", "delete", "watch {unsigned int}&g_ui32UARTTxReadIndex", "continue",
        "delete", "break UARTStdioIntHandler", "continue", "stepi", "stepi", "stepi", "delete",
        // The board from power-on again; its first delay twice as long.
        "monitor reset", "break main", "continue", "delete", "break SysCtlDelay", "continue", "set $r0 = $r0 * 2",
        "stepi", "stepi", "delete",
        // The dots twice as fast.
        "break PrintRunningDots", "continue", "delete", "set var g_ui32SysClock = 60000000", "detach"});
    EXPECT_THAT(out, HasSubstr("Hardware watchpoint 2: {unsigned int}&g_ui32UARTTxReadIndex"));
    EXPECT_THAT(out, HasSubstr("Breakpoint 4, main ()"));
    EXPECT_THAT(out, HasSubstr("Breakpoint 5.1, SysCtlDelay ()"));
    EXPECT_THAT(out, HasSubstr("Breakpoint 6, PrintRunningDots ()"));
    ASSERT_EQ(recorded.simExit(), 0) << recorded.simErr();
    const std::string rec = readFile(record);
    for (const char* kind : {" attach ", " stop ", " write-memory ", " write-register ", " reset ", " detach "})
      EXPECT_THAT(rec, HasSubstr(kind)) << rec;

    // No debugger now.
    Child replay(with({VANDREL_SIM, "--fast"}, {"--replay", record.string(), "--log-uart", file("b.log").string(),
                                               "--trace-mmio", file("b.mmio").string()}),
                 file("replay.out"), file("replay.err"));
    ASSERT_EQ(replay.wait(), 0) << readFile(file("replay.err"));
    const std::string taken = readFile(log);
    EXPECT_EQ(readFile(file("b.log")), taken);
    EXPECT_TRUE(readFile(file("b.mmio")) == readFile(mmio)) << "each access at its time, from its PC";

    // And the session did change the run: the same options without it differ.
    Child plain(with({VANDREL_SIM, "--fast"}, {"--log-uart", file("c.log").string()}), file("plain.out"),
                file("plain.err"));
    ASSERT_EQ(plain.wait(), 0) << readFile(file("plain.err"));
    EXPECT_NE(readFile(file("c.log")), taken);
    EXPECT_GT(lines(taken), 100u);
    std::filesystem::remove_all(dir);
  }
}

// Stops that the firmware makes and a debugger takes: a BKPT (halting debug
// is on while one is attached) and the stack watch's fault, each followed
// by a continue. Without the debugger both end the run with exit 3; the
// replay takes them as the debugger did and runs on.
TEST(GdbRecord, StopsTheDebuggerTookAreTakenInTheReplay) {
  struct Case {
    std::string image;
    std::vector<std::string> commands;
    std::string says;  // gdb's
    std::string out;   // the firmware's, on UART0
  };
  const std::string stackImage = std::string(VANDREL_TARGET_DIR) + "/out/test/stack-overflow.elf";
  for (const Case& c : {Case{kBreakpointImage, {"continue", "set $pc = $pc + 2", "continue"}, "SIGTRAP",
                             "before\r\nafter\r\n"},
                        Case{stackImage, {"continue", "continue"}, "SIGSEGV", "survived"}}) {
    SCOPED_TRACE(c.image);
    const auto dir = std::filesystem::temp_directory_path() / ("vandrel-gdb-record-stops-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto record = dir / "session.rec";
    DebuggedRun recorded({"-S", "--until", "200ms", "--record", record.string(), c.image});
    EXPECT_THAT(recorded.gdb(c.commands, c.image), HasSubstr("Program received signal " + c.says));
    ASSERT_EQ(recorded.simExit(), 0) << recorded.simErr();
    EXPECT_THAT(recorded.simOut(), HasSubstr(c.out));

    Child replay({VANDREL_SIM, "--fast", "--until", "200ms", "--replay", record.string(), c.image}, dir / "out",
                 dir / "err");
    EXPECT_EQ(replay.wait(), 0) << readFile(dir / "err");
    EXPECT_EQ(readFile(dir / "out"), recorded.simOut());
    Child plain({VANDREL_SIM, "--fast", "--until", "200ms", c.image}, dir / "plain.out", dir / "plain.err");
    EXPECT_EQ(plain.wait(), 3) << "without the debugger the stop ends the run";
    std::filesystem::remove_all(dir);
  }
}

}  // namespace
}  // namespace vandrel::sim::testing
