// gdb-multiarch going back through the real image's run (--history): each
// reverse command lands where a forward run from the start of history would
// have been, at source level, and the UART's output is not repeated.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/gdb/debugged_run.h"

namespace vandrel::sim::testing {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

// The text gdb printed between `echo ==NAME==` and the next `echo ==END==`.
std::string section(const std::string& out, const std::string& name) {
  const std::string begin = "==" + name + "==\n";
  const auto from = out.find(begin);
  if (from == std::string::npos) return "(no " + name + ")";
  const auto to = out.find("==END==", from);
  return out.substr(from + begin.size(), to - from - begin.size());
}

// Every register gdb knows (the FPU's and the special ones too) under a name,
// and SRAM's first 4 KiB (the rings, the stack, the console's state) in a
// file of the run's folder.
std::vector<std::string> capture(DebuggedRun& run, const std::string& name) {
  return {"echo ==" + name + "==\\n", "info all-registers", "echo ==END==\\n",
          "dump binary memory " + run.file(name + ".bin").string() + " 0x20000000 0x20001000"};
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(GdbReverse, ReverseStepiThenStepiGivesTheSameRegistersAndMemory) {
  DebuggedRun run({"-S", "--history", "64", "--until", "10s", kImage});
  // At the handler's first instruction: one back is the interrupted
  // instruction in the main context, before the exception entry stacked its
  // frame. Then the store of the watched flag: one back, the flag is as
  // before the store.
  const std::string out = run.gdb(std::vector<std::string>{"break UARTStdioIntHandler", "continue"} +
                                  capture(run, "entry") + std::vector<std::string>{"reverse-stepi"} +
                                  capture(run, "before") + std::vector<std::string>{"stepi"} +
                                  capture(run, "entry-again") +
                                  std::vector<std::string>{"delete", "watch g_bInIntHandler", "continue"} +
                                  capture(run, "stored") +
                                  std::vector<std::string>{"reverse-stepi", "print g_bInIntHandler", "stepi"} +
                                  capture(run, "stored-again") + std::vector<std::string>{"kill"});
  EXPECT_THAT(out, HasSubstr("Breakpoint 1, UARTStdioIntHandler ()"));
  EXPECT_THAT(section(out, "entry"), ContainsRegex("xpsr +0x[0-9a-f]+15 "));  // in the handler of IRQ 5
  // Before the entry: thread mode (IPSR 0), the frame not stacked yet.
  EXPECT_THAT(section(out, "before"), ContainsRegex("xpsr +0x[0-9a-f]+000 "));
  EXPECT_NE(section(out, "before"), section(out, "entry"));
  EXPECT_EQ(section(out, "entry-again"), section(out, "entry"));
  EXPECT_EQ(readFile(run.file("entry-again.bin")), readFile(run.file("entry.bin")));
  // The stack holds the frame only after the entry.
  EXPECT_NE(readFile(run.file("before.bin")), readFile(run.file("entry.bin")));

  EXPECT_THAT(out, ContainsRegex("Hardware watchpoint 2: g_bInIntHandler\n\nOld value = false\nNew value = true\n"));
  EXPECT_THAT(out, HasSubstr("$1 = false\n"));  // one instruction back: before the store
  EXPECT_EQ(section(out, "stored-again"), section(out, "stored"));
  EXPECT_EQ(readFile(run.file("stored-again.bin")), readFile(run.file("stored.bin")));
  EXPECT_EQ(run.simExit(), 0) << run.simErr();
}

}  // namespace
}  // namespace vandrel::sim::testing
