// A counter that steps once per tick of a clock while it runs, worked out as
// a function of time and never stepped (QEMU's ptimer): SysTick's count, a
// timer's, a watchdog's.
//
// Ticks: tick n of a clock of `hz` divided by `divisor` (a prescaler) comes
// n × divisor clock periods after the counter's phase origin, rounded down to
// the picosecond, so a tick and the scheduler event at its time agree.
//
// Counting down, the count steps towards 0; the tick that brings it to 0 is a
// wrap, and the next tick loads the reload value. Counting up, it steps
// towards the reload value; reaching it is the wrap and the next tick gives 0
// (a count above the reload runs on to `max` and then to 0 first). Either way
// a running counter wraps every reload + 1 ticks, and a reload of 0 holds the
// count at 0 after it gets there, with no more wraps. At each wrap the
// counter calls its wrap callback, at the wrap tick's time, with the count at
// the wrap value; the callback may change anything (stop a one-shot counter,
// set a new reload). The scheduler holds one event for the next wrap while
// the counter runs.
//
// Every change applies from now: the count carries across it, and a counter
// that runs on at the same tick rate keeps its phase (its next tick comes
// when it would have); a new clock rate, a start, or a new count starts the
// phase at now, the first tick one new tick period later.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "sim/core/scheduled_event.h"
#include "sim/core/scheduler.h"
#include "sim/core/state.h"
#include "sim/core/time.h"

namespace vandrel::sim {

class TickCounter {
 public:
  enum class Direction { Down, Up };

  // `max`: the largest count the counter holds (its width).
  TickCounter(Scheduler& scheduler, std::function<void()> onWrap, std::uint32_t max = UINT32_MAX);
  TickCounter(const TickCounter&) = delete;
  TickCounter& operator=(const TickCounter&) = delete;

  void start();
  // Holds the count.
  void stop();
  bool running() const { return running_; }

  // A clock of 0 Hz holds the count while the counter runs.
  void setClock(std::uint32_t hz, std::uint32_t divisor = 1);
  // Taken at the next reload (counting down) or as the next wrap value
  // (counting up).
  void setReload(std::uint32_t reload);
  void setDirection(Direction direction);
  // The count is `value` now; the phase starts again.
  void setCount(std::uint32_t value);

  std::uint32_t reload() const { return reload_; }
  std::uint32_t clockHz() const { return hz_; }
  std::uint32_t count() const;
  // The next time, after now, that the running counter's count becomes
  // `value`; none if it never does with the present settings.
  std::optional<SimTime> nextTimeOf(std::uint32_t value) const;

  // Stopped, count 0, reload 0, counting down; the clock stays.
  void reset();

  // Every field and the next wrap's event, for a snapshot.
  void state(StateIo& io);

 private:
  // Where the count stands at `t`, and the time of the tick that made it so.
  struct Count {
    std::uint32_t value;
    SimTime tickTime;
  };
  bool ticking() const { return running_ && hz_ != 0; }
  Count countAt(SimTime t) const;
  SimTime timeOfTick(std::uint64_t tick) const;
  // The value after `ticks` ticks from `start`.
  std::uint32_t after(std::uint32_t start, std::uint64_t ticks) const;
  // Ticks from `start` until the count next becomes `value`.
  std::optional<std::uint64_t> ticksTo(std::uint32_t start, std::uint32_t value) const;
  std::uint32_t wrapValue() const { return direction_ == Direction::Down ? 0 : reload_; }
  template <class Change>
  void reconfigure(Change change, std::optional<std::uint32_t> newCount = std::nullopt);
  void schedule();
  void wrapAt(std::uint64_t tick);

  Scheduler& scheduler_;
  std::function<void()> onWrap_;
  const std::uint32_t max_;
  bool running_ = false;
  std::uint32_t hz_ = 0;
  std::uint32_t divisor_ = 1;
  std::uint32_t reload_ = 0;
  Direction direction_ = Direction::Down;
  // While ticking: the count is `anchorValue_` at tick `anchorTick_` counted
  // from `origin_`; otherwise `anchorValue_` holds.
  SimTime origin_ = 0;
  std::uint64_t anchorTick_ = 0;
  std::uint32_t anchorValue_ = 0;
  ScheduledEvent wrap_;
  std::uint64_t wrapTick_ = 0;  // the tick wrap_ is due at
};

}  // namespace vandrel::sim
