// The simulator as a command: exit codes, error messages and the files it
// writes, run as a separate process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "tests/integration/firmware_fixture.h"
#include "tests/integration/sim_process.h"

namespace vandrel::sim::testing {
namespace {

using ::testing::HasSubstr;

// The helpers and tests take the path from here. It goes last on the command line, after the
// options.
std::string image() { return (targetOut() / "vandrel.elf").string(); }

// A file for one test, removed when the test ends.
class Scratch {
 public:
  // Forms the path but creates no file. The process id keeps test processes that run side by side
  // apart: in process 4321, "text.elf" becomes vandrel-cli-4321-text.elf. Two objects alive in one
  // process need different names.
  explicit Scratch(const std::string& name)
      : path_(std::filesystem::temp_directory_path() /
              ("vandrel-cli-" + std::to_string(::getpid()) + "-" + name)) {}
  // A file that was never created does no harm here, since remove() returns false for a missing
  // path.
  ~Scratch() { std::filesystem::remove(path_); }
  const std::filesystem::path& path() const { return path_; }
  std::string string() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// The returned temporary is built straight in the caller's variable. A copy would share the path,
// and its destructor would delete the file while the test still uses it.
Scratch scratch(const std::string& name) { return Scratch(name); }

TEST(SimCommand, ExpectEndsTheRunAsSoonAsTheTextIsOnTheLine) {
  const SimRun r = runSim({"--fast", "--until", "60s", "--expect", "Generating PWM on PWM0 (PF2) -> ", image()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("  Duty Cycle: 25% on PF2 and 75% on PF3\r\n"));
  // It stopped at the banner, long before the first dot's successors.
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr(". . ")));
}

// The limit lies half a second past the banner's start at 3 s, so the console has printed by then
// and what fails is the match, not a silent line.
TEST(SimCommand, ExpectNotSeenByTheTimeLimitExitsOneAndSaysWhat) {
  const SimRun r = runSim({"--fast", "--until", "3500ms", "--expect", "no such text", image()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, HasSubstr("no such text"));
}

TEST(SimCommand, ExpectTextsAreMatchedInOrderWithEscapes) {
  // The doubled backslashes hand the simulator a literal \r\n to decode itself. The second text
  // needs two dots: the first follows the banner just after 3 s and the next comes at 4 s, well
  // inside the 6 s.
  const SimRun r = runSim({"--fast", "--until", "6s", "--expect", "PWM ->\\r\\n", "--expect", ". . ", image()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST(SimCommand, BadImagesAndRomsGiveOneLineAndExitTwo) {
  const auto text = scratch("text.elf");
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // simulator opens the file.
  std::ofstream(text.path()) << "not an ELF file\n";
  const auto truncated = scratch("truncated.elf");
  {
    // The first 200 bytes keep the whole 52-byte header of a 32-bit ELF file, so the file passes
    // for an ELF image until the loader follows the header to contents that are cut off.
    const std::string whole = readFile(image());
    std::ofstream(truncated.path(), std::ios::binary) << whole.substr(0, 200);
  }
  struct Case {
    std::vector<std::string> args;
    // Text the error line must hold: the path at fault, or for the host's shell the architecture
    // that was wanted.
    std::string named;
  } cases[] = {
      {{"/nonexistent/vandrel.elf"}, "/nonexistent/vandrel.elf"},
      {{text.string()}, text.string()},
      {{truncated.string()}, truncated.string()},
      {{"/bin/sh"}, "ARM"},  // an ELF for the host, not for the chip (small in any build)
      {{"/dev/zero"}, "/dev/zero: longer than 64 MiB"},  // endless: refused, not read to the end
      {{"--rom", "/nonexistent/rom.elf", image()}, "ROM image '/nonexistent/rom.elf' not found (give its path with --rom)"},
  };
  for (const auto& c : cases) {
    // The short limit ends the run even if an image that should be refused is accepted.
    std::vector<std::string> args{"--fast", "--until", "1s"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const SimRun r = runSim(args);
    EXPECT_EQ(r.exitCode, 2) << c.named << ": " << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.named));
    // Exactly one newline means the message is whole and nothing, such as a usage text, follows
    // it.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

TEST(SimCommand, UsageErrorsExitTwoWithOneLineNamingTheOptionAndThePath) {
  // A folder that exists, so the refusal must come from its being a folder and not from a missing
  // path.
  const auto folder = std::filesystem::temp_directory_path();
  struct Case {
    std::vector<std::string> args;
    std::string named;
  } cases[] = {
      {{"--until", "soon"}, "soon"},
      {{"--until", ""}, "--until"},
      {{"--no-such-option"}, "--no-such-option"},
      {{"--send-at", "1s"}, "--send-at"},  // no text
      {{"--send-after", "no colon"}, "--send-after"},
      {{"--expect", ""}, "--expect"},
      {{"--fail-text", ""}, "--fail-text"},
      {{"--serial", "tcp:http"}, "--serial"},
      {{"--serial", "file:/tmp/uart0.log,wait"}, "--serial: ',wait' is for a pty or a TCP port"},
      {{"--serial", "UART2=stdio,wait"}, "--serial: ',wait' is for a pty or a TCP port"},
      {{"--input", folder.string()}, "--input: '" + folder.string() + "' is a folder"},
      {{"--input", "/dev/zero"}, "--input: '/dev/zero' is longer than 4 MiB, the most typed from a file"},
      {{"--log-uart", "/nonexistent/uart.log"}, "--log-uart: cannot write '/nonexistent/uart.log'"},
      {{"--trace-mmio", "/nonexistent/mmio.trace"}, "--trace-mmio: cannot write '/nonexistent/mmio.trace'"},
      {{"--vcd", "/nonexistent/pins.vcd"}, "--vcd: VCD /nonexistent/pins.vcd: cannot create"},
      {{"--plot", "/nonexistent/pwm.svg"}, "--plot: cannot write '/nonexistent/pwm.svg'"},
  };
  for (const auto& c : cases) {
    // A case's own options follow these, so the first one runs as "--until 1s --until soon": a bad
    // value must be refused even where a good one came before it.
    std::vector<std::string> args{"--fast", "--until", "1s"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The image is a good one, which leaves the options as the reason for exit code 2.
    args.push_back(image());
    const SimRun r = runSim(args);
    EXPECT_EQ(r.exitCode, 2) << c.named << ": " << r.err;
    EXPECT_THAT(r.err, ::testing::StartsWith("vandrel-sim: ")) << c.named;
    EXPECT_THAT(r.err, HasSubstr(c.named));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "") << c.named << ": the run must not start";
  }
}

// /dev/full can be opened, but each write to it fails with "No space left on device". That
// separates these cases from paths that cannot be created, which exit with 2 before the run.
TEST(SimCommand, AFailedWriteEndsTheRunWithExitFourAndOneLine) {
  struct Case {
    std::vector<std::string> args;
    std::string stdoutFile;
    std::string named;
  } cases[] = {
      {{"--log-uart", "/dev/full"}, "", "--log-uart: cannot write '/dev/full': No space left on device"},
      {{"--trace-mmio", "/dev/full"}, "", "--trace-mmio: cannot write '/dev/full': No space left on device"},
      {{"--vcd", "/dev/full"}, "", "VCD /dev/full: cannot write: No space left on device"},
      {{}, "/dev/full", "cannot write UART0's output to standard output: No space left on device"},
      {{"--plot", "/dev/full"}, "", "plot /dev/full: cannot write: No space left on device"},
  };
  for (const auto& c : cases) {
    // The console is silent for its first three seconds, so the run must go past 3 s for UART0 to
    // have output that can fail.
    std::vector<std::string> args{"--fast", "--until", "4s"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(image());
    const SimRun r = runSim(args, "/dev/null", c.stdoutFile);
    EXPECT_EQ(r.exitCode, 4) << c.named << ": " << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.named));
    // Exit code 4 also stands for an emulator failure, so the message has to show that it was the
    // write.
    EXPECT_THAT(r.err, ::testing::Not(HasSubstr("emulator")));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// Runs the simulator with `fd` (1 for standard output, or 3, which
// /dev/fd/3 names) on a pipe whose reader takes ten bytes and goes; its exit
// code, and its standard error in `err`.
int runIntoAClosedPipe(std::vector<std::string> args, int fd, std::string& err) {
  const auto errFile = std::filesystem::temp_directory_path() / ("vandrel-pipe-" + std::to_string(::getpid()));
  int p[2];
  if (::pipe(p) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    // /dev/null becomes standard input and output first, and the pipe is put on `fd` afterwards.
    // In the other order, a pipe on descriptor 1 would be replaced by /dev/null.
    const int null = ::open("/dev/null", O_RDWR);
    const int e = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(e, 2);
    // The child must not keep a read end, or the pipe would still have a reader after the parent
    // leaves. If the pipe is descriptors 3 and 4 and `fd` is 3, the dup2 below replaces the read
    // end itself, so no close is needed.
    if (p[0] != fd) ::close(p[0]);
    ::dup2(p[1], fd);
    // As a shell starts it: SIGPIPE at its default.
    ::signal(SIGPIPE, SIG_DFL);
    // The array points into the strings of `args`, which this function owns by value, and ends
    // with the null pointer that execv requires.
    std::vector<char*> argv{const_cast<char*>(VANDREL_SIM)};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(VANDREL_SIM, argv.data());
    ::_exit(127);
  }
  ::close(p[1]);
  char ten[10];
  std::size_t got = 0;
  // A read may return fewer bytes than asked for, say four and then six. The loop also ends at end
  // of file, which can arrive because the parent closed its own write end above.
  while (got < sizeof ten) {
    const ssize_t n = ::read(p[0], ten + got, sizeof ten - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(p[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The child has been waited for, so its error text is complete.
  err = readFile(errFile);
  std::filesystem::remove(errFile);
  // Death by a signal maps to 128 plus its number, as in a shell: SIGPIPE, 13, gives 141. That
  // cannot be mistaken for the expected 4, nor can the 127 of a failed exec.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(SimCommand, AReaderThatGoesIsAFailedWriteNamingTheStream) {
  const struct {
    std::vector<std::string> args;
    int fd;
    std::string named;
  } cases[] = {
      {{}, 1, "cannot write UART0's output to standard output: Broken pipe"},
      {{"--log-uart", "/dev/fd/3"}, 3, "--log-uart: cannot write '/dev/fd/3': Broken pipe"},
  };
  for (const auto& c : cases) {
    // Longer than a pipe's buffer can hold (about two bytes a second), so the
    // run cannot end whole before the reader has gone, however late it goes.
    std::vector<std::string> args{"--fast", "--until", "1000000s"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(image());
    std::string err;
    // The child starts with SIGPIPE at its default, so getting 4 and not 141 shows that the
    // simulator turns the broken pipe into an ordinary write error.
    EXPECT_EQ(runIntoAClosedPipe(args, c.fd, err), 4) << c.named << ": " << err;
    EXPECT_THAT(err, HasSubstr(c.named));
  }
}

TEST(SimCommand, AFloodOfInputIsReadOnlyAsFastAsTheLineTakesItAndWhatIsLeftIsCounted) {
  // 16 MiB on standard input: 24 minutes of typing at 115200 baud.
  const auto flood = scratch("flood.txt");
  std::ofstream(flood.path(), std::ios::binary) << std::string(std::size_t{16} << 20, 'a');
  const SimRun r = runSim({"--fast", "--until", "4s", image()}, flood.string());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The matches are iterators into `r.err`, so `r` has to outlive them.
  std::smatch queued;
  const std::regex line("([0-9]+) typed byte\\(s\\) still queued for UART0's line at the end, not sent");
  ASSERT_TRUE(std::regex_search(r.err, queued, line)) << r.err;
  // What was read ahead of the line, not the whole flood.
  EXPECT_LE(std::stoul(queued[1]), 4096u) << r.err;
  // In the second or so that the receiver is on, the line carries about 11,520 bytes of the
  // 16,777,216, so some must still be waiting.
  EXPECT_GT(std::stoul(queued[1]), 0u) << r.err;
}

TEST(SimCommand, HelpShowsMetavariablesAndTheExitTableAndVersionPrints) {
  const SimRun help = runSim({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  for (const char* shown : {"--until TIME", "--send-at TIME:TEXT", "--send-after [UARTn:]TEXT:SEND",
                            "--log-uart [UARTn=]FILE", "--serial [UARTn=]pty[:LINK][,wait]|tcp:PORT[,wait]|file:PATH|stdio",
                            "--expect [UARTn:]TEXT", "--fail-text [UARTn:]TEXT", "  5    a --fail-text text appeared",
                            "  4    emulator or simulator failure, a failed output write, or a --replay", "--record FILE",
                            "--replay FILE",
                            "129, 130, 143  stopped by SIGHUP, SIGINT, SIGTERM"})
    EXPECT_THAT(help.out, HasSubstr(shown));
  const SimRun version = runSim({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  // MatchesRegex covers the whole output, so anything before or after the version line fails.
  EXPECT_THAT(version.out, ::testing::MatchesRegex("vandrel-sim [0-9]+\\.[0-9]+\\.[0-9]+\n"));
}

TEST(SimCommand, ASendAtAfterTheTimeLimitIsWarnedAbout) {
  const SimRun r = runSim({"--fast", "--until", "2s", "--send-at", "3s:x", image()});
  // The late text is no error: the run goes to its limit and still succeeds.
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("warning: --send-at 3.000000 s comes after the time limit (2.000000 s)"));
}

TEST(SimCommand, ExpectAndFailTextSayWhichTextDecidedAndWhen) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    // A regular expression for all of standard error after the program's prefix, hence the escaped
    // parentheses. The time is matched loosely, as 3.0 and further digits.
    std::string line;
  } cases[] = {
      {{"--expect", "(PF2) -> "}, 0, "seen on UART0 at 3\\.0[0-9]+ s: \"\\(PF2\\) -> \""},
      {{"--fail-text", "Dead-band", "--expect", ". . "}, 5, "fail text seen on UART0 at 3\\.0[0-9]+ s: \"Dead-band\""},
      {{"--fail-text", "never", "--fail-text", "Duty\\x20"}, 5, "fail text seen on UART0 at 3\\.0[0-9]+ s: \"Duty \""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"--fast", "--until", "5s"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(image());
    const SimRun r = runSim(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_THAT(r.err, ::testing::MatchesRegex("vandrel-sim: " + c.line + "\n")) << r.err;
  }
  // A fail text ends the run at once: nothing after the line that held it.
  const SimRun r = runSim({"--fast", "--until", "5s", "--fail-text", "Features", image()});
  // Output stops at the last byte of the matched text, without the rest of its line.
  EXPECT_THAT(r.out, ::testing::EndsWith("Features"));
}

TEST(SimCommand, SendAfterTypesOnceItsTextHasAppearedInOrderWithTheExpects) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
  } cases[] = {
      {{"--send-after", "(PF2) -> :hi\\r", "--expect", "hi\\r\\n\\r"}, 0},
      // The same steps the other way round: "hi" must come first, and nothing types it.
      {{"--expect", "hi\\r\\n\\r", "--send-after", "(PF2) -> :hi\\r"}, 1},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"--fast", "--until", "5s"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(image());
    const SimRun r = runSim(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
  }
}

TEST(SimCommand, ExpectWithoutUntilStopsAtSixtySecondsAndSaysSo) {
  const SimRun r = runSim({"--fast", "--expect", "no such text", image()});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_THAT(r.err, HasSubstr("no --until given: the run stops at 60.000000 s"));
  EXPECT_THAT(r.err, HasSubstr("not seen on UART0 by 60.000000 s: \"no such text\" (--expect)"));
}

TEST(SimCommand, WhatIsStillMissingAtTheLimitIsListedWithControlBytesEscaped) {
  const SimRun r = runSim({"--fast", "--until", "3100ms", "--expect", "PWM ->\\r\\n", "--expect", "x\\r\\n\\x01",
                           "--send-after", "y:z", image()});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  // "PWM ->" was seen by 3.1 s and is missing from the list, while "y" is on it although its turn
  // never came. Control bytes are printed as escapes, which keeps the message on one line.
  EXPECT_THAT(r.err, HasSubstr("not seen on UART0 by 3.100000 s: \"x\\r\\n\\x01\" (--expect), \"y\" (--send-after)\n"));
}

TEST(SimCommand, BadInterruptAndProfileSettingsExitTwo) {
  // Both numbers must be present and not negative, and the second must fit 32 bits: 4294967296 is
  // 2^32, one too many.
  for (const char* jitter : {"x", "5:", "5:x", "-1", "5:-1", "5:4294967296"})
    EXPECT_EQ(runSim({"--irq-jitter", jitter, image()}).exitCode, 2) << jitter;
  EXPECT_EQ(runSim({"--irq-granularity", "word", image()}).exitCode, 2);
  EXPECT_EQ(runSim({"--profile", "/nonexistent/run.prof", image()}).exitCode, 2);
}

TEST(SimCommand, AProfileCountsEachFunctionAndAJitteredRunNamesItsSeed) {
  const auto prof = scratch("run.prof");
  const SimRun r = runSim({"--fast", "--until", "3100ms", "--profile", prof.string(), "--irq-granularity",
                           "instruction", "--irq-jitter", "77:300", image()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("--irq-jitter 77:300"));
  const std::string table = readFile(prof.path());
  EXPECT_THAT(table, HasSubstr("self_cycles"));
  // UARTprintf: the banner's seven lines and the first dot, costing more
  // with their callees than alone; SysCtlDelay: three seconds at 120 MHz,
  // three cycles a pass.
  std::istringstream lines(table);
  // Both stay false if the function has no row, so a missing entry fails the test as a wrong count
  // does.
  bool banner = false, delay = false;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream f(line);
    std::string share, name;
    std::uint64_t selfCycles = 0, selfInsns = 0, totalCycles = 0, totalInsns = 0, calls = 0;
    // The heading row has words where numbers are due, so extraction fails and the row is skipped.
    if (!(f >> share >> selfCycles >> selfInsns >> totalCycles >> totalInsns >> calls >> name)) continue;
    EXPECT_GE(totalCycles, selfCycles) << line;
    // Seven banner lines and one dot make eight calls. The second dot is due at 4 s, after this
    // run's end at 3.1 s.
    if (name == "UARTprintf") banner = calls == 8 && totalInsns > selfInsns && selfInsns > 0;
    // Three seconds at 120 MHz are 360,000,000 cycles. At three cycles a pass that is 120,000,000
    // passes, each of at least two instructions.
    if (name == "SysCtlDelay") delay = selfCycles >= 360'000'000 && selfInsns >= 2 * 120'000'000;
  }
  EXPECT_TRUE(banner) << table;
  EXPECT_TRUE(delay) << table;
}

TEST(SimCommand, AFaultEndsInTheImagesFaultHandlerAndIsReported) {
  const auto faulty = targetOut() / "test" / "unclocked-read.elf";
  ASSERT_TRUE(std::filesystem::exists(faulty)) << faulty;
  const SimRun r = runSim({"--fast", "--until", "1s", faulty.string()});
  EXPECT_EQ(r.exitCode, 3) << r.err;
  EXPECT_THAT(r.err, HasSubstr("FaultISR"));
  // BFAR is the Cortex-M register that holds the address of a bus fault, so the report must give
  // the address along with the handler.
  EXPECT_THAT(r.err, HasSubstr("BFAR"));
  EXPECT_THAT(r.err, HasSubstr("0x4000d000"));  // the unclocked UART1
  EXPECT_THAT(r.err, HasSubstr("main"));        // the faulting instruction's function
}

TEST(SimCommand, PipedInputIsTypedOnceTheReceiverIsOn) {
  const auto in = scratch("typed.txt");
  std::ofstream(in.path(), std::ios::binary) << "hi\b!\r";
  const SimRun r = runSim({"--fast", "--until", "4s", image()}, in.string());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The backspace is echoed as back, space, back, which wipes the "i" from the screen. Then come
  // "!" and the line end that answers the carriage return.
  EXPECT_THAT(r.out, HasSubstr("hi\b \b!\r\n\r"));
}

TEST(SimCommand, InputThatNoReceiverTookIsReported) {
  const auto in = scratch("early.txt");
  std::ofstream(in.path(), std::ios::binary) << "abc";
  // Before 3 s the console's UART is not on yet.
  const SimRun r = runSim({"--fast", "--until", "2s", "--input", in.string(), "--send-at", "1s:xy", image()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("3 byte(s) of input never typed"));
  EXPECT_THAT(r.err, HasSubstr("2 typed byte(s) lost"));
}

TEST(SimCommand, TheUartLogHasEveryByteWithItsTimeAndDirection) {
  const auto log = scratch("uart.log");
  // 3.5 s falls between the dots at 3 s and 4 s, so the echo has the line to itself.
  const SimRun r = runSim({"--fast", "--until", "3600ms", "--send-at", "3500ms:q", "--log-uart", log.string(), image()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string text = readFile(log.path());
  // The banner's first byte leaves right after the three-second pause.
  EXPECT_THAT(text, ::testing::ContainsRegex("\n3\\.000[0-9]+ tx 0x50 P\n"));
  // A received byte carries the exact time that was asked for. The echo below may come later, but
  // within the same millisecond.
  EXPECT_THAT(text, HasSubstr("3.500000000 rx 0x71 q\n"));
  EXPECT_THAT(text, ::testing::ContainsRegex("\n3\\.500[0-9]+ tx 0x71 q\n"));  // the echo
}

TEST(SimCommand, TheMmioTraceNamesTheCodeThatTouchedEachRegister) {
  const auto trace = scratch("mmio.trace");
  const SimRun r = runSim({"--fast", "--until", "3100ms", "--trace-mmio", trace.string(), image()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string text = readFile(trace.path());
  // The one direct register write of main, and the baud divisor from the ROM routine.
  EXPECT_THAT(text, ::testing::ContainsRegex("main[+0-9a-fx]* W32 [A-Za-z]+\\+0x07c 0x400fe07c 0x00000010"));
  // 0x41 is 65, the whole part of 120 MHz / (16 * 115200) = 65.1.
  EXPECT_THAT(text, ::testing::ContainsRegex("UARTConfigSetExpClk[+0-9a-fx]* W32 [A-Za-z0-9]+\\+0x024 0x4000c024 0x00000041"));
}

}  // namespace
}  // namespace vandrel::sim::testing
