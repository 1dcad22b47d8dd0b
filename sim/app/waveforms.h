// The pin recorders a run can ask for: the VCD file, the PWM report and the
// plot, all measured from the board's pins, in memory that does not grow
// with the run. The board must outlive them.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/app/options.h"
#include "sim/board/board.h"

namespace vandrel::sim {

// The run did not capture what the plot needs (too few periods of PF2).
class PlotNotDrawn : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The VCD's pins when --vcd-signals names none: UART0's and the PWM's pins
// of the pin table, then the board's LEDs and buttons by their names.
std::vector<std::string> defaultVcdSignals();

class Waveforms {
 public:
  // What the options ask for (--vcd, --pwm-report, --plot) and no more.
  // `options.vcdSignals`: the pins the VCD records, by the board's names
  // (empty: defaultVcdSignals()); an unknown name throws std::out_of_range.
  Waveforms(Board& board, const Options& options);
  ~Waveforms();
  // Ends the recording at `end` and writes what the options ask for; throws
  // PlotNotDrawn (after the VCD and the report) when the plot cannot be drawn.
  void finish(SimTime end, const Options& options);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vandrel::sim
