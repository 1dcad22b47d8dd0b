// The console under load, end to end on the real image: a minute of typing
// at the terminal's full rate, echo demand beyond the line rate, a receive
// FIFO overrun, and the images the loader must refuse or warn about.
//
// The expected echo comes from a model of the console's input rules in this
// file; the firmware never reads its input, so the receive ring fills to its
// 127 bytes and stays full, and from then on only what the rules let through
// a full ring is echoed.
#include <gmock/gmock.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <deque>
#include <functional>
#include <random>
#include <set>
#include <utility>

#include "tests/integration/firmware_fixture.h"
#include "tests/integration/sim_process.h"

namespace vandrel::sim::testing {
namespace {

constexpr char kBs = 0x08, kLf = 0x0A, kCr = 0x0D, kEsc = 0x1B;
// 10 bits at 115,191 baud (120 MHz / (16 * (65 + 7/64))), and at the
// terminal's exact 115,200.
constexpr SimTime kFrame = 86'813'000;
constexpr SimTime kTerminalFrame = 86'806'000;
constexpr SimTime kFrameSlack = 100'000;
// The banner and the first dot are out by then.
constexpr SimTime kTypingStarts = 3 * kSecond + 100 * kMillisecond;
// A full transmit ring (1023 bytes) takes this long to leave.
constexpr SimTime kFullRingOnLine = 1023 * kFrame;

const std::string kBannerEnd = "Generating PWM on PWM0 (PF2) -> ";

// The echo of each received byte, by the console's rules: printable bytes
// echo themselves while the 127-byte receive ring has room; a line end (CR,
// LF, ESC) echoes a new line and, when stored, a CR; the LF after a CR is
// swallowed; a BS rubs out the newest stored byte with BS SP BS.
std::vector<std::string> echoOf(const std::string& typed) {
  std::vector<std::string> units;
  std::size_t stored = 0;
  bool lastWasCr = false;
  for (char c : typed) {
    std::string e;
    if (c == kBs) {
      if (stored > 0) {
        --stored;
        e = "\b \b";
      }
    } else if (c == kLf && lastWasCr) {
      lastWasCr = false;
    } else if (c == kCr || c == kLf || c == kEsc) {
      if (c == kCr) lastWasCr = true;
      e = "\r\n";
      if (stored < 127) {
        ++stored;
        e += '\r';
      }
    } else if (stored < 127) {
      ++stored;
      e = std::string(1, c);
    }
    units.push_back(std::move(e));
  }
  return units;
}

// Whether `line` is a prefix of `app` interleaved with every unit of `echo`,
// whole and in order (an echo is written by the handler in one piece; the
// application's bytes may be split anywhere by an echo).
bool interleaves(const std::string& line, const std::string& app, const std::vector<std::string>& echo) {
  std::vector<std::string> units;
  for (const std::string& u : echo)
    if (!u.empty()) units.push_back(u);
  using State = std::pair<std::size_t, std::size_t>;  // app bytes used, echo units used
  std::array<std::set<State>, 4> ahead;  // states at line positions p .. p+3
  ahead[0].insert({0, 0});
  for (std::size_t p = 0; p <= line.size(); ++p) {
    std::set<State> now = std::move(ahead[p % 4]);
    ahead[p % 4].clear();
    if (now.size() > 256) return false;  // no longer telling the streams apart
    for (const auto& [i, j] : now) {
      if (p == line.size()) {
        if (j == units.size()) return true;
        continue;
      }
      if (i < app.size() && app[i] == line[p]) ahead[(p + 1) % 4].insert({i + 1, j});
      if (j < units.size() && line.compare(p, units[j].size(), units[j]) == 0)
        ahead[(p + units[j].size()) % 4].insert({i, j + 1});
    }
  }
  return false;
}

// The application's output after its banner: five dots a second apart, then
// the ten characters blanked, for ever.
std::string dots(int cycles) {
  std::string s;
  for (int c = 0; c < cycles; ++c) {
    for (int k = 0; k < 5; ++k) s += ". ";
    s += std::string(10, '\b') + std::string(10, ' ') + std::string(10, '\b');
  }
  return s;
}

class LineRateStress : public FirmwareTest {
 protected:
  std::size_t bannerEnd() const {
    const std::size_t at = text().find(kBannerEnd);
    EXPECT_NE(at, std::string::npos) << "no banner";
    return at == std::string::npos ? 0 : at + kBannerEnd.size();
  }
  std::uint32_t txRingCount() {
    return (word("g_ui32UARTTxWriteIndex") - word("g_ui32UARTTxReadIndex")) % 1024;
  }
};

TEST_F(LineRateStress, AMinuteOfTypingAtFullRateEchoesAsTheRulesSayBetweenTheDots) {
  constexpr SimTime kTyping = 60 * kSecond;
  runUntil(kTypingStarts);
  const std::size_t start = bannerEnd();

  // Letters and digits (never the dots' '.' or ' '), with BS, CR, LF and ESC.
  std::mt19937 random(20261223);
  const std::string printable = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string typed;
  const std::size_t count = kTyping / kTerminalFrame;
  for (std::size_t n = 0; n < count; ++n) {
    const unsigned r = random() % 100;
    typed += r < 12 ? kBs : r < 18 ? kCr : r < 24 ? kLf : r < 27 ? kEsc : printable[random() % printable.size()];
  }
  const std::vector<std::string> echo = echoOf(typed);
  std::size_t echoBytes = 0;
  for (const auto& e : echo) echoBytes += e.size();

  // The interrupts' share of the core, sampled: how often the core is found
  // in handler mode (IPSR, the low 9 bits of xPSR, non-zero).
  constexpr SimTime kSampleEvery = 25 * kMicrosecond;
  std::uint64_t samples = 0, inHandler = 0;
  std::function<void()> sample = [&] {
    ++samples;
    if ((board_->machine().reg(CoreRegister::Xpsr) & 0x1FF) != 0) ++inHandler;
    board_->scheduler().after(kSampleEvery, sample);
  };
  // Not in step with the run's limits.
  board_->scheduler().after(kSampleEvery + 7 * kMicrosecond, sample);
  // When the application writes: its only peripheral accesses from thread
  // mode are those of its writes (the fill of the transmit FIFO).
  std::vector<SimTime> writes;
  board_->machine().onMmio([&](const MmioAccess& a) {
    if ((board_->machine().reg(CoreRegister::Xpsr) & 0x1FF) != 0) return;
    if (writes.empty() || a.time - writes.back() > 100 * kMillisecond) writes.push_back(a.time);
  });

  board_->type(typed);
  runUntil(kTypingStarts + kTyping + kSecond);

  const std::string line = text(start);
  const std::size_t appBytes = line.size() - echoBytes;
  const std::uint64_t capacity = (kTyping + kSecond) / kFrame;
  std::printf("typed %zu bytes in %.1f s; echo %zu bytes, application %zu, line capacity %llu frames; dropped 0\n",
              typed.size(), static_cast<double>(kTyping) / kSecond, echoBytes, appBytes,
              static_cast<unsigned long long>(capacity));
  ASSERT_LT(echoBytes + appBytes, capacity) << "this mix must stay within the line rate";
  EXPECT_EQ(board_->uart(0).overrunBytes(), 0u);
  EXPECT_TRUE(interleaves(line, dots(12), echo)) << "the line is not the dots interleaved with the echo";

  // Echo never holds a '.': every dot on the line is the application's; it
  // may wait behind up to a full ring of echo.
  std::vector<SimTime> dotTimes;
  for (std::size_t i = start; i < tx_.size(); ++i)
    if (tx_[i].byte == '.') dotTimes.push_back(tx_[i].time);
  ASSERT_GE(dotTimes.size(), 50u);
  for (std::size_t k = 1; k < dotTimes.size(); ++k) {
    const double seconds = static_cast<double>(dotTimes[k] - dotTimes[k - 1]) / kSecond;
    const double delays = k % 5 == 0 ? 2 : 1;
    EXPECT_GT(seconds, delays - 0.09) << "dot " << k;
    EXPECT_LT(seconds, delays * 1.05 + 0.09) << "dot " << k;
  }
  // The application's writes come a second of delay apart, stretched by the
  // interrupts: at least by the time the core spends in the handler, and
  // within a bound (5%) of the core's share that one byte per frame may take.
  ASSERT_GE(writes.size(), 55u);
  const double mean = static_cast<double>(writes.back() - writes.front()) / kSecond /
                      static_cast<double>(writes.size() - 1);
  const double load = static_cast<double>(inHandler) / static_cast<double>(samples);
  std::printf("writes: %zu, a second of delay took %.4f s on average; the core was in the handler %.2f%% of "
              "the time, which stretches a second to %.4f s\n",
              writes.size(), mean, load * 100, 1 / (1 - load));
  EXPECT_GE(mean, 1 / (1 - load) - 0.002);
  EXPECT_LT(mean, 1.05);
}

TEST_F(LineRateStress, EchoBeyondTheLineRateLosesWhatAFullTransmitRingDrops) {
  // Half a second of CRs: each echoes two or three bytes, against one frame
  // each way.
  constexpr SimTime kTyping = 500 * kMillisecond;
  runUntil(kTypingStarts);
  const std::size_t start = tx_.size();
  const std::string typed(kTyping / kTerminalFrame, kCr);
  const std::vector<std::string> echo = echoOf(typed);
  board_->type(typed);
  runUntil(kTypingStarts + kTyping);
  const std::uint32_t ringAtEnd = txRingCount();
  runUntil(kTypingStarts + kTyping + 2 * kFullRingOnLine);

  // Only echo before the next dot; the line busy from its first byte to its
  // last: the console loses echo only while its ring is full.
  const std::string line = text(start);
  ASSERT_FALSE(line.empty());
  ASSERT_EQ(line.find_first_not_of("\r\n"), std::string::npos) << "more than the echo on the line";
  for (std::size_t i = start + 1; i < tx_.size(); ++i)
    ASSERT_NEAR(static_cast<double>(tx_[i].time - tx_[i - 1].time), static_cast<double>(kFrame), kFrameSlack)
        << "the line idled at byte " << i - start << " while echo was being dropped";
  EXPECT_GE(ringAtEnd, 1021u) << "typing ended with room in the transmit ring";

  // Each echo reaches the line whole, cut where the ring filled (a prefix),
  // or not at all; in order.
  std::size_t p = 0, demand = 0, whole = 0, cut = 0, lost = 0;
  for (const std::string& u : echo) {
    demand += u.size();
    std::size_t k = 0;
    while (k < u.size() && p + k < line.size() && line[p + k] == u[k]) ++k;
    if (k == u.size()) ++whole;
    else if (k == 0) ++lost;
    else ++cut;
    p += k;
  }
  EXPECT_EQ(p, line.size()) << "bytes on the line that no echo explains";
  const std::size_t dropped = demand - line.size();
  std::printf("%zu CRs in %.1f s: echo demand %zu bytes, line carried %zu, dropped %zu (%.1f%%): "
              "%zu echoes whole, %zu cut, %zu lost\n",
              typed.size(), static_cast<double>(kTyping) / kSecond, demand, line.size(), dropped,
              100.0 * static_cast<double>(dropped) / static_cast<double>(demand), whole, cut, lost);
  EXPECT_GT(dropped, 0u);
  // What the line could carry: a frame at a time from the first echo to the
  // end of typing, then what was left in the ring, the transmit FIFO (16)
  // and the frame on the wire.
  const double carried = static_cast<double>(line.size());
  const double duringTyping = static_cast<double>(kTyping) / kFrame;
  EXPECT_GE(carried, duringTyping + ringAtEnd - 2);
  EXPECT_LE(carried, duringTyping + ringAtEnd + 17 + 2);
}

// ---- Through the command line ---------------------------------------------

std::string image(const std::string& name) { return (targetOut() / name).string(); }

std::string patchedCopy(const std::string& from, const std::string& name,
                        const std::vector<std::pair<std::size_t, std::uint32_t>>& words) {
  std::string bytes = readFile(from);
  for (const auto& [at, value] : words)
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
  const std::string path = ::testing::TempDir() + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

TEST(LoaderChecks, OverlappingSegmentsAreABadImageAndAnEntryOffTheResetVectorIsWarned) {
  // The image's second program header (at 52 + 32): its .bss moved onto the
  // code in flash.
  const std::string overlap = patchedCopy(image("vandrel.elf"), "overlap.elf", {{84 + 8, 0x100}, {84 + 12, 0x100}});
  const SimRun refused = runSim({"--fast", "--until", "1ms", overlap});
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_EQ(refused.err, "vandrel-sim: " + overlap + ": segments 0 and 1 overlap at 0x00000100\n");

  // e_entry (offset 24) one instruction past the reset handler.
  const std::string entry = patchedCopy(image("vandrel.elf"), "entry.elf", {{24, 0x205}});
  const SimRun warned = runSim({"--fast", "--until", "3100ms", "--expect", "PWM ->", entry});
  EXPECT_EQ(warned.exitCode, 0) << warned.err;
  EXPECT_EQ(warned.err.substr(0, warned.err.find('\n') + 1),
            "vandrel-sim: warning: " + entry + ": entry point 0x00000205 differs from the reset vector 0x00000201; "
            "the core starts at the reset vector\n");
}

TEST(ReceiveOverrun, TheFifoKeepsSixteenBytesWhileMaskedAndTheRestAreReported) {
  const std::string input = ::testing::TempDir() + "burst.txt";
  std::ofstream(input, std::ios::binary) << "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";  // 40 bytes
  const SimRun r = runSim({"--fast", "--until", "100ms", "--input", input, image("test/rx-overrun.elf")});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The 16 the FIFO kept, echoed once the handler could run.
  EXPECT_EQ(r.out, "masked\r\nABCDEFGHIJKLMNOP\r\ndone\r\n");
  EXPECT_EQ(r.err, "vandrel-sim: UART0 receive overrun: 24 byte(s) lost\n");
}

}  // namespace
}  // namespace vandrel::sim::testing
