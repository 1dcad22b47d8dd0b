// What a pin's recorded edges say about it as a PWM signal, and what a
// complementary pair's edges say about their change-overs. Measured only from
// edges: nothing here knows about registers.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "sim/core/time.h"
#include "sim/waves/edge_recorder.h"

namespace vandrel::sim {

struct PinMeasurement {
  std::string name;
  // Whole periods captured, rising edge to rising edge; the averages below
  // are over these.
  std::size_t periods = 0;
  double periodPs = 0;
  double highPs = 0;
  // The shortest and longest of them, and of their high times.
  SimTime periodMin = 0, periodMax = 0, highMin = 0, highMax = 0;
  std::size_t edges = 0;
  bool lastLevel = false;  // the level after the last edge

  double frequencyHz() const { return periods == 0 ? 0 : 1e12 / periodPs; }
  double duty() const { return periods == 0 ? 0 : highPs / periodPs; }  // 0..1
};

// A change-over of a complementary pair: the first pin was high alone, then
// both were low from `start` to `end` (the dead time), then the second was.
struct ChangeOver {
  SimTime start = 0, end = 0;
  bool fromFirst = true;  // first pin to second, or back
  SimTime deadTime() const { return end - start; }
};

struct DeadTimes {
  std::size_t count = 0;
  SimTime min = 0, max = 0;
};

struct PairMeasurement {
  std::string first, second;
  DeadTimes firstToSecond, secondToFirst;
  std::optional<SimTime> firstBothHigh;  // the first instant both were high
};

PinMeasurement measurePin(const Trace& trace);
// Every change-over in time order. Going through a moment where both were
// high is an overlap, not a change-over.
std::vector<ChangeOver> changeOvers(const Trace& first, const Trace& second);
PairMeasurement measurePair(const Trace& first, const Trace& second);

}  // namespace vandrel::sim
