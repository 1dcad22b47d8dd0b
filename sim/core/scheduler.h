// Discrete-event scheduler: the one owner of "now" in the simulation.
//
// The CPU side advances time as it executes (advanceTo); every event whose
// time has come runs in time order, with now() equal to the event's own time
// while it runs. Events scheduled for the same time run in the order they were
// scheduled.
//
// Scheduling costs no allocation once the scheduler has held as many events
// at once as it holds now: each event lives in a slot that is reused after it
// runs or is cancelled, and its callback is stored inside the slot when it is
// small enough (a lambda capturing up to six words), on the heap otherwise.
// The pending events form a binary heap ordered by (time, scheduling order);
// every slot knows its place in the heap, so cancel removes the event at once.
//
// A Stream is a source of changes that are worked out only as time reaches
// them, outside the heap (a periodic waveform that only recorders watch): it
// says when its next change is due, taking a place in the scheduling order
// then as an event would, and the scheduler makes each change in that place
// among the events, with now() at its time. nextEventTime() leaves streams
// out: the core runs across their changes without stopping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "sim/core/time.h"

namespace vandrel::sim {

class Scheduler {
 public:
  // The slot's index in the low half, the slot's generation in the high half:
  // an id outlives its event without ever naming the slot's next event.
  using EventId = std::uint64_t;

  Scheduler() = default;
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  SimTime now() const { return now_; }

  // Schedules cb (any callable taking no arguments) at `when`; a time in the
  // past is taken as now.
  template <class F>
  EventId at(SimTime when, F&& cb) {
    return schedule(when, std::forward<F>(cb), kCore);
  }
  template <class F>
  EventId after(SimTime delay, F&& cb) {
    return at(now_ + delay, std::forward<F>(cb));
  }
  // The same for an event that the core need not stop for: one whose effect
  // the core cannot see until a later event or its own next peripheral
  // access (a line's edge that only a receiver's sampling and recorders
  // take in). It runs in its place among all events, with now() at its
  // time, but nextEventTime() leaves it out, so the core runs across it.
  // A quiet event must not schedule one the core stops for: the core may
  // be past that time already (std::logic_error).
  template <class F>
  EventId quietlyAt(SimTime when, F&& cb) {
    return schedule(when, std::forward<F>(cb), kQuiet);
  }
  // An event the core stops for, armed ahead of its turn: it holds its time
  // now, and settle(id) gives it, later, the place among the events due then
  // that an event scheduled at that moment takes (so that a quiet event can
  // confirm what a loud one armed). It must be settled before its time.
  template <class F>
  EventId atUnsettled(SimTime when, F&& cb) {
    if (quietRunning_) throw std::logic_error("a quiet event armed an event the core stops for");
    const std::uint32_t index = acquire();
    slotAt(index).task.emplace(std::forward<F>(cb));
    push(index, when < now_ ? now_ : when, kUnsettled, kCore);
    return idOf(index);
  }
  void settle(EventId id);
  // Whether a quiet event or a stream's change is running now.
  bool runningQuietly() const { return quietRunning_; }
  // Whether an event or a stream's change is running now (not the core, an
  // access of its, or the host between runs).
  bool runningEvent() const { return eventRunning_; }

  class Stream {
   public:
    virtual ~Stream() = default;
    // Makes the change that was due (now() is its time); the stream says
    // again when its next one is due, if it has one.
    virtual void step() = 0;

    // Whether a change is due (not while it steps), when, and its place
    // among what is due then: for a snapshot, which arms it again as an
    // event in that place.
    bool due() const { return listed_ && when_ != kNever; }
    SimTime dueAt() const { return when_; }
    std::uint64_t order() const { return order_; }

   private:
    friend class Scheduler;
    bool listed_ = false;  // in the scheduler's list (due, or stepping)
    SimTime when_ = 0;     // kNever while not due
    std::uint64_t order_ = 0;
  };
  // The stream's next change is at `when` (a time in the past is taken as
  // now), in the place of an event scheduled at this moment; in place of
  // whatever the stream had due.
  void streamDue(Stream& stream, SimTime when);
  // The stream has nothing due; doing this for an idle stream does nothing.
  void streamIdle(Stream& stream);
  // From a stream's step: whether it may go on to a change at `when` in the
  // same step (nothing else is due before it, nor at its time, within the
  // span being run); if so, now() is `when` and the change takes its place
  // in the order as if it had been due.
  bool streamGoesOnTo(SimTime when) {
    if (when >= streamHorizon_) return false;
    if (when > now_) now_ = when;
    ++nextOrder_;
    return true;
  }

  // Cancelling an event that already ran, is running or was cancelled does
  // nothing.
  void cancel(EventId id);
  // Whether the event is still waiting for its time (not run, not running,
  // not cancelled).
  bool pending(EventId id) const;

  // The next event the core stops for.
  std::optional<SimTime> nextEventTime() const {
    if (heaps_[kCore].empty()) return std::nullopt;
    return heaps_[kCore].front().when;
  }

  // Runs, in order, every event due at or before t (including events that
  // those events schedule within the span), then sets now to t.
  void advanceTo(SimTime t);

  std::size_t pending() const { return heaps_[kCore].size() + heaps_[kQuiet].size(); }

  // For snapshots. The place of a pending event among those due at its time
  // (its scheduling order); 0 if it is not pending.
  std::uint64_t orderOf(EventId id) const;
  // Schedules cb at `when` in the place `order` that a saved event had; the
  // scheduler's own order (state) must have been loaded first.
  template <class F>
  EventId restoreAt(SimTime when, std::uint64_t order, F&& cb) {
    const std::uint32_t index = acquire();
    slotAt(index).task.emplace(std::forward<F>(cb));
    push(index, when < now_ ? now_ : when, order, kCore);
    return idOf(index);
  }
  // The time and the next scheduling order; a load drops every event still
  // pending and every stream's due change (each owner arms its own again).
  template <class Io>
  void state(Io& io) {
    io.field("now", now_);
    io.field("nextOrder", nextOrder_);
    if (io.loading()) {
      dropAll();
      for (Stream* stream : streams_) stream->listed_ = false;
      streams_.clear();
      firstStream_ = kNever;
    }
  }

 private:
  // A callable that runs once, stored in place when it fits.
  class Task {
   public:
    static constexpr std::size_t kInlineBytes = 6 * sizeof(void*);

    Task() = default;
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { reset(); }

    template <class F>
    void emplace(F&& f) {
      using Fn = std::decay_t<F>;
      if constexpr (sizeof(Fn) <= kInlineBytes && alignof(Fn) <= alignof(std::max_align_t)) {
        ::new (static_cast<void*>(storage_)) Fn(std::forward<F>(f));
        call_ = [](void* p) { (*static_cast<Fn*>(p))(); };
        destroy_ = [](void* p) { static_cast<Fn*>(p)->~Fn(); };
      } else {
        Fn* boxed = new Fn(std::forward<F>(f));
        ::new (static_cast<void*>(storage_)) Fn*(boxed);
        call_ = [](void* p) { (**static_cast<Fn**>(p))(); };
        destroy_ = [](void* p) { delete *static_cast<Fn**>(p); };
      }
    }
    void operator()() { call_(storage_); }
    void reset() {
      if (destroy_ == nullptr) return;
      std::exchange(destroy_, nullptr)(storage_);
      call_ = nullptr;
    }

   private:
    alignas(std::max_align_t) unsigned char storage_[kInlineBytes];
    void (*call_)(void*) = nullptr;
    void (*destroy_)(void*) = nullptr;
  };

  static constexpr std::uint32_t kNotQueued = UINT32_MAX;
  // The two heaps: events the core stops for, and quiet ones.
  static constexpr unsigned kCore = 0, kQuiet = 1;

  struct Slot {
    Task task;
    std::uint32_t generation = 1;
    std::uint32_t heapIndex = kNotQueued;  // kNotQueued while free or running
    unsigned heap = kCore;
  };
  struct Entry {
    SimTime when;
    std::uint64_t order;  // scheduling order, unique
    std::uint32_t slot;
    bool before(const Entry& other) const {
      return when != other.when ? when < other.when : order < other.order;
    }
  };

  static constexpr unsigned kChunkBits = 6;  // slots come in chunks of 64
  Slot& slotAt(std::uint32_t index) const {
    return chunks_[index >> kChunkBits][index & ((1u << kChunkBits) - 1)];
  }
  EventId idOf(std::uint32_t index) const {
    return (EventId{slotAt(index).generation} << 32) | index;
  }
  // The order of an event not settled yet: after every other due then.
  static constexpr std::uint64_t kUnsettled = ~std::uint64_t{0};

  template <class F>
  EventId schedule(SimTime when, F&& cb, unsigned heap) {
    if (heap == kCore && quietRunning_) throw std::logic_error("a quiet event scheduled one the core stops for");
    const std::uint32_t index = acquire();
    Slot& slot = slotAt(index);
    try {
      slot.task.emplace(std::forward<F>(cb));
    } catch (...) {
      release(index);
      throw;
    }
    push(index, when < now_ ? now_ : when, nextOrder_++, heap);
    return idOf(index);
  }
  std::uint32_t acquire();
  // Drops the slot's callback and makes the slot free for the next event.
  void release(std::uint32_t index);
  void push(std::uint32_t index, SimTime when, std::uint64_t order, unsigned heap);
  void dropAll();
  // Takes the entry at index i of the heap out of it.
  void removeAt(unsigned heap, std::uint32_t i);
  void place(unsigned heap, std::uint32_t i, const Entry& e) {
    heaps_[heap][i] = e;
    Slot& slot = slotAt(e.slot);
    slot.heapIndex = i;
    slot.heap = heap;
  }
  void siftUp(unsigned heap, std::uint32_t i, Entry e);
  void siftDown(unsigned heap, std::uint32_t i, Entry e);
  // The heap whose first event comes first, if either holds one.
  const Entry* first(unsigned& heap) const;

  static constexpr SimTime kNever = ~SimTime{0};
  // The stream due first, if it is due by t and before every event due by t,
  // taken as not due.
  Stream* streamBefore(SimTime t);
  void retimeStreams();

  SimTime now_ = 0;
  std::uint64_t nextOrder_ = 0;
  bool quietRunning_ = false;
  bool eventRunning_ = false;
  std::vector<Entry> heaps_[2];
  // Slots never move once made (a running callback may schedule more
  // events): the table grows by whole chunks.
  std::vector<std::unique_ptr<Slot[]>> chunks_;
  std::uint32_t slotCount_ = 0;
  std::vector<std::uint32_t> free_;
  // A few at most: the earliest is found by a scan, when one is due.
  std::vector<Stream*> streams_;
  SimTime firstStream_ = kNever;  // the earliest stream's time
  // While a stream steps: the first time of anything else due, or past the
  // span being run.
  SimTime streamHorizon_ = 0;
};

}  // namespace vandrel::sim
