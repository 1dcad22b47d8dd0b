// A digital line (a pin, or a peripheral's output before it reaches a pin).
//
// Whoever drives it calls set() at the scheduler's current time; listeners
// hear only real changes, in time order. Recorders (VCD, edge capture) and
// pin routing subscribe here.
//
// A driver whose level is a function of its registers and time (a PWM
// output) need not work out every edge while nobody listens: it registers a
// Driver, brings the level up to date when it is read (refresh), and drives
// each edge at its time only while the signal is watched, that is while it
// has at least one listener.
//
// A listener either acts on what it hears (a receiver sampling its line, a
// port latching an interrupt) or only records it (a VCD file, a meter):
// record() subscribes one of the latter. A recorder never changes the
// simulation, so a driver that only recorders watch may work out its edges
// when time reaches them rather than as events that stop the core
// (Scheduler::Stream); they still reach every listener in time order, at
// their own times.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "sim/core/time.h"

namespace vandrel::sim {

class Signal {
 public:
  using Listener = std::function<void(SimTime, bool)>;
  using ListenerId = std::uint64_t;

  struct Driver {
    // Brings the level up to the scheduler's now, through set().
    std::function<void()> refresh;
    // Told when the signal gains its first listener or loses its last (with
    // watched()), and when it gains its first acting listener or loses its
    // last one (acted() changed).
    std::function<void(bool watched)> watchChanged;
  };

  explicit Signal(std::string name, bool initial = false)
      : name_(std::move(name)), level_(initial) {}
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  const std::string& name() const { return name_; }

  // The level now: the driver brings it up to date first.
  bool level() const {
    if (driver_.refresh) driver_.refresh();
    return level_;
  }

  void set(SimTime now, bool level) {
    if (level == level_) return;
    level_ = level;
    for (auto& entry : listeners_) entry.listener(now, level);
  }

  // The listener hears every change from now on. A listener must not
  // subscribe to or unsubscribe from the signal that calls it.
  ListenerId subscribe(Listener l) { return add(std::move(l), true); }
  // A listener that only records what it hears (see above).
  ListenerId record(Listener l) { return add(std::move(l), false); }

  // Unsubscribing an id that is not subscribed does nothing.
  void unsubscribe(ListenerId id) {
    auto it = std::find_if(listeners_.begin(), listeners_.end(),
                           [id](const auto& entry) { return entry.id == id; });
    if (it == listeners_.end()) return;
    const bool acting = it->acts;
    listeners_.erase(it);
    if (acting) --acting_;
    if ((listeners_.empty() || (acting && acting_ == 0)) && driver_.watchChanged) driver_.watchChanged(watched());
  }

  bool watched() const { return !listeners_.empty(); }
  // Whether a listener that acts on what it hears (subscribe) is there.
  bool acted() const { return acting_ != 0; }

  // A snapshot's level, set without telling the listeners (the level it had
  // when saved, which they heard then).
  bool savedLevel() const { return level_; }
  void restoreLevel(bool level) { level_ = level; }

  // One driver per signal, for the signal's lifetime.
  void setDriver(Driver driver) {
    if (driver_.refresh || driver_.watchChanged)
      throw std::logic_error("signal " + name_ + " has a driver already");
    driver_ = std::move(driver);
  }

 private:
  struct Entry {
    ListenerId id;
    Listener listener;
    bool acts;
  };

  ListenerId add(Listener l, bool acts) {
    if (driver_.refresh) driver_.refresh();  // the listener starts from the true level
    const ListenerId id = nextId_++;
    listeners_.push_back({id, std::move(l), acts});
    if (acts) ++acting_;
    if ((listeners_.size() == 1 || (acts && acting_ == 1)) && driver_.watchChanged) driver_.watchChanged(true);
    return id;
  }

  std::string name_;
  bool level_;
  Driver driver_;
  ListenerId nextId_ = 1;
  std::vector<Entry> listeners_;
  unsigned acting_ = 0;
};

}  // namespace vandrel::sim
