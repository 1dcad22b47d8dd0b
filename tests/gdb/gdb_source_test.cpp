// gdb-multiarch at source level on the real image, as a firmware developer
// and an IDE use it: breakpoints by function, listing, stepping by line,
// locals, variables by name, a backtrace out of the console's interrupt
// handler through the exception frame back to main; the same through gdb's
// machine interface.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/gdb/debugged_run.h"

namespace vandrel::sim::testing {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

// main's source file, as gdb names it: app/, relative to the build folder.
const std::string kMainFile = "[^[:space:]]*app/[a-z_]+\\.cpp";

TEST(GdbSource, BreakListNextStepFinishLocalsAndVariablesByName) {
  DebuggedRun run({"-S", "--until", "5s", kImage});
  const std::string out = run.gdb({"break main", "continue", "list", "next", "break SysCtlClockFreqSet", "continue",
                                   "info locals", "step", "finish", "print g_ui32SysClock", "next",
                                   "print g_ui32SysClock", "kill"});
  // The breakpoint and the stop name main's file and line.
  EXPECT_THAT(out, ContainsRegex("Breakpoint 1 at 0x[0-9a-f]+: file " + kMainFile + ", line [0-9]+\\."));
  EXPECT_THAT(out, ContainsRegex("Breakpoint 1, main \\(\\) at " + kMainFile + ":[0-9]+\n"));
  // list: main's own source around the stop.
  EXPECT_THAT(out, ContainsRegex("\n[0-9]+\tmain\\(void\\)\n"));
  // next: on to another line of main, with no "no line number information".
  EXPECT_THAT(out, Not(HasSubstr("no line number information")));
  EXPECT_THAT(out, Not(HasSubstr("No symbol table")));
  // The clock set-up, with its arguments by name; its locals; step to its
  // next line; finish back in main with what it returned.
  EXPECT_THAT(out, ContainsRegex("Breakpoint 2, SysCtlClockFreqSet \\(ui32Config=[0-9]+, ui32SysClock=120000000\\) "
                                 "at [^[:space:]]*driverlib/sysctl\\.cpp:[0-9]+\n"));
  // info locals, then step's line of the function, then finish's frame.
  EXPECT_THAT(out, ContainsRegex("\nui32[A-Za-z]+ = [^\n]+\n[0-9]+\t    [^\n]+\nmain \\(\\) at "));
  EXPECT_THAT(out, ContainsRegex("main \\(\\) at " + kMainFile + ":[0-9]+\n[0-9]+\t    g_ui32SysClock = SysCtlClockFreqSet"));
  EXPECT_THAT(out, HasSubstr("Value returned is $1 = 120000000\n"));
  // The variable by name, no cast: 0 until main stores what was returned.
  EXPECT_THAT(out, HasSubstr("$2 = 0\n"));
  EXPECT_THAT(out, HasSubstr("$3 = 120000000\n"));
  EXPECT_EQ(run.simExit(), 0) << run.simErr();
}

TEST(GdbSource, ABacktraceFromTheConsolesInterruptHandlerReachesMainThroughTheExceptionFrame) {
  DebuggedRun run({"-S", "--until", "5s", kImage});
  const std::string out = run.gdb({"break UARTStdioIntHandler", "continue", "bt", "kill"});
  EXPECT_THAT(out, ContainsRegex("Breakpoint 1, UARTStdioIntHandler \\(\\) at [^[:space:]]*utils/uartstdio\\.cpp:[0-9]+\n"));
  // gdb unwinds the frame the core stacked (EXC_RETURN in LR) into what the
  // interrupt preempted, and on to main.
  const std::regex bt("#0  UARTStdioIntHandler \\(\\) at [^\\n]+\n#1  <signal handler called>\n(#[0-9]+ [^\\n]+\n)*"
                      "#[0-9]+ +(0x[0-9a-f]+ in )?main \\(\\) at " + kMainFile + ":[0-9]+\n");
  EXPECT_TRUE(std::regex_search(out, bt)) << out;
  EXPECT_THAT(out, Not(HasSubstr("Backtrace stopped")));
  EXPECT_EQ(run.simExit(), 0) << run.simErr();
}

TEST(GdbSource, TheMachineInterfaceBreaksAtMainListsFramesAndEvaluates) {
  DebuggedRun run({"-S", "--until", "5s", kImage});
  const std::string out = run.gdbMi({"-break-insert main", "-exec-continue", "-stack-list-frames",
                                     "-data-evaluate-expression g_ui32SysClock", "-break-insert SysCtlClockFreqSet",
                                     "-exec-continue", "-exec-finish", "-exec-next",
                                     "-data-evaluate-expression g_ui32SysClock",
                                     "-data-evaluate-expression \"g_ui32SysClock / 1000000\"", "-target-detach"});
  EXPECT_THAT(out, HasSubstr("^connected"));
  EXPECT_THAT(out, ContainsRegex("\\^done,bkpt=\\{number=\"1\",type=\"breakpoint\",[^\n]*func=\"main\\(\\)\",file=\"" +
                                 kMainFile + "\",[^\n]*line=\"[0-9]+\""));
  EXPECT_THAT(out, ContainsRegex("\\*stopped,reason=\"breakpoint-hit\",disp=\"keep\",bkptno=\"1\",frame=\\{[^\n]*"
                                 "func=\"main\""));
  EXPECT_THAT(out, ContainsRegex("\\^done,stack=\\[frame=\\{level=\"0\",addr=\"0x[0-9a-f]+\",func=\"main\",file=\"" +
                                 kMainFile + "\""));
  EXPECT_THAT(out, HasSubstr("^done,value=\"0\""));
  EXPECT_THAT(out, ContainsRegex("\\*stopped,reason=\"function-finished\",[^\n]*return-value=\"120000000\""));
  EXPECT_THAT(out, HasSubstr("*stopped,reason=\"end-stepping-range\""));
  EXPECT_THAT(out, HasSubstr("^done,value=\"120000000\""));
  EXPECT_THAT(out, HasSubstr("^done,value=\"120\""));
  EXPECT_THAT(out, Not(HasSubstr("^error")));
  EXPECT_EQ(run.simExit(), 0) << run.simErr();
}

}  // namespace
}  // namespace vandrel::sim::testing
