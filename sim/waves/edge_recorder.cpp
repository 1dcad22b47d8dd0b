/*
 * Collects signal edges into named traces through listeners, and answers questions about a trace's
 * level by binary search, which relies on the edges being in time order.
 */
#include "sim/waves/edge_recorder.h"

#include <algorithm>
#include <stdexcept>

namespace vandrel::sim {

bool Trace::levelAt(SimTime t) const {
  // The last edge at or before t decides.
  auto after = std::upper_bound(edges.begin(), edges.end(), t,
                                [](SimTime when, const Edge& e) { return when < e.time; });
  return after == edges.begin() ? initial : std::prev(after)->level;
}

// An edge at t itself goes into the initial level: with a rise at 5 and a fall at 9, since(5)
// starts high and lists only the fall.
Trace Trace::since(SimTime t) const {
  Trace out{name, t, levelAt(t), {}};
  for (const Edge& e : edges) {
    if (e.time > t) out.edges.push_back(e);
  }
  return out;
}

const Trace& EdgeRecorder::record(std::string name, Signal& signal, SimTime start) {
  // Checked before the listener is attached, so a refused name leaves nothing behind on the
  // signal.
  if (traces_.count(name) != 0) {
    throw std::invalid_argument("edge recorder: '" + name + "' is recorded already");
  }
  auto trace = std::make_shared<Trace>();
  trace->name = name;
  trace->start = start;
  trace->initial = signal.level();
  signal.record([trace](SimTime when, bool level) { trace->edges.push_back({when, level}); });
  return *traces_.emplace(std::move(name), std::move(trace)).first->second;
}

const Trace& EdgeRecorder::trace(std::string_view name) const {
  auto it = traces_.find(name);
  if (it == traces_.end()) {
    throw std::out_of_range("edge recorder: no trace named '" + std::string(name) + "'");
  }
  return *it->second;
}

bool EdgeRecorder::has(std::string_view name) const { return traces_.find(name) != traces_.end(); }

}  // namespace vandrel::sim
