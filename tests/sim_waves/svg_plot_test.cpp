#include "sim/waves/svg_plot.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace vandrel::sim
