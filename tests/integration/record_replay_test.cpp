// --record and --replay end to end: a session typed into a pty by a script,
// at whatever simulated times its bytes happen to arrive in a run paced to
// the wall clock, replays from its record alone (nothing on the pty, as fast
// as it goes) with the same UART bytes at the same times and the same
// register accesses; a record that is not this run's is refused with one line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include "tests/integration/firmware_fixture.h"
#include "tests/integration/serial_script.h"
#include "tests/integration/sim_process.h"

namespace vandrel::sim::testing {
namespace {

using ::testing::HasSubstr;

std::string image(const std::string& name = "vandrel") {
  return (name == "vandrel" ? targetOut() / "vandrel.elf" : targetOut() / "test" / (name + ".elf")).string();
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// pyserial on the pty as a terminal program: waits for the banner, then types
// three lines a byte at a time with pauses of its own, each after the echo of
// the one before.
constexpr const char* kTypist =
    "import time\n"
    "until(b'Generating PWM on PWM0 (PF2) -> ')\n"
    "for line in (b'hello\\r', b'ab\\bc\\r', b'again\\r'):\n"
    "    for c in line:\n"
    "        s.write(bytes([c]))\n"
    "        time.sleep(0.003)\n"
    "    until(line[-2:-1] + b'\\r\\n')\n"
    "print('typed')\n";

TEST(RecordReplay, APtySessionTypedByAScriptReplaysByteForByteWithoutThePty) {
  TempDir dir;
  SimProcess sim({"--serial", "pty", "--irq-jitter", "7", "--record", dir / "typed.rec", "--log-uart", dir / "a.log",
                  "--trace-mmio", dir / "a.mmio", image()});
  const std::string pty = sim.announced("UART0 on (/dev/\\S+)");
  ASSERT_FALSE(pty.empty());
  const ScriptRun typist = runSerialScript(kTypist, pty);
  EXPECT_EQ(typist.status, 0) << typist.said;
  sim.signal(SIGTERM);
  EXPECT_EQ(sim.exitCode(), 143) << sim.err();

  const std::string taken = readFile(dir / "a.log");
  EXPECT_EQ(count(taken, " rx "), 6u + 5u + 6u) << "every byte typed reached the line";
  // Each line came in as the typist paced it (several slices of the paced run).
  const std::string record = readFile(dir / "typed.rec");
  EXPECT_GE(count(record, " type 0 "), 3u) << record;

  // The replay: no pty, no typist, as fast as it goes; it ends where the
  // record does.
  const SimRun replayed = runSim({"--fast", "--irq-jitter", "7", "--replay", dir / "typed.rec", "--log-uart",
                                  dir / "b.log", "--trace-mmio", dir / "b.mmio", image()});
  ASSERT_EQ(replayed.exitCode, 0) << replayed.err;
  EXPECT_THAT(replayed.err, HasSubstr("the record ends at"));
  EXPECT_THAT(replayed.err, Not(HasSubstr("goes on until it is stopped"))) << "a replay ends by itself";
  EXPECT_EQ(readFile(dir / "b.log"), taken);
  EXPECT_TRUE(readFile(dir / "b.mmio") == readFile(dir / "a.mmio")) << "the register accesses differ";
}

// A TCP client on another UART: its bytes are recorded as the pty's are, and
// the replay needs only some far end on that UART (here a file), not the port.
TEST(RecordReplay, ATcpClientOnUart3ReplaysWithAFileForItsFarEnd) {
  TempDir dir;
  SimProcess sim({"--fast", "--serial", "UART3=tcp:0", "--record", dir / "tcp.rec", "--log-uart",
                  "UART3=" + dir / "a.log", image("console-uart3")});
  const std::string port = sim.announced("UART3 on tcp 127\\.0\\.0\\.1:([0-9]+)");
  ASSERT_FALSE(port.empty());
  const std::string script =
      "import socket, sys, time\n"
      "s = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=20)\n"
      "got = b''\n"
      "for line in (b'hello\\r', b'again\\r'):\n"
      "    for c in line:\n"
      "        s.send(bytes([c]))\n"
      "        time.sleep(0.003)\n"
      "    while b'got: ' + line[:-1] + b'\\r\\n' not in got:\n"
      "        b = s.recv(256)\n"
      "        if not b: sys.exit('closed: %r' % got)\n"
      "        got += b\n"
      "print('answered')\n";
  const ScriptRun client = runPython(script, {port});
  EXPECT_EQ(client.status, 0) << client.said;
  sim.signal(SIGTERM);
  EXPECT_EQ(sim.exitCode(), 143) << sim.err();
  EXPECT_GE(count(readFile(dir / "tcp.rec"), " type 3 "), 2u);

  const SimRun replayed = runSim({"--fast", "--serial", "UART3=file:" + dir / "out.txt", "--replay", dir / "tcp.rec",
                                  "--log-uart", "UART3=" + dir / "b.log", image("console-uart3")});
  ASSERT_EQ(replayed.exitCode, 0) << replayed.err;
  const std::string taken = readFile(dir / "a.log");
  EXPECT_EQ(count(taken, " rx "), 12u);
  EXPECT_EQ(readFile(dir / "b.log"), taken);
  EXPECT_THAT(readFile(dir / "out.txt"), HasSubstr("got: again"));
}

// Semihosting's console input is standard input too: what the firmware read
// comes back from the record, with nothing on standard input.
TEST(RecordReplay, WhatSemihostingReadOfTheConsoleComesFromTheRecord) {
  TempDir dir;
  std::ofstream(dir / "typed.txt") << "typed text";
  const std::vector<std::string> probe{"--fast", "--until", "5s", "--semihosting", "--semihosting-cmdline",
                                       "probe chars readtty exit:0"};
  auto args = probe;
  args.insert(args.end(), {"--record", dir / "console.rec", image("semihost-probe")});
  const SimRun recorded = runSim(args, dir / "typed.txt");
  ASSERT_EQ(recorded.exitCode, 0) << recorded.err;
  EXPECT_THAT(recorded.out, HasSubstr("readc t\ntyped: yped text\n"));
  EXPECT_EQ(count(readFile(dir / "console.rec"), " console-read "), 2u);

  args = probe;
  args.insert(args.end(), {"--replay", dir / "console.rec", image("semihost-probe")});
  const SimRun replayed = runSim(args);
  EXPECT_EQ(replayed.exitCode, 0) << replayed.err;
  EXPECT_EQ(replayed.out, recorded.out);
}

TEST(RecordReplay, ARecordThatIsNotThisRunsIsRefusedWithOneLine) {
  TempDir dir;
  // A record of a short run typed from standard input, with a stimulus.
  {
    std::ofstream(dir / "typed.txt") << "hi\r";
    const SimRun r = runSim({"--fast", "--until", "3.2s", "--send-at", "3.1s:x", "--record", dir / "good.rec",
                             image()},
                            dir / "typed.txt");
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  const std::string good = readFile(dir / "good.rec");
  const auto edited = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    const std::string path = dir / ("edited" + std::to_string(std::hash<std::string>{}(from + to)) + ".rec");
    std::ofstream(path) << text;
    return path;
  };
  struct Case {
    std::string what;
    std::vector<std::string> args;  // before the image
    std::string record;
    std::string image;
    std::string says;
  };
  const std::vector<Case> cases{
      {"the same run replays", {"--send-at", "3.1s:x"}, dir / "good.rec", image(), ""},
      {"not a record", {"--send-at", "3.1s:x"}, dir / "typed.txt", image(), "is not a vandrel-sim input record"},
      {"another version", {"--send-at", "3.1s:x"}, edited("version 1", "version 9"), image(),
       "is a record of format version 9; this simulator reads version 1"},
      {"another image", {"--send-at", "3.1s:x"}, dir / "good.rec", image("console-uart1"),
       "was recorded with another image (vandrel.elf), not this console-uart1.elf"},
      {"a stimulus left out", {}, dir / "good.rec", image(),
       "was recorded with the options --send-at 3.100000 s:x; give the replay the same (this run: none)"},
      {"a stimulus changed", {"--send-at", "3.1s:y"}, dir / "good.rec", image(), "(this run: --send-at 3.100000 s:y)"},
      {"another UART with a far end", {"--send-at", "3.1s:x", "--serial", "UART3=file:/dev/null"}, dir / "good.rec",
       image(), "(this run: --send-at 3.100000 s:x --serial UART3)"},
      {"other interrupt timing", {"--send-at", "3100ms:x", "--irq-granularity", "instruction"}, dir / "good.rec",
       image(), "(this run: --irq-granularity instruction --send-at 3.100000 s:x)"},
      {"a garbled input", {"--send-at", "3.1s:x"}, edited(" type-when-ready 0 ", " type-when-ready 0 zz"), image(),
       "line 7: not 'input TIME CYCLES KIND TARGET HEX' in the run's order"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args{"--fast", "--replay", c.record};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(c.image);
    const SimRun r = runSim(args);
    if (c.says.empty()) {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_THAT(r.err, HasSubstr("the record ends at 3.200000 s"));
      continue;
    }
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.says));
    EXPECT_EQ(count(r.err, "\n"), 1u) << r.err;
  }
}

TEST(RecordReplay, OptionsThatCannotGoTogetherAndARecordThatCannotBeWrittenAreUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  for (const Case& c : {Case{{"--record", "a.rec", "--replay", "b.rec"}, "--record and --replay go apart"},
                        Case{{"--replay", "b.rec", "--gdb", "0"}, "--replay and --gdb go apart"},
                        Case{{"--record", "a.rec", "--gdb", "0", "--history", "16"}, "--record and --history go apart"},
                        Case{{"--record", "/dev/full"}, "--record: cannot write '/dev/full': No space left on device"}}) {
    std::vector<std::string> all = c.args;
    all.push_back(image());
    const SimRun r = runSim(all);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.says));
    EXPECT_EQ(count(r.err, "\n"), 1u) << r.err;
  }
}

}  // namespace
}  // namespace vandrel::sim::testing
