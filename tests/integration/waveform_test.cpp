// PF2 and PF3 as the firmware drives them, measured from the pins' edges:
// in process with the edge recorder, and through vandrel-sim's VCD, report
// and plot, with sigrok-cli as an independent reader of the VCD.
#include <gmock/gmock.h>

#include <cmath>
#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>

#include "sim/waves/edge_recorder.h"
#include "sim/waves/pwm_measurement.h"
#include "tests/integration/banner.h"
#include "tests/integration/firmware_fixture.h"
#include "tests/integration/sim_process.h"

namespace vandrel::sim::testing {
namespace {

using ::testing::HasSubstr;

// 120 MHz system clock / 2.
constexpr double kPwmClockHz = 60e6;

// A span of board time in whole PWM clocks (edges are exact to the clock;
// SimTime rounds each to the picosecond).
long clocks(SimTime span) { return std::lround(static_cast<double>(span) * kPwmClockHz / 1e12); }

class FirmwarePwm : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    pf2_ = &edges_.record("pf2", board_->pin("pf2"));
    pf3_ = &edges_.record("pf3", board_->pin("pf3"));
    // When the firmware turned the outputs on, from the register write itself.
    board_->machine().onMmio([this](const MmioAccess& a) {
      if (a.write && a.address == 0x40028008 && a.value != 0 && enabledAt_ == 0) enabledAt_ = a.time;
    });
  }
  EdgeRecorder edges_;
  const Trace* pf2_ = nullptr;
  const Trace* pf3_ = nullptr;
  SimTime enabledAt_ = 0;
};

TEST_F(FirmwarePwm, ComplementaryPairWithTheDeadBandAt937Hz) {
  runUntil(3 * kSecond + 200 * kMillisecond);  // some 185 periods
  ASSERT_GT(enabledAt_, 0u);
  ASSERT_FALSE(pf2_->edges.empty());
  // Nothing on either pin before the outputs were enabled.
  EXPECT_GE(pf2_->edges.front().time, enabledAt_);
  EXPECT_GE(pf3_->edges.front().time, enabledAt_);

  // Leave out the first period after enabling, which is partial.
  const SimTime from = pf2_->edges.front().time;
  const PinMeasurement p2 = measurePin(pf2_->since(from));
  const PinMeasurement p3 = measurePin(pf3_->since(from));
  EXPECT_GT(p2.periods, 150u);
  EXPECT_NEAR(p2.frequencyHz(), 937.5, 1e-3);
  EXPECT_NEAR(p3.frequencyHz(), 937.5, 1e-3);
  // Every period and every high time, not just their means.
  EXPECT_EQ(clocks(p2.periodMin), 64000);
  EXPECT_EQ(clocks(p2.periodMax), 64000);
  EXPECT_EQ(clocks(p2.highMin), 15840);  // 264 us: 16,000 less the 160-clock rising delay
  EXPECT_EQ(clocks(p2.highMax), 15840);
  EXPECT_EQ(clocks(p3.highMin), 47840);  // 797.33 us
  EXPECT_EQ(clocks(p3.highMax), 47840);

  const PairMeasurement pair = measurePair(pf2_->since(from), pf3_->since(from));
  EXPECT_FALSE(pair.firstBothHigh.has_value()) << "both high at " << *pair.firstBothHigh;
  for (const DeadTimes& d : {pair.firstToSecond, pair.secondToFirst}) {
    EXPECT_GT(d.count, 150u);
    EXPECT_EQ(clocks(d.min), 160);  // 2.667 us
    EXPECT_EQ(clocks(d.max), 160);
  }
}

TEST_F(FirmwarePwm, EdgePositionsWithinAPeriod) {
  runUntil(3 * kSecond + 20 * kMillisecond);
  // From PF3's fall (the counter passing 24,000 on the way up): PF2 rises
  // 160 clocks later (24,160), falls at 16,000 (40,000), PF3 rises at 16,160
  // (40,160), and PF3 falls again a period later.
  const SimTime from = pf2_->edges.front().time;
  const Trace p2 = pf2_->since(from), p3 = pf3_->since(from);
  std::vector<SimTime> pf3Falls;
  for (const Edge& e : p3.edges)
    if (!e.level) pf3Falls.push_back(e.time);
  ASSERT_GE(pf3Falls.size(), 3u);
  const SimTime t0 = pf3Falls[1];
  auto next = [](const Trace& t, bool level, SimTime after) {
    for (const Edge& e : t.edges)
      if (e.level == level && e.time > after) return e.time;
    return SimTime{0};
  };
  EXPECT_EQ(clocks(next(p2, true, t0) - t0), 160);
  EXPECT_EQ(clocks(next(p2, false, t0) - t0), 16000);
  EXPECT_EQ(clocks(next(p3, true, t0) - t0), 16160);
  EXPECT_EQ(clocks(pf3Falls[2] - t0), 64000);
}

TEST_F(FirmwarePwm, APinNotRoutedToThePwmCarriesNothing) {
  runUntil(3 * kSecond + 10 * kMillisecond);
  ASSERT_FALSE(pf2_->edges.empty());
  // Hand PF2 back to plain GPIO (AFSEL bit 2 off); the generator runs on.
  GpioPort& portF = board_->gpio('F');
  portF.write(0x420, portF.read(0x420) & ~0x04u);
  const std::size_t pf2Edges = pf2_->edges.size(), pf3Edges = pf3_->edges.size();
  runUntil(3 * kSecond + 30 * kMillisecond);
  EXPECT_FALSE(board_->pin("pf2").level());
  EXPECT_LE(pf2_->edges.size(), pf2Edges + 1);  // at most the fall to idle
  EXPECT_GT(pf3_->edges.size(), pf3Edges + 30);  // PF3 still routed
}

TEST_F(FirmwarePwm, AnUnwatchedPinReadsWhatTheWatchedOneShows) {
  runUntil(3 * kSecond + 10 * kMillisecond);
  // The same firmware on a second board that nobody records: its pins are
  // read around each of the recorded board's edges. Not around the writes
  // that start the outputs, though: a run may end up to a block past its
  // limit, so the second board may have made a write a little early.
  ASSERT_GT(enabledAt_, 0u);
  Board quiet(*image_, *rom_);
  std::set<SimTime> when;
  for (const Trace* t : {pf2_, pf3_})
    for (const Edge& e : t->edges)
      if (e.time > enabledAt_ + kMicrosecond) when.insert({e.time - 1, e.time});
  ASSERT_GT(when.size(), 50u);
  for (SimTime w : when) {
    ASSERT_EQ(quiet.run(w).reason, StopReason::TimeLimit);
    for (const Trace* t : {pf2_, pf3_})
      ASSERT_EQ(quiet.pin(t->name).level(), t->levelAt(w)) << t->name << " at " << w << " ps";
  }
  EXPECT_FALSE(quiet.pin("pf2").watched());
}

TEST_F(FirmwarePwm, TheOutputsHoldWhileThePwmClockIsGatedOff) {
  runUntil(3 * kSecond + 10 * kMillisecond);
  // RCGCPWM (0x400FE640) bit 0 off: the counter stops, the pins hold.
  SystemControl& sysctl = board_->systemControl();
  sysctl.write(0x640, 0);
  const bool pf2 = board_->pin("pf2").level(), pf3 = board_->pin("pf3").level();
  const std::size_t edges = pf2_->edges.size() + pf3_->edges.size();
  runUntil(3 * kSecond + 30 * kMillisecond);
  EXPECT_EQ(pf2_->edges.size() + pf3_->edges.size(), edges);
  EXPECT_EQ(board_->pin("pf2").level(), pf2);
  EXPECT_EQ(board_->pin("pf3").level(), pf3);

  sysctl.write(0x640, 1);
  runUntil(3 * kSecond + 50 * kMillisecond);
  EXPECT_GT(pf2_->edges.size() + pf3_->edges.size(), edges + 60);  // 18 periods, 4 edges each
}

// --- The command's waveform outputs, read back by sigrok-cli -------------

bool haveSigrok() { return std::system("command -v sigrok-cli >/dev/null 2>&1") == 0; }

std::string capture(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

class SimWaveforms : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::filesystem::temp_directory_path() / ("vandrel-waves-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    run_ = runSim({"--fast", "--until", "3100ms", "--vcd", (dir_ / "pins.vcd").string(), "--pwm-report",
                   "--plot", (dir_ / "pwm.svg").string(), (targetOut() / "vandrel.elf").string()});
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }
  // sigrok-cli on the VCD, from 3 s on, sampled at 10 MHz: fine enough for
  // 8.68 us UART bits and 0.01 % of duty, and quick.
  static std::string sigrok(const std::string& args) {
    return capture("sigrok-cli -I vcd:skip=3000000000:downsample=100 -i " + shellQuote((dir_ / "pins.vcd").string()) +
                   " " + args + " 2>&1");
  }
  static inline std::filesystem::path dir_;
  static inline SimRun run_;
};

TEST_F(SimWaveforms, TheReportIsMeasuredFromThePins) {
  ASSERT_EQ(run_.exitCode, 0) << run_.err;
  EXPECT_THAT(run_.out, HasSubstr("pf2: 937.500 Hz, high 264.000 µs, duty 24.750 %"));
  EXPECT_THAT(run_.out, HasSubstr("pf3: 937.500 Hz, high 797.333 µs, duty 74.750 %"));
  EXPECT_THAT(run_.out, HasSubstr("pf2 -> pf3: dead time min 2.667 µs, max 2.667 µs"));
  EXPECT_THAT(run_.out, HasSubstr("pf3 -> pf2: dead time min 2.667 µs, max 2.667 µs"));
  EXPECT_THAT(run_.out, HasSubstr("never both high"));
}

TEST_F(SimWaveforms, ThePlotShowsBothPinsAndTheDeadBands) {
  const std::string svg = readFile(dir_ / "pwm.svg");
  EXPECT_THAT(svg, HasSubstr("<svg"));
  EXPECT_THAT(svg, HasSubstr("PF2"));
  EXPECT_THAT(svg, HasSubstr("PF3"));
  EXPECT_THAT(svg, HasSubstr("2.667 µs"));
}

TEST(SimPlot, APlotThatCannotBeDrawnFailsTheRunAndLeavesNoFile) {
  // Before 3 s the PWM has not started: nothing to draw.
  const auto svg = std::filesystem::temp_directory_path() / ("vandrel-noplot-" + std::to_string(::getpid()) + ".svg");
  const SimRun r = runSim({"--fast", "--until", "1s", "--plot", svg.string(), (targetOut() / "vandrel.elf").string()});
  EXPECT_EQ(r.exitCode, 4) << r.err;
  EXPECT_THAT(r.err, HasSubstr("--plot: no plot written to '" + svg.string() + "': "));
  EXPECT_FALSE(std::filesystem::exists(svg));
}

TEST_F(SimWaveforms, SigrokDecodesTheBannerFromU0tx) {
  if (!haveSigrok()) GTEST_SKIP() << "sigrok-cli is not installed (Debian package sigrok-cli)";
  const std::string text = sigrok("-P uart:tx=u0tx:baudrate=115200 -B uart=tx");
  EXPECT_EQ(text, kBanner + ". ");
}

TEST_F(SimWaveforms, SigrokMeasuresPf2sDutyAndPeriod) {
  if (!haveSigrok()) GTEST_SKIP() << "sigrok-cli is not installed (Debian package sigrok-cli)";
  // Lines like "30000-40667 pwm-1: 24.749227%": sample range of one period, then its duty.
  const std::string out = sigrok("-P pwm:data=pf2 -A pwm=duty-cycle --protocol-decoder-samplenum");
  const std::regex line(R"((\d+)-(\d+) pwm-1: ([0-9.]+)%)");
  int periods = 0;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (!std::regex_search(l, m, line)) continue;
    ++periods;
    const double samples = std::stod(m[2]) - std::stod(m[1]);
    EXPECT_NEAR(samples, 10666.7, 1.0) << l;  // 1.0667 ms at 10 MHz: 937.5 Hz
    EXPECT_NEAR(std::stod(m[3]), 24.75, 0.02) << l;  // 15,840 / 64,000
  }
  EXPECT_GT(periods, 80) << out.substr(0, 400);
}

}  // namespace
}  // namespace vandrel::sim::testing
