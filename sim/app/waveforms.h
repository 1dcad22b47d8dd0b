// The pin recorders a run can ask for: the VCD file, the PWM report and the
// plot, all measured from the board's pins, in memory that does not grow
// with the run. The board must outlive them.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>

#include "sim/app/options.h"
#include "sim/board/board.h"

namespace vandrel::sim {

// The run did not capture what the plot needs (too few periods of PF2).
class PlotNotDrawn : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Waveforms {
 public:
  Waveforms(Board& board, const std::optional<std::filesystem::path>& vcd);
  ~Waveforms();
  // Ends the recording at `end` and writes what the options ask for; throws
  // PlotNotDrawn (after the VCD and the report) when the plot cannot be drawn.
  void finish(SimTime end, const Options& options);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vandrel::sim
