// Keeps every change of some Signals: per signal its level when recording
// began and the (time, level) of each edge after, in time order.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/core/signal.h"
#include "sim/core/time.h"

namespace vandrel::sim {

struct Edge {
  SimTime time;
  bool level;  // the level after the edge
  bool operator==(const Edge&) const = default;
};

// One signal's recorded waveform.
struct Trace {
  std::string name;
  SimTime start = 0;     // when recording began
  bool initial = false;  // the level then
  std::vector<Edge> edges;

  // The level at time t (the initial level before the first edge).
  bool levelAt(SimTime t) const;
  // The same waveform as if recording had begun at t.
  Trace since(SimTime t) const;
};

class EdgeRecorder {
 public:
  // Records `signal` under `name` from `start` on, with its current level as
  // the initial one. Names are unique; the signal may outlive the recorder.
  const Trace& record(std::string name, Signal& signal, SimTime start = 0);

  // Throws std::out_of_range for a name that is not recorded.
  const Trace& trace(std::string_view name) const;
  bool has(std::string_view name) const;

 private:
  // Shared with the signal's listener, which the signal keeps for ever.
  std::map<std::string, std::shared_ptr<Trace>, std::less<>> traces_;
};

}  // namespace vandrel::sim
