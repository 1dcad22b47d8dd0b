// The pieces of vandrel-sim's command line that scripts rely on: times,
// escaped texts, the terminal's key handling and the --expect matcher.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "sim/app/line_watch.h"
#include "sim/app/terminal.h"
#include "sim/app/values.h"

namespace vandrel::sim {
namespace {

TEST(CommandLine, TimesInEveryUnit) {
  const struct {
    const char* text;
    SimTime want;
  } cases[] = {
      {"3s", 3 * kSecond},        {"1.5s", 1500 * kMillisecond}, {"250ms", 250 * kMillisecond},
      {"40us", 40 * kMicrosecond}, {"20ns", 20 * kNanosecond},    {"2", 2 * kSecond},
      {"0", 0},
      // Exact to the picosecond however many digits, where a double is not.
      {"999999999999us", 999'999'999'999 * kMicrosecond},
      {"4611686.018427387904s", SimTime{1} << 62},
      {"1.0000000000004s", kSecond},
      {"1.0000000000005s", kSecond + 1},
      // Forms the C library reads, to the nearest picosecond.
      {"1e3ms", kSecond},
  };
  for (const auto& c : cases) EXPECT_EQ(parseSimTime(c.text), c.want) << c.text;
  for (const char* bad : {"", "soon", "3 s", "3h", "-1s", "1e30s"})
    EXPECT_THROW(parseSimTime(bad), std::invalid_argument) << bad;
}

TEST(CommandLine, EscapesInTexts) {
  EXPECT_EQ(unescape(R"(ab\bc\r\n)"), "ab\bc\r\n");
  EXPECT_EQ(unescape(R"(\x1b[A\t\\)"), "\x1b[A\t\\");
  EXPECT_EQ(unescape(R"(\e)"), "\x1b");
  for (const char* bad : {R"(\q)", R"(a\)", R"(\x1)", R"(\xzz)"})
    EXPECT_THROW(unescape(bad), std::invalid_argument) << bad;
}

TEST(TerminalKeys, BackspaceBecomesBsUnlessRawAndCtrlAXQuits) {
  std::string out;
  KeyFilter mapped(true);
  EXPECT_FALSE(mapped.feed("ab\x7f", out));
  EXPECT_EQ(out, "ab\b");

  out.clear();
  KeyFilter raw(false);
  EXPECT_FALSE(raw.feed("\x7f", out));
  EXPECT_EQ(out, "\x7f");

  // Ctrl-A Ctrl-A sends one Ctrl-A; Ctrl-A then another key sends neither
  // and says so; Ctrl-A h lists the keys.
  out.clear();
  EXPECT_FALSE(mapped.feed("\x01\x01" "z\x01q\x01h", out));
  EXPECT_EQ(out, "\x01z");
  const std::vector<std::string> notes = mapped.takeNotes();
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0], "Ctrl-A then q is not a key of the simulator's and was not sent (Ctrl-A h lists the keys)");
  EXPECT_EQ(notes[1], "keys after Ctrl-A: x quits, Ctrl-A sends one Ctrl-A to the firmware, h lists these");
  EXPECT_TRUE(mapped.takeNotes().empty());
  // The sequence may arrive split across reads.
  EXPECT_FALSE(mapped.feed("\x01", out));
  EXPECT_TRUE(mapped.feed("x", out));
}

TEST(LineScript, StepsInOrderAcrossOverlaps) {
  LineScript script({{"aab", std::nullopt}, {"c", "typed"}});
  const auto feed = [&](const std::string& bytes) {
    const ScriptStep* last = nullptr;
    for (char ch : bytes) last = script.feed(static_cast<std::uint8_t>(ch));
    return last;
  };
  EXPECT_EQ(feed("ac"), nullptr);  // "c" before "aab" does not count
  const ScriptStep* first = feed("aaab");  // "aab" found inside "aaab"
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->text, "aab");
  ASSERT_EQ(script.pending().size(), 1u);
  EXPECT_EQ(script.pending()[0].text, "c");
  const ScriptStep* second = feed("c");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->send, "typed");
  EXPECT_TRUE(script.done());
  EXPECT_EQ(feed("aabc"), nullptr);  // nothing more to find
}

TEST(TextSpotter, AnyTextAnywhereOnTheLine) {
  TextSpotter spot({"FAIL", "panic!"});
  const auto feed = [&](const std::string& bytes) -> std::string {
    for (char ch : bytes)
      if (const std::string* t = spot.feed(static_cast<std::uint8_t>(ch))) return *t;
    return "";
  };
  EXPECT_EQ(feed("all FAI good"), "");
  EXPECT_EQ(feed("xx panic!"), "panic!");
  EXPECT_EQ(feed("FFAIL"), "FAIL");
}

TEST(UartLog, EachControlByteHasItsOwnName) {
  const struct {
    std::uint8_t byte;
    const char* shown;
  } cases[] = {
      {0x00, "NUL"}, {0x01, "SOH"}, {0x03, "ETX"}, {0x08, "BS"}, {0x0A, "LF"}, {0x0D, "CR"}, {0x1B, "ESC"},
      {0x1F, "US"},  {0x20, "SP"},  {0x41, "A"},   {0x7E, "~"},  {0x7F, "DEL"}, {0x80, "\\x80"}, {0xFF, "\\xff"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(uartLogLine(1500 * kMicrosecond, "rx", c.byte), fmt::format("0.001500000 rx 0x{:02x} {}\n", c.byte, c.shown));
}

TEST(CommandLine, EscapeIsTheReverseOfUnescape) {
  const std::string all = "a\\b\r\n\b\t\x1b\x01\x7f\xff z";
  EXPECT_EQ(escape(all), R"(a\\b\r\n\b\t\e\x01\x7f\xff z)");
  EXPECT_EQ(unescape(escape(all)), all);
}

}  // namespace
}  // namespace vandrel::sim
