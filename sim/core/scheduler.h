// Discrete-event scheduler: the one owner of "now" in the simulation.
//
// The CPU side advances time as it executes (advanceTo); every event whose
// time has come runs in time order, with now() equal to the event's own time
// while it runs. Events scheduled for the same time run in the order they were
// scheduled.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>

#include "sim/core/time.h"

namespace vandrel::sim {

class Scheduler {
 public:
  using Callback = std::function<void()>;
  using EventId = std::uint64_t;

  SimTime now() const { return now_; }

  // Schedules cb at `when`; a time in the past is taken as now.
  EventId at(SimTime when, Callback cb);
  EventId after(SimTime delay, Callback cb) { return at(now_ + delay, std::move(cb)); }

  // Cancelling an event that already ran or was cancelled does nothing.
  void cancel(EventId id);

  std::optional<SimTime> nextEventTime() const;

  // Runs, in order, every event due at or before t (including events that
  // those events schedule within the span), then sets now to t.
  void advanceTo(SimTime t);

  std::size_t pending() const { return events_.size(); }

 private:
  using Key = std::pair<SimTime, EventId>;  // time, then scheduling order
  SimTime now_ = 0;
  EventId nextId_ = 1;
  std::map<Key, Callback> events_;
  std::map<EventId, SimTime> whenById_;
};

}  // namespace vandrel::sim
