#include "sim/app/waveforms.h"

#include <cstdio>
#include <optional>

#include <fmt/format.h>

#include "sim/app/values.h"
#include "sim/waves/pair_monitor.h"
#include "sim/waves/recent_edges.h"
#include "sim/waves/svg_plot.h"
#include "sim/waves/vcd_writer.h"

namespace vandrel::sim {

namespace {
// Periods of PF2 the plot keeps: it draws the last two, with room around.
constexpr unsigned kPlotPeriods = 8;
}  // namespace

// Each recorder streams or keeps running figures: memory does not grow with
// the length of the run.
struct Waveforms::Impl {
  Impl(Board& board, const std::optional<std::filesystem::path>& vcdFile)
      : pwm("pf2", board.pin("pf2"), "pf3", board.pin("pf3")),
        plot("pf2", board.pin("pf2"), "pf3", board.pin("pf3"), board.now(), kPlotPeriods) {
    if (vcdFile)
      vcd.emplace(*vcdFile, std::vector<std::pair<std::string, Signal*>>{
                                {"pf2", &board.pin("pf2")},
                                {"pf3", &board.pin("pf3")},
                                {"u0tx", &board.pin("u0tx")},
                                {"u0rx", &board.pin("u0rx")}});
  }
  std::optional<VcdWriter> vcd;
  PairMonitor pwm;
  RecentEdges plot;
};

Waveforms::Waveforms(Board& board, const std::optional<std::filesystem::path>& vcd)
    : impl_(std::make_unique<Impl>(board, vcd)) {}

Waveforms::~Waveforms() = default;

void Waveforms::finish(SimTime end, const Options& options) {
  if (impl_->vcd) impl_->vcd->finish(end);
  if (options.pwmReport) {
    const SimTime from = impl_->pwm.from().value_or(end);
    std::fprintf(stdout, "\nPF2 and PF3 measured at the pins from %s to %s:\n%s",
                 formatSimTime(from).c_str(), formatSimTime(end).c_str(),
                 impl_->pwm.report(end).format().c_str());
    std::fflush(stdout);
  }
  if (options.plot) {
    // Too few periods to draw fails the output asked for, as a failed write does.
    std::optional<SvgPlot> plot;
    try {
      plot.emplace(impl_->plot.first(), impl_->plot.second());
    } catch (const std::exception& e) {
      throw PlotNotDrawn(fmt::format("--plot: no plot written to '{}': {}", options.plot->string(), e.what()));
    }
    plot->write(*options.plot);
  }
}

}  // namespace vandrel::sim
