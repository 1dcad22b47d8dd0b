// gdb-multiarch against vandrel-sim's GDB server on the real image: the
// commands a firmware developer reaches for, and a debug session that leaves
// what the firmware does, and when, untouched.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/gdb/debugged_run.h"
#include "tests/integration/banner.h"

namespace vandrel::sim::testing {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;


// Where the flash image holds `text` (the .bin starts at address 0).
std::string flashAddressOf(const std::string& text) {
  const std::string bin = readFile(std::string(VANDREL_TARGET_DIR) + "/out/vandrel.bin");
  // A text that isn't in the image fails the expectation but does not end the function: the caller
  // then gets npos in hex as its address, and the later gdb output fails too.
  const auto at = bin.find(text);
  EXPECT_NE(at, std::string::npos) << text;
  // Inserting into the temporary keeps its stringstream type, so str() can follow directly. An
  // offset of 4660 comes back as "0x1234", ready to paste into a gdb command.
  return "0x" + (std::stringstream() << std::hex << at).str();
}

// Runs one gdb session and then picks its transcript apart. The checks name gdb's value history:
// $1 is the pc before anything ran, $2 the pc after stepi, $3 is s0. A print command added in
// between shifts these numbers; x and info registers leave them alone.
TEST(GdbSession, BreaksAtMainStepsAndReadsRegistersAndMemory) {
  DebuggedRun run({"-S", "--until", "20s", kImage});
  const std::string banner = flashAddressOf("Generating PWM on PWM0");
  const std::string out = run.gdb({"p/x $pc", "break main", "continue", "info registers", "stepi", "p/x $pc",
                                   "x/s " + banner, "p $s0", "p/x $fpscr", "monitor time", "kill"});
  EXPECT_THAT(out, HasSubstr("$1 = 0x200")) << "held at the reset vector";
  // Both matches hold iterators into `out`, so `out` has to stay unchanged for as long as they are
  // read.
  std::smatch stop, stepped;
  // The image has line information: the stop names main's source line.
  ASSERT_TRUE(std::regex_search(out, stop, std::regex("Breakpoint 1 at 0x([0-9a-f]+): file "))) << out;
  EXPECT_THAT(out, ContainsRegex("Breakpoint 1, main \\(\\) at [^\n]+:[0-9]+\n"));
  ASSERT_TRUE(std::regex_search(out, stepped, std::regex("\\$2 = 0x([0-9a-f]+)"))) << out;
  // The captured groups are bare hex digits without 0x, hence the explicit base 16.
  const unsigned long at = std::stoul(stop[1], nullptr, 16), next = std::stoul(stepped[1], nullptr, 16);
  // info registers ran before stepi, so its pc line must still show the breakpoint's own address.
  // The space after the digits keeps a longer address with the same beginning from matching.
  EXPECT_THAT(out, ContainsRegex("\npc +0x" + (std::stringstream() << std::hex << at).str() + " "))
      << "stopped where gdb put the breakpoint";
  // A Thumb instruction is 2 or 4 bytes long: from 0x1234 the step lands on 0x1236 or 0x1238. This
  // holds as long as the instruction at the breakpoint does not branch.
  EXPECT_TRUE(next == at + 2 || next == at + 4) << "one instruction on: " << stepped[1];
  // The newline put in front and the space behind make each name a whole word at the start of a
  // line; otherwise the "msp" line would satisfy the check for "sp".
  for (const char* reg : {"r0 ", "r12 ", "sp ", "lr ", "pc ", "xpsr ", "msp ", "psp ", "primask ", "basepri ",
                          "faultmask ", "control ", "fpscr "})
    EXPECT_THAT(out, HasSubstr("\n" + std::string(reg))) << reg;
  // The address came from the .bin, the text from the target's memory through the server. The
  // closing quote shows that the string ends there as well.
  EXPECT_THAT(out, HasSubstr(":\t\"Generating PWM on PWM0 (PF2) -> \""));
  EXPECT_THAT(out, HasSubstr("$3 = 0"));
  EXPECT_THAT(out, HasSubstr("simulated time 0."));
  EXPECT_EQ(run.simExit(), 0) << run.simErr();
}

TEST(GdbSession, AWatchOnTheSystemClockStopsWhenItIsSet) {
  DebuggedRun run({"-S", "--until", "20s", kImage});
  // The image's debug information gives gdb the variable's type.
  const std::string out = run.gdb({"watch g_ui32SysClock", "continue", "bt 1", "kill"});
  // gdb says "Hardware watchpoint" when the target does the watching; with a software watch, which
  // single-steps the program, it prints just "Watchpoint".
  EXPECT_THAT(out, HasSubstr("Hardware watchpoint 1: g_ui32SysClock"));
  // gdb reports a watch after the store has been done, so both values are known: 0 from start-up,
  // then 120 MHz in Hz.
  EXPECT_THAT(out, HasSubstr("Old value = 0\nNew value = 120000000"));
  EXPECT_THAT(out, HasSubstr("main () at ")) << "stopped in main, after the store";
  EXPECT_EQ(run.simExit(), 0) << run.simErr();
}

TEST(GdbSession, BreaksInTheUartHandlerOnATypedByteAndReadingItLeavesItForTheFirmware) {
  // The byte arrives at 4 s and the run ends at 5 s, which leaves the firmware a simulated second
  // to echo it after the detach. The breakpoint's mask 0x50 is bits 4 and 6: a MIS of 0x40 stops,
  // while 0x20, the transmit bit alone, gives 0 and gdb lets the handler run on.
  DebuggedRun run({"-S", "--until", "5s", "--send-at", "4s:x", kImage});
  // The receive and receive time-out bits of UART0's MIS: the handler runs
  // for the transmitter too.
  const std::string out = run.gdb({"break UARTStdioIntHandler if (*(unsigned *)0x4000C040 & 0x50) != 0", "continue",
                                   "x/bx 0x4000C000", "x/bx 0x4000C000", "p (*(unsigned *)0x4000C018 >> 4) & 1",
                                   "monitor time", "delete", "detach"});
  EXPECT_THAT(out, HasSubstr("Breakpoint 1, UARTStdioIntHandler () at "));
  // 0x78 is 'x'. A read of DR by the firmware takes the byte out of the FIFO; two equal answers
  // show that the debugger's read has no such side effect.
  EXPECT_THAT(out, HasSubstr("0x4000c000:\t0x78\n0x4000c000:\t0x78")) << "DR shows the byte, twice";
  EXPECT_THAT(out, HasSubstr("$1 = 0")) << "FR.RXFE: the receive FIFO still holds it";
  // Three decimals pin the stop to the first millisecond after the byte was sent.
  EXPECT_THAT(out, HasSubstr("simulated time 4.000"));
  EXPECT_EQ(run.simExit(), 0) << run.simErr();
  const std::string uart = run.simOut();
  ASSERT_GE(uart.size(), kBanner.size());
  EXPECT_EQ(uart.substr(0, kBanner.size()), kBanner);
  // The count runs over the whole output, banner included, so it relies on the banner having no
  // 'x' of its own.
  EXPECT_EQ(std::count(uart.begin(), uart.end(), 'x'), 1) << "echoed once: the firmware read it, gdb did not";
}

TEST(GdbSession, CtrlCStopsTheRunningFirmwareWithSigint) {
  // The limit is far beyond what the test can reach, so that the interrupt ends the continue and
  // not the end of the run.
  DebuggedRun run({"-S", "--until", "10000000s", kImage});
  // gdb's shell command runs on the host, so the size of the simulator's output file lands in the
  // same transcript as the times, in order.
  const std::string uartSize = "shell stat -c 'UART output %s bytes' " + run.file("sim.out").string();
  // The continue blocks until the callback's signal arrives. Time and size are then taken twice,
  // with 0.3 s of wall clock in between.
  const std::string out = run.gdb({"continue", "monitor time", uartSize, "shell sleep 0.3", "monitor time", uartSize,
                                   "kill"},
                                  kImage,
                                  [&](Child& gdb) {
    // Once the banner is out the firmware runs under the debugger's continue.
    for (int i = 0; i < 500 && run.simOut().find("Generating") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The signal goes to gdb, which in turn interrupts the target, as Ctrl-C in a terminal would.
    // It is sent after about 5 s at the latest (500 waits of 10 ms), even without a banner, so the
    // session cannot hang here.
    gdb.signal(SIGINT);
  });
  EXPECT_THAT(out, HasSubstr("Program received signal SIGINT"));
  // Halted, the core's time stands still however long the wall clock runs.
  const std::regex time("simulated time ([0-9.]+ s)");
  std::vector<std::string> times;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), time); it != std::sregex_iterator(); ++it)
    times.push_back((*it)[1]);
  // Fatal, because the next check indexes both elements; a missing answer shows the transcript
  // instead.
  ASSERT_EQ(times.size(), 2u) << out;
  EXPECT_EQ(times[0], times[1]);
  // And the UART sends nothing meanwhile: its model waits with the core.
  const std::regex size("UART output ([0-9]+) bytes");
  std::vector<std::string> sizes;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), size); it != std::sregex_iterator(); ++it)
    sizes.push_back((*it)[1]);
  ASSERT_EQ(sizes.size(), 2u) << out;
  EXPECT_EQ(sizes[0], sizes[1]);
  EXPECT_EQ(run.simExit(), 0) << run.simErr();
  EXPECT_THAT(run.simOut(), HasSubstr("Generating PWM on PWM0 (PF2) -> "));
}

TEST(GdbSession, AFaultStopsWithSigsegvAndTheReportOnTheServersSide) {
  // This image faults by itself, so no breakpoint is needed: the continue ends in the fault. gdb
  // gets the same image for its symbols.
  DebuggedRun run({"-S", "--until", "20s", kFaultImage});
  const std::string out = run.gdb({"continue", "bt", "kill"}, kFaultImage);
  EXPECT_THAT(out, HasSubstr("Program received signal SIGSEGV"));
  EXPECT_THAT(out, HasSubstr("FaultISR"));
  // The fault decides the exit code even though the session ended with kill, which gives 0 in the
  // tests without a fault.
  EXPECT_EQ(run.simExit(), 3) << "the firmware stopped in a fault";
  EXPECT_THAT(run.simErr(), HasSubstr("the firmware stopped at"));
  EXPECT_THAT(run.simErr(), HasSubstr("BFAR"));
}

TEST(GdbSession, ABkptInTheFirmwareStopsWithSigtrapOnItAndThenGoesOn) {
  // The session has no kill or detach: the second continue runs until the 100 ms limit ends the
  // simulation.
  DebuggedRun run({"-S", "--until", "100ms", kBreakpointImage});
  // bkpt is a 2-byte instruction and the core stops on it, not behind it. Without moving pc on by
  // 2, the second continue would meet the same bkpt again.
  const std::string out =
      run.gdb({"continue", "x/i $pc", "set $pc = $pc + 2", "continue"}, kBreakpointImage);
  EXPECT_THAT(out, HasSubstr("Program received signal SIGTRAP"));
  // The arrow marks the line at the current pc, which proves the stop is on the bkpt itself. The
  // function may be shown as main or main().
  EXPECT_THAT(out, ContainsRegex("=> 0x[0-9a-f]+ <main(\\(\\))?\\+[0-9]+>:\\s+bkpt\\s+0x0007"));
  EXPECT_EQ(run.simExit(), 0) << run.simErr();
  // The exact comparison shows both that the firmware went on past the bkpt and that nothing was
  // printed twice.
  EXPECT_EQ(run.simOut(), "before\r\nafter\r\n");
}

TEST(GdbSession, DetachLetsTheFirmwareRunOnAndTheBannerArrivesWhole) {
  DebuggedRun run({"-S", "--until", "4s", kImage});
  const std::string out = run.gdb({"break main", "continue", "detach"});
  EXPECT_THAT(out, HasSubstr("Breakpoint 1,"));
  EXPECT_THAT(out, HasSubstr("[Inferior 1 (Remote target) detached]"));
  EXPECT_EQ(run.simExit(), 0) << run.simErr();
  EXPECT_THAT(run.simOut(), HasSubstr(kBanner));
}

// Runs the same firmware with the same input twice per interrupt granularity, first alone and then
// under a debugger that stops it often, and compares the two UART logs and the two register access
// traces as whole files.
TEST(GdbSession, TheUartLogAndEveryRegisterAccessAreTheSameWithAndWithoutADebugger) {
  // The process id keeps test processes running side by side out of each other's files.
  const auto dir = std::filesystem::temp_directory_path() / ("vandrel-gdb-log-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  for (const char* granularity : {"block", "time", "instruction"}) {
    SCOPED_TRACE(granularity);
    // Both runs get their shared options from here, so they can differ in nothing but the debugger
    // and the names of their log files. `front` goes first because the plain run's begins with the
    // program to start, while DebuggedRun takes options alone.
    const auto withArgs = [&](std::vector<std::string> front, const std::string& name) {
      const std::vector<std::string> args{"--until", "4.1s", "--send-at", "4s:ab\\r", "--irq-granularity",
                                          granularity, "--log-uart", (dir / (name + ".log")).string(),
                                          "--trace-mmio", (dir / (name + ".mmio")).string(), kImage};
      front.insert(front.end(), args.begin(), args.end());
      return front;
    };
    Child plain(withArgs({VANDREL_SIM, "--fast"}, "plain"), dir / "plain.out", dir / "plain.err");
    ASSERT_EQ(plain.wait(), 0) << readFile(dir / "plain.err");

    // Stops at block boundaries and inside blocks: single steps through the
    // clock set-up (its IT blocks among them), a watch hit, breakpoints in
    // the interrupt handler.
    DebuggedRun run(withArgs({"-S"}, "debugged"));
    // The breakpoint is deleted before stepping, but gdb goes on counting: this one is 1, the
    // watch below 2 and the handler's breakpoint 3, the number checked further down.
    std::vector<std::string> commands{"break SysCtlClockFreqSet", "continue", "delete"};
    // Separate commands rather than one "stepi 150", so that gdb comes to a full stop and prompt
    // after each instruction.
    for (int i = 0; i < 150; ++i) commands.push_back("stepi");
    commands.insert(commands.end(), {"p/x $pc", "watch {unsigned int}&g_ui32SysClock", "continue", "delete",
                                     "break UARTStdioIntHandler", "continue"});
    for (int i = 0; i < 24; ++i) commands.push_back("stepi");
    // One more continue, back into the handler's breakpoint, then the firmware runs free to the
    // 4.1 s limit as the plain run did.
    commands.insert(commands.end(), {"continue", "delete", "detach"});
    const std::string out = run.gdb(commands);
    EXPECT_THAT(out, HasSubstr("New value = 120000000"));
    EXPECT_THAT(out, HasSubstr("Breakpoint 3, UARTStdioIntHandler () at "));
    ASSERT_EQ(run.simExit(), 0) << run.simErr();

    const std::string expected = readFile(dir / "plain.log"), got = readFile(dir / "debugged.log");
    // 0x62 is 'b', the second typed byte. Without this check two logs that both lacked the input
    // would still compare equal.
    EXPECT_THAT(expected, HasSubstr(" rx 0x62 b")) << "the typed bytes are in the log";
    EXPECT_EQ(got, expected);
    const std::string accesses = readFile(dir / "plain.mmio");
    // Guards the comparison below in the same way: two empty traces would be equal too.
    EXPECT_GT(std::count(accesses.begin(), accesses.end(), '\n'), 100);
    // A plain == inside EXPECT_TRUE, so a mismatch prints this message and not both traces in
    // full.
    EXPECT_TRUE(readFile(dir / "debugged.mmio") == accesses) << "each access at its time, from its PC";
  }
  std::filesystem::remove_all(dir);
}

// The values gdb printed ($1 = ..., $2 = ...), in order.
std::vector<std::string> printedValues(const std::string& out) {
  std::vector<std::string> values;
  // The capture runs to the end of the line and stays text, since a value may be decimal or, from
  // p/x, hex.
  const std::regex value("\\$[0-9]+ = ([^\n]+)");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), value); it != std::sregex_iterator(); ++it)
    values.push_back((*it)[1]);
  return values;
}

// Each `monitor time` answer, in microseconds.
std::vector<long> monitorTimesUs(const std::string& out) {
  std::vector<long> times;
  // Exactly six decimals make the second group a count of microseconds: "1.008334" gives 1 *
  // 1'000'000 + 8334 = 1008334. The leading zeros do no harm, as stol reads base 10.
  const std::regex time("simulated time ([0-9]+)\\.([0-9]{6}) s");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), time); it != std::sregex_iterator(); ++it)
    times.push_back(std::stol((*it)[1]) * 1'000'000 + std::stol((*it)[2]));
  return times;
}

TEST(GdbSession, StepsInTheDelayLoopRunOneInstructionEachAndTakeOnlyItsCycles) {
  // The firmware's first SysCtlDelay waits a second; each step must run one
  // instruction of it (subs 1 cycle, the taken bne 2: a pass is 3 cycles and
  // takes one off r0), never a stretch of skipped passes. DWT's CYCCNT
  // counts the core's cycles exactly.
  const std::vector<std::string> countCycles{"set *(unsigned *)0xE000EDFC |= 0x01000000",  // DEMCR.TRCENA
                                             "set *(unsigned *)0xE0001000 |= 1"};           // CYCCNTENA
  // Both add one entry to gdb's value history when they run. The checks below find their values by
  // position, so a print added or moved in the command list changes the indices.
  const std::string cycles = "p *(unsigned *)0xE0001004", counter = "p $r0";
  for (const char* granularity : {"block", "time", "instruction"}) {
    SCOPED_TRACE(granularity);
    DebuggedRun run({"-S", "--until", "5s", "--irq-granularity", granularity, kImage});
    std::vector<std::string> commands{"source " VANDREL_GDB_SCRIPT,
                                      "break SysCtlDelay", "continue", "delete"};
    // Counting starts once the core is in the delay loop. TRCENA has to come first, since it
    // enables the DWT unit that holds the CYCCNT enable bit.
    commands.insert(commands.end(), countCycles.begin(), countCycles.end());
    // The raw packets step the core without gdb's knowledge, so its cached registers have to be
    // flushed or the next prints would show old values. In order, the prints fill v[0] to v[10]:
    // cycles and r0 at the start, after stepi 100, after the packets (followed by pc), after the
    // breakpoint and after the reverse steps.
    commands.insert(commands.end(), {cycles, counter, "monitor time", "stepi 100", "monitor time", cycles, counter,
                                     // The stub's own step packet, as gdb's vCont;s above.
                                     "maint packet s", "maint packet s", "maintenance flush register-cache", cycles,
                                     counter, "p/x $pc",
                                     // A breakpoint in the loop: a continue stops at its next pass.
                                     "break SysCtlDelay", "continue", cycles, counter, "delete",
                                     // Back by five passes through history.
                                     "reverse-stepi 10", cycles, counter,
                                     // And after a load, on the new code.
                                     "load", "monitor reset halt", "break SysCtlDelay", "continue", "delete"});
    // The reset has started the board afresh, so the counter has to be switched on again. The last
    // three prints become v[11] to v[13].
    commands.insert(commands.end(), countCycles.begin(), countCycles.end());
    commands.insert(commands.end(), {cycles, "stepi 100", cycles, counter, "kill"});
    const std::string out = run.gdb(commands);
    const std::vector<std::string> v = printedValues(out);
    ASSERT_EQ(v.size(), 14u) << out;
    // Reads decimal values. v[6] is the pc in hex, which stoll would read as 0, so it is compared
    // as text instead.
    const auto number = [&](std::size_t i) { return std::stoll(v.at(i)); };
    const long long c0 = number(0), r0 = number(1);
    EXPECT_EQ(number(2) - c0, 150) << "100 steps: 50 passes";
    EXPECT_EQ(number(3), r0 - 50);
    EXPECT_EQ(number(4) - c0, 153) << "two `s` packets: one pass";
    EXPECT_EQ(number(5), r0 - 51);
    std::smatch loop;
    ASSERT_TRUE(std::regex_search(out, loop, std::regex("Breakpoint 1 at (0x[0-9a-f]+): SysCtlDelay"))) << out;
    // The address gdb gave the breakpoint is the loop's subs. After an even number of steps, here
    // 102, the pc must be back on it.
    EXPECT_EQ(v.at(6), loop[1].str()) << "back at the loop's top after whole passes";
    EXPECT_EQ(number(7) - c0, 156) << "the continue to the breakpoint: one pass";
    EXPECT_EQ(number(8), r0 - 52);
    // Going back five passes takes 15 cycles off the 156 reached before, which shows that CYCCNT
    // is restored along with the registers.
    EXPECT_EQ(number(9) - c0, 141) << "ten steps back: five passes";
    // The breakpoint left r0 at 52 below its start; five passes undone give 47.
    EXPECT_EQ(number(10), r0 - 47);
    // Compared with v[11] rather than c0, because the count began again after the reset.
    EXPECT_EQ(number(12) - number(11), 150) << "100 steps after the load";
    // The reloaded firmware enters the same delay with the same count, so the first boot's r0
    // still serves as the reference.
    EXPECT_EQ(number(13), r0 - 50);
    const std::vector<long> times = monitorTimesUs(out);
    ASSERT_EQ(times.size(), 2u) << out;
    // 150 cycles at 120 MHz are 1.25 us, which is 1 or 2 once both times are cut to whole
    // microseconds. A skipped stretch of the one-second delay would show up as far more.
    EXPECT_LE(times[1] - times[0], 2) << "150 cycles at 120 MHz";
    EXPECT_EQ(run.simExit(), 0) << run.simErr();
  }
}

TEST(GdbSession, LoadAfterARebuildWritesTheNewImageAndMonitorResetBootsTheWholeBoardAgain) {
  // The simulator runs app.elf; the rebuild replaces it with an image that
  // prints something else.
  const auto dir = std::filesystem::temp_directory_path() / ("vandrel-gdb-load-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string app = (dir / "app.elf").string();
  // The session works on a copy, because its shell command overwrites the file in the middle of
  // the run and kImage has to survive for the other tests.
  std::filesystem::copy_file(kImage, app, std::filesystem::copy_options::overwrite_existing);
  DebuggedRun run({"-S", "--until", "5s", app});
  // Stopped at the first transmit interrupt, the banner half sent and
  // UART0's FIFO full: the reset must empty it, or its bytes go out after.
  const std::string out = run.gdb({"source " VANDREL_GDB_SCRIPT, "break UARTStdioIntHandler", "continue", "delete",
                                   "shell cp " + kSecondImage + " " + app, "file " + app, "load",
                                   "x/wx 0x400FE618", "monitor reset halt", "p/x $pc", "info symbol $pc",
                                   "x/wx 0x400FE618", "continue"},
                                  app);
  EXPECT_THAT(out, HasSubstr("Breakpoint 1, UARTStdioIntHandler () at "));
  EXPECT_THAT(out, ContainsRegex("Loading section \\.text, size 0x[0-9a-f]+ lma 0x"));
  // The entry point is the reset vector's target, 0x200; the pattern allows for leading zeros.
  EXPECT_THAT(out, ContainsRegex("Start address 0x0*200, load size [0-9]+"));
  EXPECT_THAT(out, HasSubstr("reset: the board as at power-on, the core halted at its reset vector 0x00000200"));
  // The pc and its symbol are matched as one piece: the core is at 0x200, and gdb finds ResetISR
  // there in the new file's symbols.
  EXPECT_THAT(out, HasSubstr("$1 = 0x200\nResetISR in section .text")) << "fresh registers after the reset";
  // RCGCUART: UART0's clock was on; the system control block's reset turns it off.
  EXPECT_THAT(out, HasSubstr("0x400fe618:\t0x00000001\n"));
  // The same register is read before and after the reset, and the two different answers tell the
  // reads apart in the transcript.
  EXPECT_THAT(out, HasSubstr("0x400fe618:\t0x00000000\n"));
  EXPECT_THAT(out, HasSubstr("[Inferior 1 (Remote target) exited normally]"));
  EXPECT_EQ(run.simExit(), 0) << run.simErr();
  const std::string uart = run.simOut();
  const std::string second = "the second image\r\n";
  // Fatal, because the subtraction below is unsigned and would wrap if the output were shorter
  // than the second text.
  ASSERT_GT(uart.size(), second.size()) << uart;
  const std::string before = uart.substr(0, uart.size() - second.size());
  EXPECT_EQ(uart.substr(before.size()), second) << uart;
  EXPECT_FALSE(before.empty()) << "the first image had begun its banner";
  // Whatever precedes the second image's text must be a beginning of the banner: if 20 characters
  // came out, they are compared with the banner's first 20.
  EXPECT_EQ(kBanner.substr(0, before.size()), before) << "and nothing of it came after the reset";
  EXPECT_THAT(run.simErr(), HasSubstr("gdb loaded new code into flash: its symbols are " + app + "'s"));
  std::filesystem::remove_all(dir);
}

// Whether a TCP connection to address:port is taken.
bool accepts(const char* address, const std::string& port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  // The port arrives as text from a regex match and has to be in network byte order in the
  // address.
  to.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
  ::inet_pton(AF_INET, address, &to.sin_addr);
  // The connect succeeds as soon as the host accepts it for a listening socket; no GDB packet is
  // exchanged. A refusal gives false.
  const bool connected = ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  ::close(s);
  return connected;
}

// Whether this host resolves "localhost" at all: a bare root made with
// debootstrap has no /etc/hosts, and there the name is rightly refused.
bool hostResolvesLocalhost() {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  // A failed lookup leaves no list to free, so returning here leaks nothing.
  if (::getaddrinfo("localhost", nullptr, &hints, &found) != 0) return false;
  ::freeaddrinfo(found);
  return true;
}

TEST(GdbCommandLine, TheServerListensOnTheLoopbackAddressUnlessAskedToListenWider) {
  const auto dir = std::filesystem::temp_directory_path() / ("vandrel-gdb-host-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const struct {
    std::vector<std::string> host;
    const char* says;
    bool fromAnotherAddress;
  } cases[] = {
      {{}, "127.0.0.1", false},
      {{"--gdb-host", "localhost"}, "127.0.0.1", false},
      {{"--gdb-host", "0.0.0.0"}, "0.0.0.0", true},
  };
  for (const auto& c : cases) {
    // The empty check has to come first, since back() on the default case's empty option list is
    // undefined.
    if (!c.host.empty() && c.host.back() == "localhost" && !hostResolvesLocalhost()) continue;
    // Port 0 lets the system pick a free one, so parallel runs do not collide; the real number is
    // read from the message. -S holds the core at reset, so the 1 s limit does not end the
    // simulator while it is being probed.
    std::vector<std::string> argv{VANDREL_SIM, "--fast", "--until", "1s", "-S", "--gdb", "0"};
    argv.insert(argv.end(), c.host.begin(), c.host.end());
    argv.push_back(kImage);
    Child sim(argv, dir / "out", dir / "err");
    const std::regex listening(std::string("GDB server on ") + c.says + ":([0-9]+)");
    std::smatch m;
    std::string err;
    // Polls for up to about 10 s. `m` points into `err`, which the body replaces, but the
    // condition searches again before `m` is used, and after a match `err` stays as it is.
    for (int i = 0; i < 1000 && !std::regex_search(err, m, listening); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      err = readFile(dir / "err");
    }
    // Size 2 is the whole match plus the port; after a failed search `m` is empty, and reading
    // m[1] below would be no use.
    ASSERT_EQ(m.size(), 2u) << err;
    // 127.0.0.2 is this host too, but not the address the server listens on.
    EXPECT_EQ(accepts("127.0.0.2", m[1]), c.fromAnotherAddress) << c.says;
    // Reachable from elsewhere, the server says what that means.
    const std::string warning = "warning: the GDB server listens on 0.0.0.0: anyone who can reach port " +
                                std::string(m[1]) + " can read and write the target's memory";
    if (c.fromAnotherAddress) {
      EXPECT_THAT(err, HasSubstr(warning));
    } else {
      EXPECT_THAT(err, Not(HasSubstr("warning")));
    }
  }
  std::filesystem::remove_all(dir);
}

TEST(GdbCommandLine, BadDebuggerOptionsAreUsageErrorsNamingTheProblem) {
  // A port taken by someone else.
  const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in `address` is still 0 here, so the system picks a free one, and getsockname below
  // finds out which.
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string takenPort = std::to_string(ntohs(address.sin_port));

  // `args` are added to a command line without --gdb, and `says` has to appear in the error
  // output. The first three cases are options that need --gdb; 70000 is above the highest port,
  // 65535.
  const struct {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"--gdb-wait"}, "--gdb"},
      {{"-S"}, "--gdb"},
      {{"--gdb-host", "0.0.0.0"}, "--gdb"},
      {{"--gdb", "70000"}, "--gdb"},
      {{"--gdb", "0", "--gdb-host", "no.such.host.invalid"},
       "'no.such.host.invalid' is neither an IPv4 address nor a host name that resolves to one"},
      {{"--gdb", takenPort}, "cannot listen on 127.0.0.1:" + takenPort},
  };
  const auto dir = std::filesystem::temp_directory_path() / ("vandrel-gdb-cli-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The listening socket stays open through the whole loop; closed earlier, its port would be free
  // again and the last case would start a server.
  for (const auto& c : cases) {
    std::vector<std::string> argv{VANDREL_SIM, "--fast", "--until", "1s"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back(kImage);
    Child sim(argv, dir / "out", dir / "err");
    // Exit code 2 stands for a usage error, apart from 0 for a finished run and 3 for a firmware
    // fault.
    EXPECT_EQ(sim.wait(), 2) << c.args[0];
    EXPECT_THAT(readFile(dir / "err"), HasSubstr(c.says)) << c.args[0];
  }
  ::close(taken);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vandrel::sim::testing
