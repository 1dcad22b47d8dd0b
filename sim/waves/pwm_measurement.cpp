/*
 * Turns edges into figures for one pin and for a pair. PinMeter closes a period at each rising
 * edge after the first. PairMeter walks through the states of both levels, holding the latest
 * instant open until an edge at another time, or a closing call, completes it, so that
 * simultaneous edges count as one step. The trace functions replay recorded edges through the same
 * meters, merging a pair's by time.
 */
#include "sim/waves/pwm_measurement.h"

#include <algorithm>
#include <utility>

namespace vandrel::sim {

PinMeter::PinMeter(std::string name, bool initial) {
  m_.name = std::move(name);
  m_.lastLevel = initial;
}

void PinMeter::edge(SimTime t, bool level) {
  ++m_.edges;
  m_.lastLevel = level;
  if (level) {
    // Edges alternate, so every rising edge but the first closes a whole
    // period whose one falling edge was the edge just before.
    if (!risen_) {
      risen_ = true;
      firstRise_ = t;
    } else {
      const SimTime period = t - lastRise_;
      const SimTime h = lastEdge_ - lastRise_;
      // The first period seeds the minima, which would otherwise stay at their initial 0. Rises at
      // 0 and 100 with a fall at 30 give period 100 and high time 30.
      m_.periodMin = m_.periods == 0 ? period : std::min(m_.periodMin, period);
      m_.periodMax = std::max(m_.periodMax, period);
      m_.highMin = m_.periods == 0 ? h : std::min(m_.highMin, h);
      m_.highMax = std::max(m_.highMax, h);
      ++m_.periods;
      high_ += h;
    }
    lastRise_ = t;
  }
  lastEdge_ = t;
}

PinMeasurement PinMeter::measurement() const {
  PinMeasurement m = m_;
  if (m.periods > 0) {
    // Whole periods follow one another without gaps, so last rise minus first is their sum: rises
    // at 0, 100 and 210 average 105.
    m.periodPs = static_cast<double>(lastRise_ - firstRise_) / static_cast<double>(m.periods);
    m.highPs = static_cast<double>(high_) / static_cast<double>(m.periods);
  }
  return m;
}

PairMeter::State PairMeter::stateOf(bool first, bool second) {
  if (first && second) return State::kBothHigh;
  if (first) return State::kFirst;
  if (second) return State::kSecond;
  return State::kBothLow;
}

PairMeter::PairMeter(std::string first, std::string second, bool firstLevel, bool secondLevel,
                     SimTime start, ChangeOverSink sink)
    : sink_(std::move(sink)) {
  walk_.m.first = std::move(first);
  walk_.m.second = std::move(second);
  walk_.first = firstLevel;
  walk_.second = secondLevel;
  walk_.prev = stateOf(firstLevel, secondLevel);
  // A pin high alone at the start counts as owner, so its first hand-over is measured.
  if (walk_.prev == State::kFirst || walk_.prev == State::kSecond) walk_.owner = walk_.prev;
  if (walk_.prev == State::kBothHigh) walk_.m.firstBothHigh = start;
}

void PairMeter::edge(bool second, SimTime t, bool level) {
  if (walk_.open && *walk_.open != t) walk_.complete(sink_ ? &sink_ : nullptr);
  (second ? walk_.second : walk_.first) = level;
  walk_.open = t;
}

PairMeasurement PairMeter::measurement() const {
  // Completed on a copy and without the sink, so more edges at the same instant may still follow
  // and no change-over is reported twice.
  Walk copy = walk_;
  copy.complete(nullptr);
  return copy.m;
}

void PairMeter::finish() { walk_.complete(sink_ ? &sink_ : nullptr); }

void PairMeter::Walk::complete(const ChangeOverSink* sink) {
  if (!open) return;
  const SimTime t = *std::exchange(open, std::nullopt);
  const State now = stateOf(first, second);
  if (now == State::kBothHigh && !m.firstBothHigh) m.firstBothHigh = t;
  if (now == prev) return;
  switch (now) {
    case State::kBothHigh:
      // An overlap forgets the owner, so the next pin high alone makes no change-over.
      owner = State::kBothLow;
      break;
    case State::kBothLow:
      lowSince = t;
      if (prev == State::kBothHigh) owner = State::kBothLow;
      break;
    case State::kFirst:
    case State::kSecond: {
      // A swap within one instant never shows both low and gives a dead time of 0. First falling
      // at 100 and second rising at 130 gives 30; first rising again instead keeps the owner and
      // counts nothing.
      const SimTime from = prev == State::kBothLow ? lowSince : t;
      if (owner != State::kBothLow && owner != now && prev != State::kBothHigh) {
        const ChangeOver c{from, t, owner == State::kFirst};
        DeadTimes& d = c.fromFirst ? m.firstToSecond : m.secondToFirst;
        d.min = d.count == 0 ? c.deadTime() : std::min(d.min, c.deadTime());
        d.max = d.count == 0 ? c.deadTime() : std::max(d.max, c.deadTime());
        ++d.count;
        if (sink != nullptr) (*sink)(c);
      }
      owner = now;
      break;
    }
  }
  prev = now;
}

namespace {

// Feeds both traces' edges to `meter` in time order.
void replay(const Trace& first, const Trace& second, PairMeter& meter) {
  std::size_t i = 0, j = 0;
  while (i < first.edges.size() || j < second.edges.size()) {
    // On a tie the first trace goes first; the order does not matter, as the meter joins edges at
    // one instant.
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
  // Without this a change-over at the last edge would stay open and never reach found.
  meter.finish();
  return found;
}

PairMeasurement measurePair(const Trace& first, const Trace& second) {
  PairMeter meter(first.name, second.name, first.initial, second.initial, first.start);
  replay(first, second, meter);
  return meter.measurement();
}

}  // namespace vandrel::sim
