// A picture of a complementary pair as plain SVG 1.1: two periods of both
// pins as digital traces, every dead band shaded and labelled with its
// length, and below, one close-up of each kind of change-over. Drawn from
// recorded edges only.
#pragma once

#include <filesystem>
#include <string>

#include "sim/waves/edge_recorder.h"

namespace vandrel::sim {

class SvgPlot {
 public:
  // The pins are labelled with their trace names in capitals (pf2 -> PF2).
  // The two periods are the last two whole periods of `first` that the
  // traces hold (std::runtime_error if they hold fewer than three).
  SvgPlot(const Trace& first, const Trace& second);

  std::string render() const;
  // std::runtime_error if the file cannot be written.
  void write(const std::filesystem::path& file) const;

 private:
  const Trace& first_;
  const Trace& second_;
  SimTime from_ = 0, to_ = 0;  // the two periods shown
};

}  // namespace vandrel::sim
