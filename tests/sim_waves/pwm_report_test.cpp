#include "sim/waves/pwm_report.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "sim/waves/pair_monitor.h"
#include "sim/waves/pwm_measurement.h"

namespace vandrel::sim {
namespace {

// A hand-made trace: edges at whole microseconds (tenths allowed).
Trace trace(const char* name, bool initial, std::vector<std::pair<double, bool>> edgesUs) {
  Trace t{name, 0, initial, {}};
  for (auto [us, level] : edgesUs) {
    t.edges.push_back({static_cast<SimTime>(us * kMicrosecond), level});
  }
  return t;
}

SimTime us(double v) { return static_cast<SimTime>(v * kMicrosecond); }

TEST(PwmMeasurement, AveragesOverWholePeriodsOnly) {
  // Rises at 10, 20, 30: two whole periods, high 3 then 5 µs; the pulse
  // after the last rise belongs to no whole period.
  const Trace a = trace(
      "a", false, {{10, true}, {13, false}, {20, true}, {25, false}, {30, true}, {31, false}});
  const PinMeasurement m = measurePin(a);
  EXPECT_EQ(m.periods, 2u);
  EXPECT_DOUBLE_EQ(m.periodPs, 10e6);
  EXPECT_DOUBLE_EQ(m.highPs, 4e6);
  EXPECT_DOUBLE_EQ(m.frequencyHz(), 100e3);
  EXPECT_DOUBLE_EQ(m.duty(), 0.4);
  EXPECT_EQ(m.highMin, us(3));
  EXPECT_EQ(m.highMax, us(5));
  EXPECT_EQ(m.periodMin, us(10));
  EXPECT_EQ(m.periodMax, us(10));

  // One rise is no whole period.
  EXPECT_EQ(measurePin(trace("b", false, {{10, true}, {13, false}})).periods, 0u);
}

struct PairCase {
  const char* what;
  Trace first, second;
  std::size_t toSecond, toFirst;  // change-overs counted each way
  SimTime toSecondMin, toSecondMax, toFirstMin, toFirstMax;
  std::optional<SimTime> bothHigh;
};

void PrintTo(const PairCase& c, std::ostream* os) { *os << c.what; }

class PwmPairCase : public ::testing::TestWithParam<PairCase> {};

TEST_P(PwmPairCase, DeadTimesAndOverlap) {
  const PairCase& c = GetParam();
  const PairMeasurement m = measurePair(c.first, c.second);
  EXPECT_EQ(m.firstToSecond.count, c.toSecond);
  EXPECT_EQ(m.secondToFirst.count, c.toFirst);
  if (c.toSecond > 0) {
    EXPECT_EQ(m.firstToSecond.min, c.toSecondMin);
    EXPECT_EQ(m.firstToSecond.max, c.toSecondMax);
  }
  if (c.toFirst > 0) {
    EXPECT_EQ(m.secondToFirst.min, c.toFirstMin);
    EXPECT_EQ(m.secondToFirst.max, c.toFirstMax);
  }
  EXPECT_EQ(m.firstBothHigh, c.bothHigh);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PwmPairCase,
    ::testing::Values(
        // b starts high alone, so 9→10 counts; b's late rise at 25.5 makes
        // the second a→b dead time 2.5 µs.
        PairCase{"dead_band_each_way",
                 trace("a", false, {{10, true}, {13, false}, {20, true}, {23, false}}),
                 trace("b", true, {{9, false}, {14, true}, {19, false}, {25.5, true}}), 2, 2, us(1),
                 us(2.5), us(1), us(1), std::nullopt},
        // Both switch at the same instant: change-overs with no dead time.
        PairCase{"same_instant", trace("a", false, {{10, true}, {13, false}}),
                 trace("b", true, {{10, false}, {13, true}}), 1, 1, 0, 0, 0, 0, std::nullopt},
        // b rises at 12 while a is high until 13: an overlap, not a
        // change-over.
        PairCase{"overlap", trace("a", false, {{10, true}, {13, false}}),
                 trace("b", false, {{12, true}, {20, false}}), 0, 0, 0, 0, 0, 0, us(12)},
        // Both low from the start: the first rise follows nobody.
        PairCase{"both_low_at_first", trace("a", false, {{10, true}, {13, false}}),
                 trace("b", false, {{14, true}}), 1, 0, us(1), us(1), 0, 0, std::nullopt}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(PwmReport, FormatsForAPerson) {
  EdgeRecorder edges;
  Signal a("a"), b("b", true), c("c"), d("d");
  for (Signal* s : {&a, &b, &c, &d}) edges.record(s->name(), *s);
  for (auto [t, s, level] : std::vector<std::tuple<double, Signal*, bool>>{{9, &b, false},
                                                                           {10, &a, true},
                                                                           {10, &d, true},
                                                                           {13, &a, false},
                                                                           {13, &d, false},
                                                                           {14, &b, true},
                                                                           {19, &b, false},
                                                                           {20, &a, true},
                                                                           {20, &d, true},
                                                                           {23, &a, false},
                                                                           {24, &b, true},
                                                                           {25, &d, false},
                                                                           {29, &b, false},
                                                                           {30, &a, true},
                                                                           {30, &d, true}}) {
    s->set(us(t), level);
  }
  const PwmReport report(edges, {"a", "b", "c", "d"}, {{"a", "b"}});
  EXPECT_EQ(report.format(),
            "a: 100000.000 Hz, high 3.000 µs, duty 30.000 % (over 2 periods)\n"
            "b: 100000.000 Hz, high 5.000 µs, duty 50.000 % (over 1 period)\n"
            "c: no whole period captured (0 edges, low at the end)\n"
            "d: 100000.000 Hz, high 4.000 µs, duty 40.000 % (over 2 periods); high 3.000 to "
            "5.000 µs\n"
            "a -> b: dead time min 1.000 µs, max 1.000 µs (2 change-overs)\n"
            "b -> a: dead time min 1.000 µs, max 1.000 µs (3 change-overs)\n"
            "a and b: never both high\n");
  EXPECT_THROW(PwmReport(edges, {"e"}), std::out_of_range);
}

// The report measured as the edges come must read as the report of the
// recorded edges from the first signal's first edge on.
struct LiveCase {
  const char* what;
  bool aInitial, bInitial;
  std::vector<std::tuple<double, bool, bool>> edges;  // µs, pin b?, level
};

void PrintTo(const LiveCase& c, std::ostream* os) { *os << c.what; }

class PairMonitorCase : public ::testing::TestWithParam<LiveCase> {};

TEST_P(PairMonitorCase, ReportsWhatTheRecordedEdgesSay) {
  const LiveCase& c = GetParam();
  Signal a("a", c.aInitial), b("b", c.bInitial);
  EdgeRecorder edges;
  edges.record("a", a);
  edges.record("b", b);
  std::optional<SimTime> from;
  SimTime end = us(50);
  PairMonitor live("a", a, "b", b);
  for (auto [t, onB, level] : c.edges) {
    if (!onB && !from) from = us(t);
    (onB ? b : a).set(us(t), level);
  }
  EXPECT_EQ(live.from(), from);
  const PwmReport recorded(edges, {"a", "b"}, {{"a", "b"}}, from.value_or(end));
  EXPECT_EQ(live.report(end).format(), recorded.format());

  // The same changes as two batches (the first one's half, then the rest):
  // the same report.
  Signal a2("a", c.aInitial), b2("b", c.bInitial);
  PairMonitor batched("a", a2, "b", b2);
  std::vector<Signal::Change> changes;
  std::array<bool, 2> level{c.aInitial, c.bInitial};
  for (auto [t, onB, l] : c.edges) {
    if (std::exchange(level[onB], l) != l) changes.push_back({us(t), onB ? 1u : 0u, l});
  }
  const std::size_t half = changes.size() / 2;
  for (auto [first, count] : {std::pair{std::size_t{0}, half}, {half, changes.size() - half}}) {
    const Signal::Batch batch{.changes = changes.data() + first, .count = count, .lines = {&a2, &b2}, .lineCount = 2};
    ASSERT_TRUE(Signal::deliverable(batch));
    Signal::deliver(batch);
  }
  EXPECT_EQ(batched.from(), from);
  EXPECT_EQ(batched.report(end).format(), recorded.format());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PairMonitorCase,
    ::testing::Values(
        // b moves before a's first edge: only its level counts.
        LiveCase{"dead_bands",
                 false,
                 true,
                 {{5, true, false}, {6, true, true}, {9, true, false}, {10, false, true},
                  {13, false, false}, {14, true, true}, {19, true, false}, {20, false, true},
                  {23, false, false}, {24, true, true}, {29, true, false}, {30, false, true}}},
        // Edges at a's first edge belong to the starting levels, whichever
        // comes first; b's fall at the same instant as a's rise later is no
        // overlap.
        LiveCase{"same_instant_as_the_start",
                 false,
                 true,
                 {{10, true, false}, {10, false, true}, {13, false, false}, {13, true, true},
                  {20, false, true}, {20, true, false}, {23, true, true}, {23, false, false}}},
        LiveCase{"start_then_same_instant",
                 false,
                 true,
                 {{10, false, true}, {10, true, false}, {12, true, true}, {12, false, false}}},
        // Both high at the start, then an overlap later.
        LiveCase{"overlaps",
                 true,
                 true,
                 {{10, false, false}, {11, true, false}, {12, false, true}, {13, true, true}}},
        LiveCase{"first_never_moves", false, false, {{3, true, true}, {4, true, false}}}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace vandrel::sim
