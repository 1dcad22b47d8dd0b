#include "sim/models/pwm_module.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "sim/waves/pwm_measurement.h"
#include "sim/waves/pwm_report.h"
#include "tests/sim_pwm/pwm_bench.h"

namespace vandrel::sim {
namespace {

using pwm::GenReg;
using pwm::ModuleReg;

constexpr double kPwmHz = PwmBench::kAppPwmHz;
constexpr std::uint64_t kPeriod = 64'000;  // PWM clocks: up to 32,000 and back

SimTime clocks(std::uint64_t n) { return cyclesToTime(n, PwmBench::kAppPwmHz); }

// The waveform that the application's setting must give on outputs 2 and 3,
// measured from `from` on.
void expectApplicationWaveform(const EdgeRecorder& edges, SimTime from, std::size_t minPeriods) {
  const PwmReport report(edges, {"out2", "out3"}, {{"out2", "out3"}}, from);
  const PinMeasurement& pf2 = report.pins()[0];
  const PinMeasurement& pf3 = report.pins()[1];
  EXPECT_GE(pf2.periods, minPeriods);
  EXPECT_GE(pf3.periods, minPeriods);
  EXPECT_NEAR(pf2.frequencyHz(), 937.5, 1e-6);  // 60 MHz / 64,000
  EXPECT_NEAR(pf3.frequencyHz(), 937.5, 1e-6);
  for (const PinMeasurement* p : {&pf2, &pf3}) {
    EXPECT_EQ(clocksIn(static_cast<double>(p->periodMin), kPwmHz), 64'000) << p->name;
    EXPECT_EQ(clocksIn(static_cast<double>(p->periodMax), kPwmHz), 64'000) << p->name;
  }
  // A is high 16,000 clocks (24,000 up to 24,000 down); PF2 loses its first
  // 160 to the rising delay, PF3 is the other 48,000 less its 160.
  EXPECT_EQ(clocksIn(pf2.highPs, kPwmHz), 15'840);
  EXPECT_EQ(clocksIn(static_cast<double>(pf2.highMin), kPwmHz), 15'840);
  EXPECT_EQ(clocksIn(static_cast<double>(pf2.highMax), kPwmHz), 15'840);
  EXPECT_EQ(clocksIn(pf3.highPs, kPwmHz), 47'840);
  EXPECT_EQ(clocksIn(static_cast<double>(pf3.highMin), kPwmHz), 47'840);
  EXPECT_EQ(clocksIn(static_cast<double>(pf3.highMax), kPwmHz), 47'840);
  EXPECT_NEAR(pf2.highPs / 1e6, 264.0, 1e-3);
  EXPECT_NEAR(pf3.highPs / 1e6, 797.333, 1e-3);
  EXPECT_NEAR(pf2.duty(), 0.2475, 1e-9);

  const PairMeasurement& pair = report.pairs()[0];
  // Two change-overs a period, each 160 clocks (2.667 µs) with both low.
  for (const DeadTimes* d : {&pair.firstToSecond, &pair.secondToFirst}) {
    EXPECT_GE(d->count, minPeriods);
    EXPECT_EQ(clocksIn(static_cast<double>(d->min), kPwmHz), 160);
    EXPECT_EQ(clocksIn(static_cast<double>(d->max), kPwmHz), 160);
    EXPECT_NEAR(static_cast<double>(d->min) / 1e6, 2.667, 1e-3);
  }
  EXPECT_FALSE(pair.firstBothHigh.has_value());
}

TEST(PwmModule, ApplicationSettingGivesItsFiguresAt120MHz) {
  PwmBench bench;
  const SimTime start = 10 * kMicrosecond;
  bench.applicationSetting(start);
  bench.scheduler.advanceTo(start + clocks(500 * kPeriod));
  // PF3 rises at the very start (A has been low since reset): a partial
  // first period, left out.
  expectApplicationWaveform(bench.edges, start + clocks(kPeriod), 497);
}

TEST(PwmModule, EdgePositionsWithinAPeriodCountFromTheCounterZero) {
  PwmBench bench;
  const SimTime start = 10 * kMicrosecond;
  bench.applicationSetting(start);  // the counter's first zero is at `start`
  const std::uint64_t zero = 7 * kPeriod;
  bench.scheduler.advanceTo(start + clocks(zero + kPeriod));
  auto at = [&](std::uint64_t n) { return start + clocks(zero + n); };

  const SimTime from = at(0), to = at(kPeriod);
  // PF2: A (24,000 up to 24,000 down = clock 40,000) with its rise 160 late.
  const std::vector<Edge> pf2{{at(24'160), true}, {at(40'000), false}};
  // PF3: not A, falling with A's rise and rising 160 after A's fall.
  const std::vector<Edge> pf3{{at(24'000), false}, {at(40'160), true}};
  EXPECT_EQ(PwmBench::between(bench.edges.trace("out2"), from, to), pf2);
  EXPECT_EQ(PwmBench::between(bench.edges.trace("out3"), from, to), pf3);
}

TEST(PwmModule, FirmwareOrderShowsNothingUntilTheOutputsAreEnabled) {
  PwmBench bench;
  auto step = [&](auto&&... write) {
    bench.advanceBy(3 * kMicrosecond);  // the firmware's calls take time
    (write(), ...);
  };
  // As the firmware does it: generator enabled first, then configured.
  step([&] { bench.write(ModuleReg::kCc, 0x100); });
  step([&] { bench.write(ModuleReg::kIntEn, 0); });
  step([&] { bench.write(1, GenReg::kCtl, pwm::kGenCtlEnable); });
  step([&] { bench.write(1, GenReg::kCtl, pwm::kGenCtlEnable | pwm::kGenCtlMode); },
       [&] { bench.write(1, GenReg::kGenA, 0xB0); }, [&] { bench.write(1, GenReg::kGenB, 0xB00); });
  step([&] { bench.write(1, GenReg::kLoad, 32'000); });
  step([&] { bench.write(1, GenReg::kCmpA, 24'000); });
  step([&] { bench.write(1, GenReg::kDbRise, 160); }, [&] { bench.write(1, GenReg::kDbFall, 160); },
       [&] { bench.write(1, GenReg::kDbCtl, 1); });
  bench.advanceBy(10 * kMillisecond);

  // The generator runs, but with ENABLE at 0 both pins stay low and nothing
  // is scheduled.
  EXPECT_TRUE(bench.edges.trace("out2").edges.empty());
  EXPECT_TRUE(bench.edges.trace("out3").edges.empty());
  EXPECT_EQ(bench.scheduler.pending(), 0u);

  bench.write(ModuleReg::kEnable, 0x0C);
  const SimTime enabled = bench.scheduler.now();
  bench.advanceBy(clocks(300 * kPeriod));
  // The outputs start mid-period, so the first period is partial.
  expectApplicationWaveform(bench.edges, enabled + clocks(kPeriod), 297);
}

// The model's own cases, on generator 0 with the PWM clock undivided.
struct Case {
  const char* what;
  bool upDown = true;
  std::uint32_t load = 100, cmpA = 0, cmpB = 0, genA = 0, genB = 0;
  bool deadBand = false;
  std::uint32_t rise = 0, fall = 0;
  std::uint32_t enable = 0x3, invert = 0;  // outputs 0 and 1
  struct Write {
    std::uint64_t atClock;
    GenReg reg;
    std::uint32_t value;
  };
  std::optional<Write> write = std::nullopt;
  std::uint64_t from = 0, to = 0;  // window in PWM clocks from the first zero
  std::vector<std::pair<std::uint64_t, bool>> out0 = {}, out1 = {};
  bool level0 = false, level1 = false;  // at the window's end
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class PwmModuleCase : public ::testing::TestWithParam<Case> {};

TEST_P(PwmModuleCase, EdgesInTheWindow) {
  const Case& c = GetParam();
  PwmBench bench;
  constexpr std::uint64_t hz = PwmBench::kSystemHz;  // CC = 0: PWM clock = system clock
  const SimTime start = kMicrosecond;
  bench.write(0, GenReg::kLoad, c.load);
  bench.write(0, GenReg::kCmpA, c.cmpA);
  bench.write(0, GenReg::kCmpB, c.cmpB);
  bench.write(0, GenReg::kGenA, c.genA);
  bench.write(0, GenReg::kGenB, c.genB);
  bench.write(0, GenReg::kDbRise, c.rise);
  bench.write(0, GenReg::kDbFall, c.fall);
  bench.write(0, GenReg::kDbCtl, c.deadBand ? 1 : 0);
  bench.write(ModuleReg::kEnable, c.enable);
  bench.write(ModuleReg::kInvert, c.invert);
  bench.scheduler.advanceTo(start);
  bench.write(0, GenReg::kCtl, pwm::kGenCtlEnable | (c.upDown ? pwm::kGenCtlMode : 0));
  auto at = [&](std::uint64_t n) { return start + cyclesToTime(n, hz); };
  if (c.write) {
    bench.scheduler.advanceTo(at(c.write->atClock));
    bench.write(0, c.write->reg, c.write->value);
  }
  bench.scheduler.advanceTo(at(c.to));

  auto seen = [&](const char* name) {
    std::vector<std::pair<std::uint64_t, bool>> out;
    for (const Edge& e : PwmBench::between(bench.edges.trace(name), at(c.from), at(c.to))) {
      out.emplace_back(clocksIn(static_cast<double>(e.time - start), hz), e.level);
    }
    return out;
  };
  EXPECT_EQ(seen("out0"), c.out0);
  EXPECT_EQ(seen("out1"), c.out1);
  EXPECT_EQ(bench.pwm.output(0).level(), c.level0);
  EXPECT_EQ(bench.pwm.output(1).level(), c.level1);
}

// GENA/GENB action fields.
constexpr std::uint32_t kZeroHigh = 0x3, kCmpADownLow = 0x80, kCmpAUpHigh = 0x30;
constexpr std::uint32_t kA = 0xB0, kB = 0xB00;  // high at the comparator up, low down

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, PwmModuleCase,
    ::testing::Values(
        // Count-down from 99, period 100: the counter is at 60 forty clocks
        // after each zero.
        Case{.what = "count_down", .upDown = false, .load = 99, .cmpA = 60,
             .genA = kZeroHigh | kCmpADownLow, .from = 100, .to = 290,
             .out0 = {{100, true}, {140, false}, {200, true}, {240, false}}},
        // CMPA 150 > LOAD 100 never matches: A stays low, so output 0 is low
        // and output 1 (not A) high, with no edge in the window.
        Case{.what = "comparator_beyond_load", .cmpA = 150, .genA = kA, .deadBand = true,
             .rise = 10, .fall = 10, .from = 200, .to = 1000, .level1 = true},
        // A is high 20 clocks (90 up to 90 down) < DBRISE 30: output 0 never
        // rises; output 1 falls with A and rises DBFALL 10 after A falls.
        Case{.what = "dead_band_longer_than_pulse", .cmpA = 90, .genA = kA, .deadBand = true,
             .rise = 30, .fall = 10, .from = 200, .to = 400,
             .out1 = {{290, false}, {320, true}}, .level1 = true},
        // LOAD 200 written at clock 120: period 0 still ends at 200, then
        // the counter goes up to 200 and A's edges are at 200+50 and 200+350.
        Case{.what = "load_written_mid_period", .cmpA = 50, .genA = kA, .enable = 0x1,
             .write = Case::Write{120, GenReg::kLoad, 200}, .from = 0, .to = 600,
             .out0 = {{50, true}, {150, false}, {250, true}, {550, false}}},
        // GENA without its down action from clock 120: the match at 150
        // does nothing and A stays high.
        Case{.what = "gena_written_mid_period", .cmpA = 50, .genA = kA, .enable = 0x1,
             .write = Case::Write{120, GenReg::kGenA, kCmpAUpHigh}, .from = 0, .to = 600,
             .out0 = {{50, true}}, .level0 = true},
        // Without the dead band output 1 carries B: CMPB 30 gives 30 up
        // (230) to 30 down (370).
        Case{.what = "dead_band_off_output_1_is_b", .cmpA = 50, .cmpB = 30, .genA = kA,
             .genB = kB, .from = 200, .to = 400, .out0 = {{250, true}, {350, false}},
             .out1 = {{230, true}, {370, false}}},
        // INVERT: output 0 is not A; output 1 is disabled (low), then
        // inverted: high throughout.
        Case{.what = "invert", .cmpA = 50, .genA = kA, .enable = 0x1, .invert = 0x3,
             .from = 200, .to = 400, .out0 = {{250, false}, {350, true}}, .level0 = true,
             .level1 = true}),
    [](const auto& info) { return std::string(info.param.what); });
// clang-format on

TEST(PwmModule, CountRegisterFollowsTheCounter) {
  struct Row {
    bool upDown;
    std::uint64_t clock;  // since the enable
    std::uint32_t count;
  };
  const Row rows[] = {
      {true, 0, 0},               // the zero at the enable instant
      {true, 24'000, 24'000},     // counting up
      {true, 32'000, 32'000},     // the peak, LOAD
      {true, 40'000, 24'000},     // on the way down
      {true, 64'000 * 5 + 3, 3},  // three clocks into the sixth period
      {false, 1, 32'000},         // count-down: LOAD right after the zero
      {false, 8'001, 24'000},     // 8,000 clocks later
  };
  for (const Row& r : rows) {
    PwmBench bench;
    bench.write(ModuleReg::kCc, 0x100);
    bench.write(1, GenReg::kLoad, 32'000);
    bench.scheduler.advanceTo(kMicrosecond);
    bench.write(1, GenReg::kCtl, pwm::kGenCtlEnable | (r.upDown ? pwm::kGenCtlMode : 0));
    bench.scheduler.advanceTo(kMicrosecond + clocks(r.clock));
    EXPECT_EQ(bench.read(1, GenReg::kCount), r.count)
        << (r.upDown ? "up/down" : "count-down") << ", clock " << r.clock;
  }
}

TEST(PwmModule, ResetStopsEveryGeneratorAndStartsTheNextEnableFromAFreshZero) {
  PwmBench bench;
  bench.applicationSetting(kMicrosecond);
  bench.advanceBy(clocks(3 * kPeriod + 30'000));  // mid-period, PF2 high
  ASSERT_TRUE(bench.pwm.output(2).level());
  bench.pwm.reset();
  EXPECT_EQ(bench.scheduler.pending(), 0u);
  EXPECT_FALSE(bench.pwm.output(2).level());
  EXPECT_FALSE(bench.pwm.output(3).level());
  // Every register reads its reset value, 0.
  for (const auto r : {ModuleReg::kCtl, ModuleReg::kEnable, ModuleReg::kInvert, ModuleReg::kIntEn, ModuleReg::kCc})
    EXPECT_EQ(bench.pwm.read(static_cast<std::uint32_t>(r)), 0u) << static_cast<std::uint32_t>(r);
  for (const auto r : {GenReg::kCtl, GenReg::kLoad, GenReg::kCount, GenReg::kCmpA, GenReg::kGenA, GenReg::kDbCtl})
    EXPECT_EQ(bench.read(1, r), 0u) << static_cast<std::uint32_t>(r);
  // Set up again, the counter starts from a zero at the enable: the same
  // edges as a fresh module's, one period's span later.
  const SimTime again = bench.scheduler.now() + kMicrosecond;
  bench.applicationSetting(again);
  bench.advanceBy(clocks(kPeriod));
  PwmBench fresh;
  fresh.applicationSetting(kMicrosecond);
  fresh.advanceBy(clocks(kPeriod));
  const auto after = PwmBench::between(bench.edges.trace("out2"), again, again + clocks(kPeriod));
  const auto want = PwmBench::between(fresh.edges.trace("out2"), kMicrosecond, kMicrosecond + clocks(kPeriod));
  ASSERT_EQ(after.size(), want.size());
  ASSERT_FALSE(want.empty());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(after[i].time - again, want[i].time - kMicrosecond) << i;
    EXPECT_EQ(after[i].level, want[i].level) << i;
  }
}

TEST(PwmModule, DisabledOutputsAndGeneratorsScheduleNothing) {
  PwmBench bench;
  bench.applicationSetting(kMicrosecond);
  bench.advanceBy(clocks(3 * kPeriod + 30'000));  // PF2 high, PF3 low here
  ASSERT_TRUE(bench.pwm.output(2).level());

  bench.write(ModuleReg::kEnable, 0);
  EXPECT_EQ(bench.scheduler.pending(), 0u);
  EXPECT_FALSE(bench.pwm.output(2).level());  // a disabled output is low
  const std::size_t edges2 = bench.edges.trace("out2").edges.size();
  const std::size_t edges3 = bench.edges.trace("out3").edges.size();
  bench.advanceBy(clocks(10 * kPeriod));
  EXPECT_EQ(bench.edges.trace("out2").edges.size(), edges2);
  EXPECT_EQ(bench.edges.trace("out3").edges.size(), edges3);

  bench.write(ModuleReg::kEnable, 0x0C);
  bench.write(1, GenReg::kCtl, pwm::kGenCtlMode);  // stop the counter: levels hold
  const bool pf2 = bench.pwm.output(2).level(), pf3 = bench.pwm.output(3).level();
  EXPECT_EQ(bench.scheduler.pending(), 0u);
  const std::size_t before =
      bench.edges.trace("out2").edges.size() + bench.edges.trace("out3").edges.size();
  bench.advanceBy(clocks(10 * kPeriod));
  EXPECT_EQ(bench.edges.trace("out2").edges.size() + bench.edges.trace("out3").edges.size(),
            before);
  EXPECT_EQ(bench.pwm.output(2).level(), pf2);
  EXPECT_EQ(bench.pwm.output(3).level(), pf3);
}

TEST(PwmModule, AnOutputNobodyWatchesSchedulesNothingUntilAWatcherComes) {
  PwmBench watched, quiet(false);
  const SimTime start = kMicrosecond;
  watched.applicationSetting(start);
  quiet.applicationSetting(start);
  const SimTime late = start + clocks(5 * kPeriod + 12'345);
  watched.scheduler.advanceTo(late);
  quiet.scheduler.advanceTo(late);
  EXPECT_EQ(quiet.scheduler.pending(), 0u);

  std::vector<Edge> seen;
  const auto id = quiet.pwm.output(2).subscribe(
      [&](SimTime t, bool level) { seen.push_back({t, level}); });
  const SimTime end = late + clocks(3 * kPeriod);
  watched.scheduler.advanceTo(end);
  quiet.scheduler.advanceTo(end);
  // Every edge from the moment it was watched, at the same times.
  EXPECT_EQ(seen, PwmBench::between(watched.edges.trace("out2"), late + 1, end + 1));
  EXPECT_EQ(seen.size(), 6u);

  quiet.pwm.output(2).unsubscribe(id);
  EXPECT_EQ(quiet.scheduler.pending(), 0u);
}

TEST(PwmModule, RecordersHearTheEdgesThatActingListenersDoWithoutAnEventEach) {
  // The same writes to two modules: one watched by recorders only (its
  // waveform a stream), one by listeners that act (an event an edge). Every
  // output's edges are the same, through changes of compare values, dead
  // band, mode, inversion, enables, the clock and the gate, and reads.
  PwmBench recorded;
  PwmBench acted(false);
  std::array<std::vector<Edge>, PwmModule::kOutputs> heard;
  for (unsigned n = 0; n < PwmModule::kOutputs; ++n)
    acted.pwm.output(n).subscribe([&heard, n](SimTime t, bool level) { heard[n].push_back({t, level}); });
  const std::vector<std::function<void(PwmBench&)>> script{
      [](PwmBench& b) { b.applicationSetting(kMicrosecond); },
      [](PwmBench& b) { b.write(1, GenReg::kCmpA, 8'000); },
      [](PwmBench& b) { b.write(1, GenReg::kDbRise, 3'000); },
      [](PwmBench& b) { b.read(1, GenReg::kCount); },
      [](PwmBench& b) {
        // Generator 0 counting down, A inverted at each zero, B low at
        // zero and high at CMPB.
        b.write(0, GenReg::kLoad, 999);
        b.write(0, GenReg::kCmpB, 333);
        b.write(0, GenReg::kGenA, 0x1);
        b.write(0, GenReg::kGenB, 0xC02);
        b.write(0, GenReg::kCtl, pwm::kGenCtlEnable);
        b.write(ModuleReg::kEnable, 0x0F);
      },
      [](PwmBench& b) { b.write(ModuleReg::kInvert, 0x06); },
      [](PwmBench& b) { b.clock.set(50'000'000); },
      [](PwmBench& b) { b.pwm.setClocked(false); },
      [](PwmBench& b) { b.pwm.setClocked(true); },
      [](PwmBench& b) {
        // Count-down from the next zero: A low at zero, high at CMPA.
        b.write(1, GenReg::kCtl, pwm::kGenCtlEnable);
        b.write(1, GenReg::kGenA, 0xC2);
      },
      [](PwmBench& b) { b.write(ModuleReg::kEnable, 0x0A); },
  };
  for (std::size_t i = 0; i < script.size(); ++i) {
    for (PwmBench* b : {&recorded, &acted}) {
      script[i](*b);
      b->advanceBy(clocks(3 * kPeriod + 7'777 * i));
    }
    EXPECT_EQ(recorded.scheduler.pending(), 0u) << "step " << i;
  }
  EXPECT_GT(acted.scheduler.pending(), 0u);
  for (unsigned n = 0; n < PwmModule::kOutputs; ++n) {
    const std::string name = "out" + std::to_string(n);
    EXPECT_EQ(recorded.edges.trace(name).edges, heard[n]) << name;
    EXPECT_EQ(recorded.pwm.output(n).level(), acted.pwm.output(n).level()) << name;
  }
  EXPECT_GT(heard[0].size(), 100u);
  EXPECT_GT(heard[3].size(), 20u);
}

TEST(PwmModule, ARecorderOfBothOutputsHearsTheirBatchesInTheOrderOfTheEdges) {
  // A recorder that takes batches of outputs 2 and 3 hears the edges of both
  // in the order listeners that act hear them one by one: over seconds at a
  // time (thousands of edges a step), across a compare value written in the
  // middle of a unit and one written at a zero, and across an inversion.
  struct Interleaved : Signal::BatchRecorder {
    std::vector<std::tuple<unsigned, SimTime, bool>> heard;
    std::array<Signal*, 2> outputs{};
    void take(const Signal::Batch& b) override {
      for (std::size_t k = 0; k < b.count; ++k) {
        const Signal::Change& c = b.changes[k];
        for (unsigned i = 0; i < 2; ++i)
          if (b.lines[c.line] == outputs[i]) heard.emplace_back(i, c.when, c.level);
      }
    }
  };
  PwmBench recorded;
  PwmBench acted(false);
  Interleaved batches;
  std::vector<std::tuple<unsigned, SimTime, bool>> oneByOne;
  for (unsigned i = 0; i < 2; ++i) {
    batches.outputs[i] = &recorded.pwm.output(2 + i);
    // A change made outside a stream (at a write) comes one by one.
    recorded.pwm.output(2 + i).record([&batches, i](SimTime t, bool l) { batches.heard.emplace_back(i, t, l); },
                                      batches);
    acted.pwm.output(2 + i).subscribe([&oneByOne, i](SimTime t, bool l) { oneByOne.emplace_back(i, t, l); });
  }
  const SimTime start = kMicrosecond;
  for (PwmBench* b : {&recorded, &acted}) b->applicationSetting(start);
  const std::vector<std::pair<SimTime, std::function<void(PwmBench&)>>> script{
      {start + clocks(3 * kPeriod + kPeriod / 3), [](PwmBench& b) { b.write(1, GenReg::kCmpA, 8'000); }},
      {start + clocks(5'000 * kPeriod), [](PwmBench& b) { b.write(1, GenReg::kCmpA, 30'000); }},
      {start + clocks(5'001 * kPeriod + 17), [](PwmBench& b) { b.write(ModuleReg::kInvert, 0x04); }},
  };
  for (const auto& [at, write] : script) {
    for (PwmBench* b : {&recorded, &acted}) {
      b->scheduler.advanceTo(at);
      write(*b);
    }
  }
  for (PwmBench* b : {&recorded, &acted}) b->scheduler.advanceTo(start + clocks(9'000 * kPeriod));
  EXPECT_EQ(batches.heard, oneByOne);
  EXPECT_GT(oneByOne.size(), 4u * 8'000);
  EXPECT_EQ(recorded.edges.trace("out2").edges.size() + recorded.edges.trace("out3").edges.size(), oneByOne.size());
}

TEST(PwmModule, StopsWhileItsClockIsGatedOff) {
  PwmBench bench;
  const SimTime start = kMicrosecond;
  bench.applicationSetting(start);
  // 30,000 clocks into the fourth period, counting up: PF2 high, PF3 low.
  bench.scheduler.advanceTo(start + clocks(3 * kPeriod + 30'000));
  bench.pwm.setClocked(false);
  const std::size_t edges2 = bench.edges.trace("out2").edges.size();
  const std::size_t edges3 = bench.edges.trace("out3").edges.size();
  bench.advanceBy(clocks(10 * kPeriod));
  EXPECT_EQ(bench.read(1, GenReg::kCount), 30'000u);
  EXPECT_TRUE(bench.pwm.output(2).level());
  EXPECT_FALSE(bench.pwm.output(3).level());
  EXPECT_EQ(bench.edges.trace("out2").edges.size(), edges2);
  EXPECT_EQ(bench.edges.trace("out3").edges.size(), edges3);
  EXPECT_EQ(bench.scheduler.pending(), 0u);

  // Clocked again, the counter resumes where it stood with its next clock at
  // once: clock k of counting from there falls k - 1 clocks after.
  bench.pwm.setClocked(true);
  const SimTime on = bench.scheduler.now();
  bench.advanceBy(clocks(kPeriod));
  auto after = [&](std::uint64_t k) { return on + clocks(k - 1); };
  // A falls at 40,000 (10,000 on) and rises again at 64,000 + 24,000.
  const std::vector<Edge> pf2{{after(10'000), false}, {after(58'160), true}};
  const std::vector<Edge> pf3{{after(10'160), true}, {after(58'000), false}};
  EXPECT_EQ(PwmBench::between(bench.edges.trace("out2"), on, on + clocks(kPeriod)), pf2);
  EXPECT_EQ(PwmBench::between(bench.edges.trace("out3"), on, on + clocks(kPeriod)), pf3);
}

TEST(PwmModule, ClockChangesApplyFromThatInstant) {
  struct Row {
    const char* what;
    std::function<void(PwmBench&)> change;
    double hz;
  };
  const Row rows[] = {
      // The system clock halves: 60 MHz / 2 = 30 MHz, 30 MHz / 64,000.
      {"system clock", [](PwmBench& b) { b.clock.set(60'000'000); }, 468.75},
      // PWMDIV 1 divides by 4: 120 MHz / 4 / 64,000.
      {"CC", [](PwmBench& b) { b.write(ModuleReg::kCc, 0x101); }, 468.75},
  };
  for (const Row& r : rows) {
    PwmBench bench;
    bench.applicationSetting(kMicrosecond);
    bench.advanceBy(clocks(5 * kPeriod + 1'234));
    r.change(bench);
    bench.advanceBy(clocks(kPeriod));  // let the stretched period pass
    const Trace& late = bench.edges.record("late", bench.pwm.output(2), bench.scheduler.now());
    bench.advanceBy(20 * kMillisecond);
    const PinMeasurement m = measurePin(late);
    EXPECT_GE(m.periods, 8u) << r.what;
    EXPECT_NEAR(m.frequencyHz(), r.hz, 1e-6) << r.what;
    EXPECT_NEAR(m.duty(), 0.2475, 1e-9) << r.what;  // the same clocks, slower
  }
}

}  // namespace
}  // namespace vandrel::sim
