// What a pin's edges say about it as a PWM signal, and what a complementary
// pair's edges say about their change-overs. Measured only from edges:
// nothing here knows about registers.
//
// The meters take edges one by one as they happen and keep running figures
// only, so a run of any length measures in constant memory; the functions
// below them measure recorded traces with the same meters.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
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

// One pin, from its level when measuring starts; edges in time order.
class PinMeter {
 public:
  PinMeter(std::string name, bool initial);
  void edge(SimTime t, bool level);
  PinMeasurement measurement() const;

 private:
  PinMeasurement m_;
  bool risen_ = false;  // a rising edge has been seen
  SimTime firstRise_ = 0, lastRise_ = 0, lastEdge_ = 0;
  SimTime high_ = 0;  // the high times of the whole periods, added up
};

// A complementary pair, from both levels at `start`; edges of both in time
// order. Edges at one instant count together, whichever pin's come first.
class PairMeter {
 public:
  using ChangeOverSink = std::function<void(const ChangeOver&)>;

  PairMeter(std::string first, std::string second, bool firstLevel, bool secondLevel,
            SimTime start, ChangeOverSink sink = {});
  // `second` tells which pin the edge is on.
  void edge(bool second, SimTime t, bool level);
  // The figures so far, taking the instant of the last edge as complete.
  PairMeasurement measurement() const;
  // Completes the instant of the last edge: its change-over, if it makes
  // one, reaches the sink.
  void finish();

 private:
  enum class State { kBothLow, kFirst, kSecond, kBothHigh };
  static State stateOf(bool first, bool second);

  // The walk through the pair's states, copyable so that measurement() can
  // complete a copy.
  struct Walk {
    PairMeasurement m;
    bool first = false, second = false;  // the levels, edges in so far
    State prev = State::kBothLow;        // the state at the last complete instant
    State owner = State::kBothLow;       // who was high alone last; kBothLow for nobody
    SimTime lowSince = 0;
    std::optional<SimTime> open;  // the instant of the last edge, not yet complete

    void complete(const ChangeOverSink* sink);
  };

  Walk walk_;
  ChangeOverSink sink_;
};

// Inline: the meters take every edge of a run.
inline void PinMeter::edge(SimTime t, bool level) {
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

inline void PairMeter::edge(bool second, SimTime t, bool level) {
  if (walk_.open && *walk_.open != t) walk_.complete(sink_ ? &sink_ : nullptr);
  (second ? walk_.second : walk_.first) = level;
  walk_.open = t;
}

inline PairMeter::State PairMeter::stateOf(bool first, bool second) {
  if (first && second) return State::kBothHigh;
  if (first) return State::kFirst;
  if (second) return State::kSecond;
  return State::kBothLow;
}

inline void PairMeter::Walk::complete(const ChangeOverSink* sink) {
  if (!open) return;
  const SimTime t = *std::exchange(open, std::nullopt);
  const State now = stateOf(first, second);
  if (now == State::kBothHigh && !m.firstBothHigh) m.firstBothHigh = t;
  if (now == prev) return;
  switch (now) {
    case State::kBothHigh:
      owner = State::kBothLow;
      break;
    case State::kBothLow:
      lowSince = t;
      if (prev == State::kBothHigh) owner = State::kBothLow;
      break;
    case State::kFirst:
    case State::kSecond: {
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

PinMeasurement measurePin(const Trace& trace);
// Every change-over in time order. Going through a moment where both were
// high is an overlap, not a change-over.
std::vector<ChangeOver> changeOvers(const Trace& first, const Trace& second);
PairMeasurement measurePair(const Trace& first, const Trace& second);

}  // namespace vandrel::sim
