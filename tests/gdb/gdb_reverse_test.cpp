// gdb-multiarch going back through the real image's run (--history): each
// reverse command lands where a forward run from the start of history would
// have been, at source level, and the UART's output is not repeated.
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

// Interrupts between blocks, and between instructions with jitter (the
// console's interrupt then comes elsewhere).
const std::vector<std::string> kGranularities[] = {{}, {"--irq-granularity", "instruction", "--irq-jitter", "5"}};

TEST(GdbReverse, ReverseStepiThenStepiGivesTheSameRegistersAndMemory) {
  for (const std::vector<std::string>& granularity : kGranularities) {
    SCOPED_TRACE(granularity.empty() ? "block" : "instruction");
    std::vector<std::string> args{"-S", "--history", "64", "--until", "10s"};
    args.insert(args.end(), granularity.begin(), granularity.end());
    args.push_back(kImage);
    DebuggedRun run(args);
    // At the handler's first instruction: one back is the interrupted
    // instruction in the main context, before the exception entry stacked its
    // frame. Then the store of the watched flag: one back, the flag is as
    // before the store.
    const std::string out =
        run.gdb(std::vector<std::string>{"break UARTStdioIntHandler", "continue",
                                         // the interrupted instruction, from the frame
                                         "set $ret = *(unsigned *)($sp + 24)"} +
                capture(run, "entry") + std::vector<std::string>{"reverse-stepi"} + capture(run, "before") +
                std::vector<std::string>{"echo ==at-return==\\n", "print $pc == $ret", "echo ==END==\\n", "stepi"} +
                capture(run, "entry-again") + std::vector<std::string>{"delete", "watch g_bInIntHandler", "continue"} +
                capture(run, "stored") + std::vector<std::string>{"reverse-stepi", "print g_bInIntHandler", "stepi"} +
                capture(run, "stored-again") + std::vector<std::string>{"kill"});
    EXPECT_THAT(out, HasSubstr("Breakpoint 1, UARTStdioIntHandler ()"));
    EXPECT_THAT(section(out, "entry"), ContainsRegex("xpsr +0x[0-9a-f]+15 "));  // in the handler of IRQ 5
    // Before the entry: thread mode (IPSR 0), the frame not stacked yet.
    EXPECT_THAT(section(out, "before"), ContainsRegex("xpsr +0x[0-9a-f]+000 "));
    EXPECT_NE(section(out, "before"), section(out, "entry"));
    EXPECT_THAT(section(out, "at-return"), HasSubstr(" = 1\n"));  // at the instruction the frame returns to
    EXPECT_EQ(section(out, "entry-again"), section(out, "entry"));
    EXPECT_EQ(readFile(run.file("entry-again.bin")), readFile(run.file("entry.bin")));
    // The stack holds the frame only after the entry.
    EXPECT_TRUE(readFile(run.file("before.bin")) != readFile(run.file("entry.bin")));

    EXPECT_THAT(out, ContainsRegex("Hardware watchpoint 2: g_bInIntHandler\n\nOld value = false\nNew value = true\n"));
    EXPECT_THAT(out, HasSubstr("$2 = false\n"));  // one instruction back: before the store
    EXPECT_EQ(section(out, "stored-again"), section(out, "stored"));
    EXPECT_EQ(readFile(run.file("stored-again.bin")), readFile(run.file("stored.bin")));
    EXPECT_EQ(run.simExit(), 0) << run.simErr();
  }
}

TEST(GdbReverse, ReverseStepiOverAnExceptionReturnIsBackInTheHandler) {
  DebuggedRun run({"-S", "--history", "64", "--until", "10s", kImage});
  // finish: the handler's return unstacks its frame; back in the
  // interrupted code. One back is the handler's returning instruction.
  const std::string out = run.gdb(
      std::vector<std::string>{"break UARTStdioIntHandler", "continue", "delete", "finish"} + capture(run, "returned") +
      std::vector<std::string>{"reverse-stepi"} + capture(run, "returning") +
      std::vector<std::string>{"bt 1", "stepi"} + capture(run, "returned-again") + std::vector<std::string>{"kill"});
  EXPECT_THAT(section(out, "returned"), ContainsRegex("xpsr +0x[0-9a-f]+000 "));
  EXPECT_THAT(section(out, "returning"), ContainsRegex("xpsr +0x[0-9a-f]+15 "));
  EXPECT_THAT(out, ContainsRegex("#0  (0x[0-9a-f]+ in )?UARTStdioIntHandler \\(\\)"));
  EXPECT_EQ(section(out, "returned-again"), section(out, "returned"));
  EXPECT_EQ(readFile(run.file("returned-again.bin")), readFile(run.file("returned.bin")));
  EXPECT_EQ(run.simExit(), 0) << run.simErr();
}

TEST(GdbReverse, ReverseFinishOutOfTheConsolesHandlerReturnsToTheInterruptedInstruction) {
  DebuggedRun run({"-S", "--history", "64", "--until", "10s", kImage});
  const std::string out = run.gdb({"break UARTStdioIntHandler", "continue", "set $ret = *(unsigned *)($sp + 24)",
                                   "next", "next", "delete", "reverse-finish", "echo ==out==\\n", "print $pc == $ret",
                                   "info registers xpsr", "echo ==END==\\n", "kill"});
  EXPECT_THAT(section(out, "out"), HasSubstr(" = 1\n"));
  EXPECT_THAT(section(out, "out"), ContainsRegex("xpsr +0x[0-9a-f]+000 "));  // thread mode, before the entry
  EXPECT_EQ(run.simExit(), 0) << run.simErr();
}

TEST(GdbReverse, FromAFaultOneBackIsTheFaultingInstructionAndStepiFaultsAgain) {
  DebuggedRun run({"-S", "--until", "20s", kFaultImage});
  // The image reads a register block whose clock is off: a precise bus
  // fault, stacked with the load's address as the return address.
  const std::string out =
      run.gdb({"continue", "set $ret = *(unsigned *)($sp + 24)", "reverse-stepi", "echo ==back==\\n",
               "print $pc == $ret", "info registers xpsr", "echo ==END==\\n", "stepi", "kill"},
              kFaultImage);
  EXPECT_THAT(section(out, "back"), ContainsRegex(" = (1|true)\n"));
  EXPECT_THAT(section(out, "back"), ContainsRegex("xpsr +0x[0-9a-f]+000 "));
  const auto first = out.find("Program received signal SIGSEGV");
  ASSERT_NE(first, std::string::npos) << out;
  EXPECT_NE(out.find("Program received signal SIGSEGV", first + 1), std::string::npos) << "stepi faults again";
  EXPECT_EQ(run.simExit(), 3);
}

TEST(GdbReverse, ReverseContinueWithAWatchpointStopsAtTheLastWriteBeforeThePoint) {
  DebuggedRun run({"-S", "--history", "64", "--until", "10s", kImage});
  // At the second call of PrintRunningDots the console has written a dot:
  // the write index's last write before this point is what it holds now.
  // Back there, gdb shows it before the write (its old and new value
  // swapped, going back); one step forward is the value here again, and
  // going on, the next write comes only after this point.
  const std::string out =
      run.gdb({"break PrintRunningDots", "continue", "continue", "delete", "set $here = g_ui32UARTTxWriteIndex",
               "monitor time", "watch g_ui32UARTTxWriteIndex", "reverse-continue", "echo ==back==\\n",
               "print g_ui32UARTTxWriteIndex != $here", "echo ==END==\\n", "stepi", "echo ==stepped==\\n",
               "print g_ui32UARTTxWriteIndex == $here", "echo ==END==\\n", "continue", "monitor time", "kill"});
  EXPECT_THAT(out, ContainsRegex("Hardware watchpoint 2: g_ui32UARTTxWriteIndex\n\nOld value = [0-9]+\nNew value = "
                                 "[0-9]+\nUARTwrite \\([^\n]*\\) at [^\n]*utils/uartstdio\\.cpp:[0-9]+\n[0-9]+\t +"
                                 "g_ui32UARTTxWriteIndex = "));
  EXPECT_THAT(section(out, "back"), HasSubstr(" = true\n"));
  EXPECT_THAT(section(out, "stepped"), HasSubstr(" = true\n"));
  // The two times: at the point, then at the next write forward.
  std::smatch m;
  const std::regex time("simulated time ([0-9.]+) s");
  std::vector<double> times;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), time); it != std::sregex_iterator(); ++it)
    times.push_back(std::stod((*it)[1]));
  ASSERT_EQ(times.size(), 2u) << out;
  EXPECT_GT(times[1], times[0]);
  EXPECT_EQ(run.simExit(), 0) << run.simErr();
}

TEST(GdbReverse, ReverseContinueWithNothingToHitGoesToTheStartOfHistory) {
  DebuggedRun run({"-S", "--history", "64", "--until", "5s", kImage});
  const std::string out =
      run.gdb({"break PrintRunningDots", "continue", "delete", "reverse-continue", "info registers pc", "kill"});
  EXPECT_THAT(out, HasSubstr("No more reverse-execution history.\n"));
  // History began with the run, at the reset vector.
  EXPECT_THAT(out, ContainsRegex("pc +0x[0-9a-f]+ +0x[0-9a-f]+ <ResetISR"));
  EXPECT_EQ(run.simExit(), 0) << run.simErr();
}

TEST(GdbReverse, TheUartsOutputIsNotShownAgainGoingBackAndForward) {
  // Going back over three writes to the console's ring, and forward again
  // to the end: the terminal has each byte once, as a run without a
  // debugger shows them.
  DebuggedRun run({"-S", "--history", "64", "--until", "12s", kImage});
  run.gdb({"break PrintRunningDots", "continue", "continue", "delete", "watch g_ui32UARTTxWriteIndex",
           "reverse-continue", "reverse-continue", "reverse-continue", "delete", "continue"});
  EXPECT_EQ(run.simExit(), 0) << run.simErr();
  DebuggedRun plain({"-S", "--until", "12s", kImage});
  plain.gdb({"continue"});
  EXPECT_EQ(plain.simExit(), 0) << plain.simErr();
  EXPECT_THAT(run.simOut(), HasSubstr(". . "));
  EXPECT_EQ(run.simOut(), plain.simOut());
}

TEST(GdbReverse, OnThePlantedRaceAWatchpointGoingBackFindsTheHandlersOverwrittenWrite) {
  // Seed 1 takes the UART's interrupt between main's load and store of the
  // shared word (tests/integration/race_hunt_test.cpp).
  DebuggedRun run({"-S", "--history", "64", "--irq-granularity", "instruction", "--irq-jitter", "1", "--send-at",
                   "10ms:x", "--until", "60ms", kPlantedRaceImage});
  // Past the handler's update, the next change of the shared word is main's
  // next increment: its store after the handler changed nothing. Back from
  // there: main's store that wrote the value the word already had (the
  // handler's update lost), then, further back, the handler's write.
  const std::string out =
      run.gdb({"watch g_ui32Received", "continue", "delete", "watch g_ui32Shared", "continue", "reverse-continue",
               "echo ==overwrite==\\n", "bt 1", "x/i $pc", "print $r2 == g_ui32Shared", "echo ==END==\\n",
               "set $lost = g_ui32Shared", "reverse-continue", "echo ==handler==\\n", "bt 1",
               "print $lost - g_ui32Shared", "echo ==END==\\n", "kill"},
              kPlantedRaceImage);
  EXPECT_THAT(section(out, "overwrite"), ContainsRegex("#0  (0x[0-9a-f]+ in )?main \\(\\)"));
  EXPECT_THAT(section(out, "overwrite"), ContainsRegex("str\\s+r2, \\[r4"));
  EXPECT_THAT(section(out, "overwrite"), HasSubstr(" = true\n"));  // it stores what is there already
  EXPECT_THAT(section(out, "handler"), ContainsRegex("#0  (0x[0-9a-f]+ in )?RaceUartHandler \\(\\)"));
  EXPECT_THAT(section(out, "handler"), HasSubstr(" = 1\n"));  // before the handler's increment
  EXPECT_EQ(run.simExit(), 0) << run.simErr();
}

}  // namespace
}  // namespace vandrel::sim::testing
