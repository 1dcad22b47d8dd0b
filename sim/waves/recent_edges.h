// The recent past of a pair of signals, for a picture of their last periods
// drawn after a run of any length: every edge of both signals since the
// `periods`-th last rising edge of the first (up to twice as many periods
// before the older half is dropped). Before the kept edges, each trace starts
// from its level at the first of them.
#pragma once

#include <array>
#include <string>

#include "sim/core/signal.h"
#include "sim/waves/edge_recorder.h"

namespace vandrel::sim {

class RecentEdges : private Signal::BatchRecorder {
 public:
  // Listens from now on; the signals must outlive the recorder.
  RecentEdges(std::string firstName, Signal& first, std::string secondName, Signal& second,
              SimTime now, unsigned periods);
  ~RecentEdges() override;
  RecentEdges(const RecentEdges&) = delete;
  RecentEdges& operator=(const RecentEdges&) = delete;

  const Trace& first() const { return traces_[0]; }
  const Trace& second() const { return traces_[1]; }

 private:
  void edge(bool second, SimTime t, bool level);
  void take(const Signal::Batch& batch) override;
  // Drops every edge before the `periods_`-th last rise of the first signal.
  void dropOld();

  std::array<Signal*, 2> signals_;
  std::array<Signal::ListenerId, 2> listeners_{};
  std::array<Trace, 2> traces_;
  unsigned periods_;
  unsigned rises_ = 0;  // rising edges of the first signal kept
};

}  // namespace vandrel::sim
