#include "sim/app/waveforms.h"

#include <cstdio>

#include <fmt/format.h>

#include "sim/app/values.h"
#include "sim/waves/edge_recorder.h"
#include "sim/waves/pwm_report.h"
#include "sim/waves/svg_plot.h"
#include "sim/waves/vcd_writer.h"

namespace vandrel::sim {

struct Waveforms::Impl {
  std::optional<VcdWriter> vcd;
  EdgeRecorder edges;
};

Waveforms::Waveforms(Board& board, const std::optional<std::filesystem::path>& vcd)
    : impl_(std::make_unique<Impl>()) {
  if (vcd)
    impl_->vcd.emplace(*vcd, std::vector<std::pair<std::string, Signal*>>{
                                 {"pf2", &board.pin("pf2")},
                                 {"pf3", &board.pin("pf3")},
                                 {"u0tx", &board.pin("u0tx")},
                                 {"u0rx", &board.pin("u0rx")}});
  impl_->edges.record("pf2", board.pin("pf2"), board.now());
  impl_->edges.record("pf3", board.pin("pf3"), board.now());
}

Waveforms::~Waveforms() = default;

void Waveforms::finish(SimTime end, const Options& options) {
  if (impl_->vcd) impl_->vcd->finish(end);
  const Trace& pf2 = impl_->edges.trace("pf2");
  if (options.pwmReport) {
    // Measure from PF2's first edge on: before it the outputs were off and
    // the first period after they came on is partial.
    const SimTime from = pf2.edges.empty() ? end : pf2.edges.front().time;
    const PwmReport report(impl_->edges, {"pf2", "pf3"}, {{"pf2", "pf3"}}, from);
    std::fprintf(stdout, "\nPF2 and PF3 measured at the pins from %s to %s:\n%s",
                 formatSimTime(from).c_str(), formatSimTime(end).c_str(), report.format().c_str());
    std::fflush(stdout);
  }
  if (options.plot) {
    try {
      SvgPlot(pf2, impl_->edges.trace("pf3")).write(*options.plot);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "vandrel-sim: no plot written: %s\n", e.what());
    }
  }
}

}  // namespace vandrel::sim
