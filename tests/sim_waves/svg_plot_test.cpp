#include "sim/waves/svg_plot.h"

#include <gtest/gtest.h>

#include <string>

#include "sim/waves/recent_edges.h"
#include "tests/sim_pwm/pwm_bench.h"

namespace vandrel::sim {
namespace {

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(SvgPlot, DrawsTwoPeriodsWithTheDeadBandsLabelled) {
  PwmBench bench;
  const Trace& pf2 = bench.edges.record("pf2", bench.pwm.output(2));
  const Trace& pf3 = bench.edges.record("pf3", bench.pwm.output(3));
  bench.applicationSetting(kMicrosecond);
  bench.advanceBy(cyclesToTime(6 * 64'000, PwmBench::kAppPwmHz));

  const std::string svg = SvgPlot(pf2, pf3).render();
  EXPECT_TRUE(svg.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg "));
  EXPECT_TRUE(svg.ends_with("</svg>\n"));
  EXPECT_NE(svg.find("version=\"1.1\""), std::string::npos);
  // Two periods hold four change-overs; each close-up repeats one label.
  EXPECT_EQ(occurrences(svg, ">2.667 µs</text>"), 6u);
  EXPECT_EQ(occurrences(svg, ">PF2</text>"), 3u);  // the main traces and two close-ups
  EXPECT_EQ(occurrences(svg, ">PF3</text>"), 3u);
  EXPECT_NE(svg.find("time in µs"), std::string::npos);
}

TEST(SvgPlot, NeedsThreeWholePeriods) {
  PwmBench bench;
  const Trace& pf2 = bench.edges.record("pf2", bench.pwm.output(2));
  const Trace& pf3 = bench.edges.record("pf3", bench.pwm.output(3));
  bench.applicationSetting(kMicrosecond);
  bench.advanceBy(cyclesToTime(2 * 64'000, PwmBench::kAppPwmHz));
  EXPECT_THROW(SvgPlot(pf2, pf3), std::runtime_error);
}

TEST(SvgPlot, RecentEdgesDrawWhatTheWholeRecordDraws) {
  PwmBench bench;
  const Trace& pf2 = bench.edges.record("pf2", bench.pwm.output(2));
  const Trace& pf3 = bench.edges.record("pf3", bench.pwm.output(3));
  RecentEdges recent("pf2", bench.pwm.output(2), "pf3", bench.pwm.output(3), 0, 5);
  // PF3 inverted once recording runs: it is high, not low as it began, where
  // old edges are dropped.
  bench.write(pwm::ModuleReg::kInvert, 0x08);
  bench.applicationSetting(kMicrosecond);
  for (int periods : {2, 7, 40}) {
    SCOPED_TRACE(periods);
    bench.scheduler.advanceTo(kMicrosecond + cyclesToTime(periods * 64'000ull + 1'000, 60'000'000));
    // Each kept period holds two edges of each pin: five periods to ten.
    EXPECT_LE(recent.first().edges.size(), 2u * 10 + 2);
    EXPECT_LE(recent.second().edges.size(), 2u * 10 + 2);
    // From where the kept edges start, the levels are those of the record.
    for (const auto& [kept, all] : {std::pair{&recent.first(), &pf2}, {&recent.second(), &pf3}}) {
      for (SimTime t = kept->start; t < bench.scheduler.now(); t += 50 * kMicrosecond)
        ASSERT_EQ(kept->levelAt(t), all->levelAt(t)) << kept->name << " at " << t;
    }
    if (periods < 3) {
      EXPECT_THROW(SvgPlot(recent.first(), recent.second()), std::runtime_error);
      continue;
    }
    EXPECT_EQ(SvgPlot(recent.first(), recent.second()).render(), SvgPlot(pf2, pf3).render());
  }
}

}  // namespace
}  // namespace vandrel::sim
