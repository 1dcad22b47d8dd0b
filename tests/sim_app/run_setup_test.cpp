// How the command line becomes a run: the script of --expect and
// --send-after steps, the default time limit, the serial endpoint's choice,
// and output files whose failures are kept for the runner.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/app/options.h"
#include "sim/app/output_file.h"

namespace vandrel::sim {
namespace {

std::optional<Options> parse(std::vector<std::string> args) {
  args.insert(args.begin(), "vandrel-sim");
  args.push_back("image.elf");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  return parseOptions(static_cast<int>(argv.size()), argv.data()).options;
}

TEST(RunSetup, ExpectAndSendAfterMakeOneScriptInTheOrderGiven) {
  const auto o = parse({"--expect", "a", "--send-after", "b\\x3a:c\\r", "--fail-text", "F", "--expect", "d"});
  ASSERT_TRUE(o);
  ASSERT_EQ(o->script.size(), 3u);
  EXPECT_EQ(o->script[0].text, "a");
  EXPECT_FALSE(o->script[0].send);
  EXPECT_EQ(o->script[1].text, "b:");
  EXPECT_EQ(o->script[1].send, "c\r");
  EXPECT_EQ(o->script[2].text, "d");
  EXPECT_EQ(o->failText, std::vector<std::string>{"F"});
}

TEST(RunSetup, TextsInBracketsOrBracesAreTakenAsTyped) {
  // CLI11 would read "[a,b]" after a vector option as a list of values (and
  // "[]" as none); these options take their value as typed.
  const auto o = parse({"--expect", "[OK]", "--expect", "[]", "--send-after", "{a,b}:[c]", "--fail-text", "[x,y]",
                        "--send-at", "1s:{}"});
  ASSERT_TRUE(o);
  ASSERT_EQ(o->script.size(), 3u);
  EXPECT_EQ(o->script[0].text, "[OK]");
  EXPECT_EQ(o->script[1].text, "[]");
  EXPECT_EQ(o->script[2].text, "{a,b}");
  EXPECT_EQ(o->script[2].send, "[c]");
  EXPECT_EQ(o->failText, std::vector<std::string>{"[x,y]"});
  ASSERT_EQ(o->sendAt.size(), 1u);
  EXPECT_EQ(o->sendAt[0].bytes, "{}");
  // A value still cannot be left out.
  for (const char* option : {"--expect", "--send-after", "--fail-text", "--send-at"})
    EXPECT_FALSE(parse({option})) << option;
}

TEST(RunSetup, AnExpectWithoutALimitGetsTheDefaultOne) {
  const struct {
    std::vector<std::string> args;
    std::optional<SimTime> until;
    bool isDefault;
  } cases[] = {
      {{"--expect", "x"}, 60 * kSecond, true},
      {{"--expect", "x", "--until", "2s"}, 2 * kSecond, false},
      {{"--send-after", "x:y"}, std::nullopt, false},  // nothing to wait for
      {{}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    const auto o = parse(c.args);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->until, c.until) << (c.args.empty() ? "" : c.args[0]);
    EXPECT_EQ(o->untilIsDefault, c.isDefault);
  }
}

TEST(RunSetup, ReverseExecutionComesWithTheDebuggerUnlessAnOptionRulesItOut) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  const struct {
    std::vector<std::string> args;
    bool parses;
    std::optional<std::size_t> bytes;
    std::optional<std::string> offBecause;
  } cases[] = {
      {{}, true, std::nullopt, std::nullopt},
      {{"--gdb", "0"}, true, kDefaultHistoryMib * kMiB, std::nullopt},
      {{"--gdb", "0", "--history", "16"}, true, 16 * kMiB, std::nullopt},
      {{"--gdb", "0", "--history", "0"}, true, std::nullopt, std::nullopt},
      // Off with an option whose output a re-execution would repeat...
      {{"--gdb", "0", "--vcd", "p.vcd"}, true, std::nullopt, "--vcd"},
      {{"--gdb", "0", "--expect", "x"}, true, std::nullopt, "--expect and --send-after"},
      {{"--gdb", "0", "--record", "r.rec"}, true, std::nullopt, "--record"},
      // ...and asked for with one, refused.
      {{"--gdb", "0", "--history", "16", "--trace-mmio", "t.txt"}, false, std::nullopt, std::nullopt},
      {{"--gdb", "0", "--history", "16", "--semihosting"}, false, std::nullopt, std::nullopt},
      {{"--history", "16"}, false, std::nullopt, std::nullopt},  // needs --gdb
  };
  for (const auto& c : cases) {
    std::string args;
    for (const auto& a : c.args) args += a + " ";
    const auto o = parse(c.args);
    ASSERT_EQ(o.has_value(), c.parses) << args;
    if (!o) continue;
    EXPECT_EQ(o->historyBytes, c.bytes) << args;
    EXPECT_EQ(o->noHistoryBecause, c.offBecause) << args;
  }
}

TEST(RunSetup, SerialEndpoints) {
  const auto pty = parse({"--serial", "pty"});
  ASSERT_TRUE(pty);
  EXPECT_EQ(pty->serial.kind, SerialSpec::Kind::Pty);
  const auto tcp = parse({"--serial", "tcp:5555"});
  ASSERT_TRUE(tcp);
  EXPECT_EQ(tcp->serial.kind, SerialSpec::Kind::Tcp);
  EXPECT_EQ(tcp->serial.port, 5555);
  const auto none = parse({});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->serial.kind, SerialSpec::Kind::Standard);
  for (const char* bad : {"tcp:", "tcp:65536", "tcp:-1", "tty", "tcp:12ab"})
    EXPECT_FALSE(parse({"--serial", bad})) << bad;
}

TEST(RunSetup, EachUartGetsItsOwnEndpointLogAndTexts) {
  const auto o = parse({"--serial", "UART3=pty", "--serial", "UART5=file:/tmp/u5", "--serial", "tcp:7",
                        "--log-uart", "UART3=u3.log", "--log-uart", "u0.log", "--expect", "UART3:hi",
                        "--send-after", "UART5:a\\x3a:b", "--expect", "UART0:UART3:x", "--fail-text", "UART2:bad"});
  ASSERT_TRUE(o);
  EXPECT_EQ(o->serial.kind, SerialSpec::Kind::Tcp);  // plain: UART0
  ASSERT_EQ(o->moreSerials.size(), 2u);
  EXPECT_EQ(o->moreSerials[0].uart, 3u);
  EXPECT_EQ(o->moreSerials[0].kind, SerialSpec::Kind::Pty);
  EXPECT_EQ(o->moreSerials[1].uart, 5u);
  EXPECT_EQ(o->moreSerials[1].kind, SerialSpec::Kind::File);
  EXPECT_EQ(o->moreSerials[1].path, "/tmp/u5");
  EXPECT_EQ(o->logUart, "u0.log");
  ASSERT_EQ(o->moreLogUarts.size(), 1u);
  EXPECT_EQ(o->moreLogUarts[0].first, 3u);
  ASSERT_EQ(o->script.size(), 3u);
  EXPECT_EQ(o->script[0].uart, 3u);
  EXPECT_EQ(o->script[0].text, "hi");
  EXPECT_EQ(o->script[1].uart, 5u);
  EXPECT_EQ(o->script[1].text, "a:");
  EXPECT_EQ(o->script[1].send, "b");
  EXPECT_EQ(o->script[2].uart, 0u);  // UART0: spells out a text that starts like a prefix
  EXPECT_EQ(o->script[2].text, "UART3:x");
  ASSERT_EQ(o->failTextOn.size(), 1u);
  EXPECT_EQ(o->failTextOn[0].uart, 2u);
  EXPECT_TRUE(o->failText.empty());
  EXPECT_EQ(o->standardUart(), std::nullopt);  // UART0 on TCP, the others elsewhere

  // Another UART on standard input and output leaves UART0 without a far end.
  const auto stdio = parse({"--serial", "UART1=stdio"});
  ASSERT_TRUE(stdio);
  EXPECT_EQ(stdio->standardUart(), 1u);
  EXPECT_EQ(stdio->serial.kind, SerialSpec::Kind::None);
  EXPECT_EQ(parse({})->standardUart(), 0u);

  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"--serial", "UART3=pty", "--serial", "UART3=tcp:0"},  // two far ends for one UART
           {"--serial", "UART1=stdio", "--serial", "stdio"},      // two UARTs on the terminal
           {"--serial", "UART8=pty"},                              // no UART8: not a prefix, not an endpoint
           {"--serial", "UART3=file:"},
           {"--log-uart", "UART3=a", "--log-uart", "UART3=b"},
           {"--expect", "UART3:"}})
    EXPECT_FALSE(parse(bad)) << bad[1];
}

TEST(OutputFiles, AFullDiskIsKeptAsOneLineAndAnUnwritablePathIsAUsageError) {
  OutputFile full("--log-uart", "/dev/full");
  full.write(std::string(100, 'x'));
  EXPECT_FALSE(full.error());  // still in the buffer
  full.flush();
  ASSERT_TRUE(full.error());
  EXPECT_EQ(*full.error(), "--log-uart: cannot write '/dev/full': No space left on device");
  full.write("more");
  full.close();  // the first failure stays
  EXPECT_EQ(*full.error(), "--log-uart: cannot write '/dev/full': No space left on device");

  EXPECT_THROW(OutputFile("--trace-mmio", "/nonexistent/t"), UsageError);
  EXPECT_THROW(checkWritable("--plot", "/nonexistent/p.svg"), UsageError);
  EXPECT_NO_THROW(checkWritable("--plot", "/dev/null"));
}

}  // namespace
}  // namespace vandrel::sim
