// The firmware's console as a terminal sees it: the start-up pause, the banner,
// the running dots and the echo, with their times on the line.
//
// Tolerances: a frame at the chip's real divisor (IBRD 65, FBRD 7 at 120 MHz)
// lasts 86.81 us; the firmware's own work between a delay's end and the next
// byte on the line (formatting, priming the FIFO) is some microseconds. 500 us
// covers it with room to spare, and is far below any fault worth catching (a
// wrong delay count is off by 100 ms or more). Before the three-second pause
// come the main oscillator's start (100 us) and the PLL's lock (500 us), so
// the banner starts within 1 ms after 3 s.
#include <gmock/gmock.h>

#include "tests/integration/banner.h"
#include "tests/integration/firmware_fixture.h"

namespace vandrel::sim::testing {
namespace {

constexpr SimTime kTolerance = 500 * kMicrosecond;
constexpr SimTime kClockStart = 1 * kMillisecond;
// 10 bits at 115,191 baud (120 MHz / (16 * (65 + 7/64))).
constexpr SimTime kFrame = 86'813'000;  // ps, rounded
constexpr SimTime kFrameSlack = 100'000;  // 0.1 us


const std::string kBlank = std::string(10, '\b') + std::string(10, ' ') + std::string(10, '\b');

using FirmwareConsole = FirmwareTest;

TEST_F(FirmwareConsole, SilentForThreeSecondsThenTheBannerAsOneGapFreeBurst) {
  runUntil(3 * kSecond + 100 * kMillisecond);
  ASSERT_GE(tx_.size(), kBanner.size());
  EXPECT_EQ(text().substr(0, kBanner.size()), kBanner);
  // Nothing before the pause ends; the banner follows at once.
  EXPECT_GE(tx_.front().time, 3 * kSecond);
  EXPECT_LT(tx_.front().time, 3 * kSecond + kClockStart);
  for (std::size_t i = 1; i < kBanner.size(); ++i) {
    const SimTime gap = tx_[i].time - tx_[i - 1].time;
    ASSERT_NEAR(static_cast<double>(gap), static_cast<double>(kFrame), kFrameSlack)
        << "gap before byte " << i;
  }
}

TEST_F(FirmwareConsole, DotsEverySecondBlankingAtFiveAndTheNextCycleAtSix) {
  constexpr int kCycles = 3;
  runUntil(3 * kSecond + (6 * kCycles + 1) * kSecond);
  ASSERT_EQ(text().substr(0, kBanner.size()), kBanner);
  const SimTime t0 = tx_.front().time;  // the banner was queued here; the first dot right after

  // Group the bytes after the banner into bursts: bytes closer than two frames.
  struct Burst {
    SimTime start;
    std::string bytes;
  };
  std::vector<Burst> bursts;
  for (std::size_t i = kBanner.size(); i < tx_.size(); ++i) {
    if (bursts.empty() || tx_[i].time - tx_[i - 1].time > 2 * kFrame)
      bursts.push_back({tx_[i].time, ""});
    bursts.back().bytes += static_cast<char>(tx_[i].byte);
  }
  ASSERT_EQ(bursts.size(), 6u * kCycles + 1) << "bursts after the banner";
  for (int c = 0; c < kCycles; ++c) {
    for (int k = 0; k < 6; ++k) {
      const Burst& b = bursts[6 * c + k];
      const SimTime due = t0 + static_cast<SimTime>(6 * c + k) * kSecond;
      EXPECT_EQ(b.bytes, k < 5 ? std::string(". ") : kBlank) << "cycle " << c << " step " << k;
      if (c == 0 && k == 0) {
        // Queued behind the banner: it leaves as soon as the banner has.
        EXPECT_NEAR(static_cast<double>(b.start - tx_[kBanner.size() - 1].time),
                    static_cast<double>(kFrame), kFrameSlack);
        continue;
      }
      EXPECT_NEAR(static_cast<double>(b.start), static_cast<double>(due), kTolerance)
          << "cycle " << c << " step " << k;
    }
  }
}

// Typed input and its echo, read back from the line and from the console's
// receive ring through the image's symbols.
struct EchoCase {
  const char* name;
  std::string typed;
  std::string echoed;
  std::string ring;
};

void PrintTo(const EchoCase& c, std::ostream* os) { *os << c.name; }

class FirmwareEcho : public FirmwareTest, public ::testing::WithParamInterface<EchoCase> {};

TEST_P(FirmwareEcho, EchoesAndEditsThroughTheInterruptHandler) {
  const EchoCase& c = GetParam();
  // Type between two dots, after the banner has drained.
  const SimTime typedAt = 3 * kSecond + 500 * kMillisecond;
  runUntil(typedAt);
  const std::size_t before = tx_.size();
  board_->type(c.typed);
  runUntil(typedAt + 100 * kMillisecond);
  EXPECT_EQ(text(before), c.echoed);
  EXPECT_EQ(receiveRing(), c.ring);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FirmwareEcho,
    ::testing::Values(EchoCase{"plain", "hi", "hi", "hi"},
                      EchoCase{"backspace", "ab\b", "ab\b \b", "a"},
                      EchoCase{"backspace_on_empty_ring", "\b", "", ""},
                      EchoCase{"cr_lf_echoes_one_line_end", "\r\n", "\r\n\r", "\r"},
                      EchoCase{"lf_alone", "\n", "\r\n\r", "\n"},
                      EchoCase{"escape", "\x1b", "\r\n\r", "\x1b"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FirmwareConsole, ABurstOf130BytesLeaves127InTheRing) {
  runUntil(3 * kSecond + 200 * kMillisecond);
  const std::size_t before = tx_.size();
  board_->type(std::string(130, 'z'));
  runUntil(3 * kSecond + 400 * kMillisecond);
  EXPECT_EQ(receiveRing(), std::string(127, 'z'));
  // Only what was stored is echoed.
  EXPECT_EQ(text(before), std::string(127, 'z'));
}

TEST_F(FirmwareConsole, EchoAppearsBetweenTheDotsAndShiftsThem) {
  runUntil(3 * kSecond + 1500 * kMillisecond);  // between the second and third dot
  board_->type("x");
  runUntil(3 * kSecond + 2500 * kMillisecond);
  // banner, dot, dot, the echo, then the next dot
  EXPECT_EQ(text().substr(kBanner.size()), ". . x. ");
}

}  // namespace
}  // namespace vandrel::sim::testing
