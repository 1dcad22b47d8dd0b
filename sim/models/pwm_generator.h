// One PWM generator in PWM-clock ticks: its counter, the GENA/GENB actions on
// signals A and B, and the dead-band unit that makes the generator's two
// outputs. It knows nothing of time or of the scheduler: PwmModule maps ticks
// to time, gates the outputs and schedules.
//
// Tick n is the n-th step of the counter since the generator was first
// enabled; tick 0 is a zero. The generator jumps from one tick where
// something can happen (an event with an action, a period's start, a delayed
// dead-band edge) to the next, so a period costs a handful of steps whatever
// its length. When the waveform repeats, whole pairs of periods are skipped.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/core/state.h"
#include <utility>

namespace vandrel::sim {

class PwmGenerator {
 public:
  using Tick = std::int64_t;

  // The generator's registers as the firmware last wrote them.
  struct Settings {
    bool upDown = false;                         // _CTL.MODE
    std::uint32_t load = 0, cmpA = 0, cmpB = 0;  // latched at each zero
    std::uint32_t genA = 0, genB = 0;            // act at once
    bool deadBand = false;                       // _DBCTL.ENABLE, at once
    std::uint32_t rise = 0, fall = 0;            // _DBRISE, _DBFALL, at once
  };

  // Processes every tick before `limit` with `settings`.
  void advance(Tick limit, const Settings& settings);

  // The first tick at or after next() where an output in `outputs` (bit 0:
  // output 2g, bit 1: output 2g+1) changes, if it ever does with these
  // settings, and the generator as it will be once that tick is processed.
  // Leaves this generator as it is.
  struct Change;
  std::optional<Change> nextChange(const Settings& settings, unsigned outputs) const;

  // Every change of an output in `outputs` from next() on with `settings`,
  // if the waveform repeats within a few periods (it does unless a period
  // holds more changes than the dead band lets through): see Train.
  // Leaves this generator as it is.
  struct Train;
  std::optional<Train> train(const Settings& settings, unsigned outputs) const;

  // The next tick to process.
  Tick next() const { return next_; }
  // Outputs 2g (0) and 2g+1 (1) after the dead band, before ENABLE and INVERT.
  bool output(unsigned i) const { return i == 0 ? out0_ : out1_; }
  bool signalA() const { return a_; }
  bool signalB() const { return b_; }
  // The counter's value at the last processed tick (0 before the first).
  std::uint32_t counter() const;

  // Every field, for a snapshot.
  void state(StateIo& io);

 private:
  struct Counter {
    bool upDown = false;
    std::uint32_t load = 0, cmpA = 0, cmpB = 0;
    bool operator==(const Counter&) const = default;
  };
  // What the generator carries from one period to the next, relative to the
  // period's start: equal snapshots two periods apart mean the waveform
  // repeats from there on.
  struct Snapshot {
    bool a, b, out0, out1;
    Tick riseAge, fallAge;
    bool operator==(const Snapshot&) const = default;
  };
  // Bit set of the counter events at one offset within a period.
  using EventSet = unsigned;
  static constexpr unsigned kMaxEventTicks = 6;

  std::optional<Tick> run(Tick limit, const Settings& settings, unsigned stopOutputs);
  Tick nextInterestingTick(const Settings& settings) const;
  // The outputs at tick t for the present levels of A and B.
  std::pair<bool, bool> outputsAt(Tick t, const Settings& settings) const;
  void latch(Tick t, const Settings& settings);
  // Processes tick t; returns the outputs that changed (bit 0, bit 1).
  unsigned process(Tick t, const Settings& settings);
  Snapshot snapshot(Tick t) const;
  void skip(Tick by);

  Tick next_ = 0;
  Tick periodStart_ = 0;
  Tick periodLength_ = 0;  // 0 until the first zero
  Counter latched_;
  // The period's event offsets in increasing order, with their events.
  std::array<std::pair<Tick, EventSet>, kMaxEventTicks> events_{};
  unsigned eventCount_ = 0;

  bool a_ = false, b_ = false;        // signals A and B
  bool out0_ = false, out1_ = false;  // the two outputs
  // Ticks of A's last rising and falling edges; long ago at reset.
  static constexpr Tick kLongAgo = -(Tick{1} << 40);
  Tick lastRise_ = kLongAgo, lastFall_ = kLongAgo;
};

struct PwmGenerator::Change {
  Tick tick;
  PwmGenerator after;
};

// The changes in order: `lead` at their ticks, then `unit` at offsets from
// `unitStart` (1 to unitLength), again every unitLength ticks for ever.
// Changes at one tick come output 2g first.
struct PwmGenerator::Train {
  struct Step {
    Tick tick;  // a tick in `lead`, an offset in `unit`
    unsigned output;
    bool level;
  };
  std::vector<Step> lead;
  Tick unitStart = 0;
  Tick unitLength = 0;
  std::vector<Step> unit;
};

}  // namespace vandrel::sim
