#include "sim/app/waveforms.h"

#include <algorithm>
#include <cctype>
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
// the length of the run. Only those asked for listen: every listener costs
// at every edge.
struct Waveforms::Impl {
  Impl(Board& board, const Options& options) {
    if (options.pwmReport) pwm.emplace("pf2", board.pin("pf2"), "pf3", board.pin("pf3"));
    if (options.plot) plot.emplace("pf2", board.pin("pf2"), "pf3", board.pin("pf3"), board.now(), kPlotPeriods);
    if (!options.vcd) return;
    const std::vector<std::string>& names = options.vcdSignals;
    std::vector<std::pair<std::string, Signal*>> signals;
    for (const std::string& name : names.empty() ? defaultVcdSignals() : names) {
      Signal* s = &board.pin(name);
      const bool twice = std::any_of(signals.begin(), signals.end(), [&](const auto& e) { return e.second == s; });
      if (!twice) signals.emplace_back(name, s);
    }
    vcd.emplace(*options.vcd, std::move(signals), "board", board.now());
  }
  std::optional<VcdWriter> vcd;
  std::optional<PairMonitor> pwm;
  std::optional<RecentEdges> plot;
};

std::vector<std::string> defaultVcdSignals() {
  std::vector<std::string> names;
  for (const PinRow& row : kPins)
    if (row.block == "UART0" || row.block == "PWM0") names.emplace_back(row.name);
  const auto lower = [](std::string_view n) {
    std::string s(n);
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  for (const LedRow& row : kLeds) names.push_back(lower(row.name));
  for (const ButtonRow& row : kButtons) names.push_back(lower(row.name));
  return names;
}

Waveforms::Waveforms(Board& board, const Options& options) : impl_(std::make_unique<Impl>(board, options)) {}

Waveforms::~Waveforms() = default;

void Waveforms::finish(SimTime end, const Options& options) {
  if (impl_->vcd) impl_->vcd->finish(end);
  if (options.pwmReport) {
    const SimTime from = impl_->pwm->from().value_or(end);
    std::fprintf(stdout, "\nPF2 and PF3 measured at the pins from %s to %s:\n%s",
                 formatSimTime(from).c_str(), formatSimTime(end).c_str(),
                 impl_->pwm->report(end).format().c_str());
    std::fflush(stdout);
  }
  if (options.plot) {
    // Too few periods to draw fails the output asked for, as a failed write does.
    std::optional<SvgPlot> plot;
    try {
      plot.emplace(impl_->plot->first(), impl_->plot->second());
    } catch (const std::exception& e) {
      throw PlotNotDrawn(fmt::format("--plot: no plot written to '{}': {}", options.plot->string(), e.what()));
    }
    plot->write(*options.plot);
  }
}

}  // namespace vandrel::sim
