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
  for (const char* granularity : {"block", "instruction"}) {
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

}  // namespace
}  // namespace vandrel::sim::testing
