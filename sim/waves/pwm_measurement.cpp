#include "sim/waves/pwm_measurement.h"

#include <algorithm>

namespace vandrel::sim {

namespace {

enum class PairState { kBothLow, kFirst, kSecond, kBothHigh };

PairState stateOf(bool first, bool second) {
  if (first && second) return PairState::kBothHigh;
  if (first) return PairState::kFirst;
  if (second) return PairState::kSecond;
  return PairState::kBothLow;
}

// Calls visit(time, state) at every instant either level changes, with the
// state after all edges at that instant. Returns the initial state.
template <typename Visit>
PairState walkPair(const Trace& first, const Trace& second, Visit visit) {
  bool a = first.initial, b = second.initial;
  std::size_t i = 0, j = 0;
  while (i < first.edges.size() || j < second.edges.size()) {
    SimTime t = i < first.edges.size() ? first.edges[i].time : second.edges[j].time;
    if (j < second.edges.size()) t = std::min(t, second.edges[j].time);
    while (i < first.edges.size() && first.edges[i].time == t) a = first.edges[i++].level;
    while (j < second.edges.size() && second.edges[j].time == t) b = second.edges[j++].level;
    visit(t, stateOf(a, b));
  }
  return stateOf(first.initial, second.initial);
}

}  // namespace

PinMeasurement measurePin(const Trace& trace) {
  PinMeasurement m;
  m.name = trace.name;
  m.edges = trace.edges.size();
  m.lastLevel = trace.edges.empty() ? trace.initial : trace.edges.back().level;

  // Edges alternate, so every rising edge but the last opens a whole period
  // that holds exactly one falling edge.
  const auto& e = trace.edges;
  auto firstRise = std::find_if(e.begin(), e.end(), [](const Edge& x) { return x.level; });
  SimTime high = 0, lastRise = 0, start = 0;
  for (auto it = firstRise; it != e.end(); ++it) {
    if (!it->level) continue;
    if (it == firstRise) {
      start = it->time;
    } else {
      const SimTime period = it->time - lastRise;
      const SimTime h = std::prev(it)->time - lastRise;
      m.periodMin = m.periods == 0 ? period : std::min(m.periodMin, period);
      m.periodMax = std::max(m.periodMax, period);
      m.highMin = m.periods == 0 ? h : std::min(m.highMin, h);
      m.highMax = std::max(m.highMax, h);
      ++m.periods;
      high += h;
    }
    lastRise = it->time;
  }
  if (m.periods > 0) {
    m.periodPs = static_cast<double>(lastRise - start) / static_cast<double>(m.periods);
    m.highPs = static_cast<double>(high) / static_cast<double>(m.periods);
  }
  return m;
}

std::vector<ChangeOver> changeOvers(const Trace& first, const Trace& second) {
  std::vector<ChangeOver> found;
  // Who was high alone last (kFirst or kSecond), kBothLow for nobody.
  PairState owner = PairState::kBothLow;
  SimTime lowSince = 0;
  PairState prev = stateOf(first.initial, second.initial);
  if (prev == PairState::kFirst || prev == PairState::kSecond) owner = prev;
  walkPair(first, second, [&](SimTime t, PairState now) {
    if (now == prev) return;
    switch (now) {
      case PairState::kBothHigh:
        owner = PairState::kBothLow;
        break;
      case PairState::kBothLow:
        lowSince = t;
        if (prev == PairState::kBothHigh) owner = PairState::kBothLow;
        break;
      case PairState::kFirst:
      case PairState::kSecond: {
        const SimTime from = prev == PairState::kBothLow ? lowSince : t;
        if (owner != PairState::kBothLow && owner != now && prev != PairState::kBothHigh) {
          found.push_back({from, t, owner == PairState::kFirst});
        }
        owner = now;
        break;
      }
    }
    prev = now;
  });
  return found;
}

PairMeasurement measurePair(const Trace& first, const Trace& second) {
  PairMeasurement m;
  m.first = first.name;
  m.second = second.name;
  for (const ChangeOver& c : changeOvers(first, second)) {
    DeadTimes& d = c.fromFirst ? m.firstToSecond : m.secondToFirst;
    d.min = d.count == 0 ? c.deadTime() : std::min(d.min, c.deadTime());
    d.max = d.count == 0 ? c.deadTime() : std::max(d.max, c.deadTime());
    ++d.count;
  }
  const PairState initial = walkPair(first, second, [&](SimTime t, PairState now) {
    if (now == PairState::kBothHigh && !m.firstBothHigh) m.firstBothHigh = t;
  });
  if (initial == PairState::kBothHigh) m.firstBothHigh = first.start;
  return m;
}

}  // namespace vandrel::sim
