// The waveform report: frequency, high time and duty of each pin, and the
// dead times and overlaps of complementary pairs, all measured from edges.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "sim/waves/edge_recorder.h"
#include "sim/waves/pwm_measurement.h"

namespace vandrel::sim {

class PwmReport {
 public:
  // Measures the named traces of `edges` (std::out_of_range for a name it
  // does not hold) from time `from` on; a later `from` leaves out how the
  // waveform started.
  PwmReport(const EdgeRecorder& edges, const std::vector<std::string>& pins,
            const std::vector<std::pair<std::string, std::string>>& pairs = {}, SimTime from = 0);
  // The report of figures measured elsewhere (by meters as the edges came).
  PwmReport(std::vector<PinMeasurement> pins, std::vector<PairMeasurement> pairs)
      : pins_(std::move(pins)), pairs_(std::move(pairs)) {}

  const std::vector<PinMeasurement>& pins() const { return pins_; }
  const std::vector<PairMeasurement>& pairs() const { return pairs_; }

  // One line per pin, then per direction of each pair and its overlap; times
  // in µs and frequencies in Hz, with 3 decimals. A pin whose periods or
  // high times differ also shows their range.
  std::string format() const;

 private:
  std::vector<PinMeasurement> pins_;
  std::vector<PairMeasurement> pairs_;
};

}  // namespace vandrel::sim
