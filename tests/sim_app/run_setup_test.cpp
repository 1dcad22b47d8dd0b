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
