/*
 * Turns edges into period, high-time and dead-time figures. The meters do the work edge by edge;
 * the functions at the end replay recorded traces through them, merging a pair's two edge lists by
 * time. PairMeter holds the latest instant open until a later edge, finish() or a measurement
 * completes it.
 */
#include "sim/waves/pwm_measurement.h"

#include <algorithm>
#include <utility>

namespace vandrel::sim {

PinMeter::PinMeter(std::string name, bool initial) {
  m_.name = std::move(name);
  m_.lastLevel = initial;
}

// Whole periods adjoin, so first to last rise spans them all. Rises at 0, 100 and 200 with falls
// at 30 and 140 give a period of 100 and a high time of (30 + 40) / 2 = 35.
PinMeasurement PinMeter::measurement() const {
  PinMeasurement m = m_;
  if (m.periods > 0) {
    m.periodPs = static_cast<double>(lastRise_ - firstRise_) / static_cast<double>(m.periods);
    m.highPs = static_cast<double>(high_) / static_cast<double>(m.periods);
  }
  return m;
}

PairMeter::PairMeter(std::string first, std::string second, bool firstLevel, bool secondLevel,
                     SimTime start, ChangeOverSink sink)
    : sink_(std::move(sink)) {
  walk_.m.first = std::move(first);
  walk_.m.second = std::move(second);
  walk_.first = firstLevel;
  walk_.second = secondLevel;
  walk_.prev = stateOf(firstLevel, secondLevel);
  // A pin that starts high alone can already hand over, so the first change-over counts.
  if (walk_.prev == State::kFirst || walk_.prev == State::kSecond) walk_.owner = walk_.prev;
  if (walk_.prev == State::kBothHigh) walk_.m.firstBothHigh = start;
}

PairMeasurement PairMeter::measurement() const {
  Walk copy = walk_;
  // Completing a copy leaves the real instant open for more edges at the same time, and the null
  // sink keeps a change-over from being reported twice.
  copy.complete(nullptr);
  return copy.m;
}

void PairMeter::finish() { walk_.complete(sink_ ? &sink_ : nullptr); }

namespace {

// Feeds both traces' edges to `meter` in time order.
void replay(const Trace& first, const Trace& second, PairMeter& meter) {
  std::size_t i = 0, j = 0;
  while (i < first.edges.size() || j < second.edges.size()) {
    const bool fromFirst =
        j == second.edges.size() ||
        (i < first.edges.size() && first.edges[i].time <= second.edges[j].time);
    const Edge& e = fromFirst ? first.edges[i++] : second.edges[j++];
    meter.edge(!fromFirst, e.time, e.level);
  }
}

}  // namespace

PinMeasurement measurePin(const Trace& trace) {
  PinMeter meter(trace.name, trace.initial);
  for (const Edge& e : trace.edges) meter.edge(e.time, e.level);
  return meter.measurement();
}

std::vector<ChangeOver> changeOvers(const Trace& first, const Trace& second) {
  std::vector<ChangeOver> found;
  PairMeter meter(first.name, second.name, first.initial, second.initial, first.start,
                  [&](const ChangeOver& c) { found.push_back(c); });
  replay(first, second, meter);
  // Without this, a change-over made by the very last edge would not reach the sink.
  meter.finish();
  return found;
}

PairMeasurement measurePair(const Trace& first, const Trace& second) {
  PairMeter meter(first.name, second.name, first.initial, second.initial, first.start);
  replay(first, second, meter);
  return meter.measurement();
}

}  // namespace vandrel::sim
