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
//
// Such a driver may also make a run of changes of its signals in one go
// (deliver, a Batch): the signals take their last levels, a recorder of
// several of them that takes batches (BatchRecorder) hears the batch once,
// and every other recorder hears its changes one by one in time order. A
// recorder that passes changes on to other signals (a pin following a
// peripheral output) routes the batch to them. deliverable() says whether
// a batch would reach every listener as the same changes one by one would:
// only recorders listen, and no recorder hears the batch twice (through two
// routes) or beside another's one-by-one changes at another route.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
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

  // A change of line `line` of a batch.
  struct Change {
    SimTime when;
    std::uint32_t line;
    bool level;
  };
  // Changes of a few signals (lines) in time order, changes at one time in
  // the order they are made; each a real change (the line's level before
  // it is the other).
  struct Batch {
    static constexpr unsigned kMaxLines = 8;
    const Change* changes = nullptr;
    std::size_t count = 0;
    std::array<Signal*, kMaxLines> lines{};  // nullptr: a line nobody here takes
    unsigned lineCount = 0;
  };
  class BatchRecorder {
   public:
    virtual ~BatchRecorder() = default;
    // Takes every change of the lines it records, once for all of them.
    virtual void take(const Batch& batch) = 0;
    // A recorder that passes changes on: the signal each line goes on to
    // (`to`, nullptr for none); false if it cannot take the batch at once.
    virtual bool route(const Batch& batch, Batch& to) const {
      (void)batch;
      to.lineCount = 0;
      return true;
    }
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
  // A recorder that takes batches (`batch`, which must live as long as the
  // listener), and the same changes one by one otherwise (`l`).
  ListenerId record(Listener l, BatchRecorder& batch) { return add(std::move(l), false, &batch); }

  // Whether `batch` reaches every listener as its changes one by one would.
  static bool deliverable(const Batch& batch) {
    Walk walk;
    return walk.visit(batch, 0);
  }
  // Makes the batch's changes (see above); deliverable(batch) must hold.
  static void deliver(const Batch& batch);

  // Unsubscribing an id that is not subscribed does nothing.
  void unsubscribe(ListenerId id) {
    auto it = std::find_if(listeners_.begin(), listeners_.end(),
                           [id](const auto& entry) { return entry.id == id; });
    if (it == listeners_.end()) return;
    const bool acting = it->acts;
    if (it->batch == nullptr) --oneByOne_;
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
    BatchRecorder* batch;
  };
  // deliverable()'s walk over the routes a batch takes.
  struct Walk {
    static constexpr unsigned kMaxRecorders = 16, kMaxDepth = 4;
    std::array<const BatchRecorder*, kMaxRecorders> seen{};
    unsigned seenCount = 0;
    bool oneByOne = false;  // a route with one-by-one listeners was met
    bool visit(const Batch& batch, unsigned depth);
  };

  ListenerId add(Listener l, bool acts, BatchRecorder* batch = nullptr) {
    if (driver_.refresh) driver_.refresh();  // the listener starts from the true level
    const ListenerId id = nextId_++;
    listeners_.push_back({id, std::move(l), acts, batch});
    if (acts) ++acting_;
    if (batch == nullptr) ++oneByOne_;
    if ((listeners_.size() == 1 || (acts && acting_ == 1)) && driver_.watchChanged) driver_.watchChanged(true);
    return id;
  }

  std::string name_;
  bool level_;
  Driver driver_;
  ListenerId nextId_ = 1;
  std::vector<Entry> listeners_;
  unsigned acting_ = 0;
  unsigned oneByOne_ = 0;  // listeners without a BatchRecorder
};

inline bool Signal::Walk::visit(const Batch& batch, unsigned depth) {
  if (depth >= kMaxDepth) return false;
  // The batch recorders of this route, each heard once, in the order deliver
  // reaches them.
  std::array<const BatchRecorder*, kMaxRecorders> here{};
  unsigned hereCount = 0;
  bool oneByOneHere = false;
  for (unsigned i = 0; i < batch.lineCount; ++i) {
    const Signal* s = batch.lines[i];
    if (s == nullptr) continue;
    if (s->acting_ != 0) return false;
    if (s->oneByOne_ != 0) oneByOneHere = true;
    for (const Entry& e : s->listeners_) {
      if (e.batch == nullptr) continue;
      if (std::find(here.begin(), here.begin() + hereCount, e.batch) != here.begin() + hereCount) continue;
      if (std::find(seen.begin(), seen.begin() + seenCount, e.batch) != seen.begin() + seenCount) return false;
      if (hereCount == kMaxRecorders) return false;
      here[hereCount++] = e.batch;
    }
  }
  if (oneByOneHere) {
    if (oneByOne) return false;
    oneByOne = true;
  }
  if (seenCount + hereCount > kMaxRecorders) return false;
  for (unsigned k = 0; k < hereCount; ++k) seen[seenCount++] = here[k];
  for (unsigned k = 0; k < hereCount; ++k) {
    Batch to;
    if (!here[k]->route(batch, to)) return false;
    if (to.lineCount != 0 && !visit(to, depth + 1)) return false;
  }
  return true;
}

inline void Signal::deliver(const Batch& batch) {
  bool oneByOne = false;
  for (unsigned i = 0; i < batch.lineCount; ++i) oneByOne = oneByOne || (batch.lines[i] && batch.lines[i]->oneByOne_);
  if (oneByOne) {
    // Each line through its changes; one-by-one listeners hear each as
    // set() would tell them.
    for (std::size_t k = 0; k < batch.count; ++k) {
      const Change& c = batch.changes[k];
      Signal* s = batch.lines[c.line];
      if (s == nullptr) continue;
      s->level_ = c.level;
      if (s->oneByOne_ == 0) continue;
      for (auto& entry : s->listeners_)
        if (entry.batch == nullptr) entry.listener(c.when, c.level);
    }
  } else {
    // Each line at its last level.
    unsigned left = 0;
    std::array<bool, Batch::kMaxLines> done{};
    for (unsigned i = 0; i < batch.lineCount; ++i) left += batch.lines[i] != nullptr;
    for (std::size_t k = batch.count; left != 0 && k-- > 0;) {
      const Change& c = batch.changes[k];
      if (batch.lines[c.line] == nullptr || done[c.line]) continue;
      done[c.line] = true;
      batch.lines[c.line]->level_ = c.level;
      --left;
    }
  }
  std::array<BatchRecorder*, Walk::kMaxRecorders> heard{};
  unsigned heardCount = 0;
  for (unsigned i = 0; i < batch.lineCount; ++i) {
    Signal* s = batch.lines[i];
    if (s == nullptr) continue;
    for (auto& entry : s->listeners_) {
      if (entry.batch == nullptr) continue;
      if (std::find(heard.begin(), heard.begin() + heardCount, entry.batch) != heard.begin() + heardCount) continue;
      heard[heardCount++] = entry.batch;
      entry.batch->take(batch);
    }
  }
}

}  // namespace vandrel::sim
