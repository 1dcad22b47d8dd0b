// Every UART on an endpoint of its own: the console on UART3 (PA4/PA5) on a
// pseudo-terminal driven by pyserial, the console on UART1 (PB0/PB1) on
// standard input and output, and a UART into a file with its own log,
// expected texts and fail texts, while UART0 stays on standard output.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/integration/firmware_fixture.h"
#include "tests/integration/serial_script.h"
#include "tests/integration/sim_process.h"

namespace vandrel::sim::testing {
namespace {

using ::testing::HasSubstr;

std::string imagePath(const std::string& name) { return (targetOut() / "test" / (name + ".elf")).string(); }

TEST(UartEndpoints, TheConsoleOnUart3WorksOnAPseudoTerminal) {
  SimProcess sim({"--serial", "UART3=pty", imagePath("console-uart3")});
  const std::string pty = sim.announced("UART3 on (/dev/\\S+)");
  ASSERT_FALSE(pty.empty());
  const ScriptRun py = runSerialScript("s.write(b'hello\\r')\n"
                                       "until(b'got: hello\\r\\n')\n"
                                       "print('answered on UART3')\n",
                                       pty);
  EXPECT_EQ(py.status, 0) << py.said;
  EXPECT_THAT(py.said, HasSubstr("answered on UART3"));
  sim.signal(SIGINT);
  EXPECT_EQ(sim.exitCode(), 130) << sim.err();
}

TEST(UartEndpoints, TheConsoleOnUart1TakesStandardInputAndOutput) {
  const TempDir dir;
  const std::string input = dir / "typed";
  std::ofstream(input) << "x\r";
  const SimRun r = runSim({"--fast", "--serial", "UART1=stdio", "--expect", "UART1:got: x\r\n",
                           imagePath("console-uart1")},
                          input);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The banner, the echo of the typed line and the answer.
  EXPECT_EQ(r.out, "console on UART1\r\nx\r\n\rgot: x\r\n");
  EXPECT_THAT(r.err, HasSubstr("seen on UART1 at "));
}

TEST(UartEndpoints, AUartIntoAFileWithItsOwnLogTextsAndFailTexts) {
  const TempDir dir;
  const std::string out = dir / "uart3.txt";
  const std::string log = dir / "uart3.log";
  // UART3's console answers the typed line; UART0 says nothing here.
  SimRun r = runSim({"--fast", "--until", "1s", "--serial", "UART3=file:" + out, "--log-uart",
                     "UART3=" + log, "--send-after", "UART3:console on UART3\r\n:hi\r", "--expect",
                     "UART3:got: hi\r\n", imagePath("console-uart3")});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(readFile(out), "console on UART3\r\nhi\r\ngot: hi\r\n");
  const std::string logged = readFile(log);
  EXPECT_THAT(logged, HasSubstr(" tx 0x63 c\n"));  // the banner's first byte
  EXPECT_THAT(logged, HasSubstr(" rx 0x68 h\n"));  // the typed line

  // A fail text on UART3 ends the run; one on UART0 alone would not see it.
  r = runSim({"--fast", "--until", "1s", "--serial", "UART3=file:" + out, "--fail-text", "UART3:on UART3",
              imagePath("console-uart3")});
  EXPECT_EQ(r.exitCode, 5) << r.err;
  EXPECT_THAT(r.err, HasSubstr("fail text seen on UART3 at"));
  r = runSim({"--fast", "--until", "100ms", "--fail-text", "on UART3", "--expect", "on UART3",
              imagePath("console-uart3")});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_THAT(r.err, HasSubstr("not seen on UART0 by 0.100000 s"));
}

}  // namespace
}  // namespace vandrel::sim::testing
