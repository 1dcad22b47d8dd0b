// Measures a complementary pair at its signals while they run, in constant
// memory, for the report at the end: both pins and the pair, from the first
// edge of the first signal on. Before that edge the outputs were off, and
// the period in which they came on is a partial one.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "sim/core/signal.h"
#include "sim/waves/pwm_measurement.h"
#include "sim/waves/pwm_report.h"

namespace vandrel::sim {

class PairMonitor : private Signal::BatchRecorder {
 public:
  // Listens from now on; the signals must outlive the monitor.
  PairMonitor(std::string firstName, Signal& first, std::string secondName, Signal& second);
  ~PairMonitor() override;
  PairMonitor(const PairMonitor&) = delete;
  PairMonitor& operator=(const PairMonitor&) = delete;

  // The first signal's first edge, where measuring starts.
  std::optional<SimTime> from() const { return from_; }

  // The figures up to `end`, the same as a PwmReport of the pair's recorded
  // edges from from() on (from `end` if the first signal never moved).
  PwmReport report(SimTime end) const;

 private:
  struct Meters {
    PinMeter first, second;
    PairMeter pair;
  };
  struct Pin {
    std::string name;
    Signal& signal;
    Signal::ListenerId listener = 0;
    bool level = false;
  };

  void edge(bool second, SimTime t, bool level);
  void take(const Signal::Batch& batch) override;
  Meters metersFrom(SimTime t) const;

  std::array<Pin, 2> pins_;
  std::optional<SimTime> from_;
  // Started at the first edge after from(): edges at from() itself belong to
  // the levels measuring starts with.
  std::optional<Meters> meters_;
};

}  // namespace vandrel::sim
