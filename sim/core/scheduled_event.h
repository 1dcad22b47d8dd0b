// A model's own scheduled event: at most one pending at a time, cancelled
// when the handle is re-armed, cancelled or destroyed (QEMU's timer_mod and
// timer_del on a QEMUTimer the device owns).
//
// The handle holds only the scheduler's id: the event is pending while the
// scheduler still holds it, so a callback that runs sees its own handle as
// idle and may arm it again. A model keeps one handle per kind of event it
// schedules (a frame's end, the next edge on a line) instead of an
// optional<EventId> that it must clear, and cancel, by hand.
#pragma once

#include <optional>
#include <utility>

#include "sim/core/scheduler.h"
#include "sim/core/time.h"

namespace vandrel::sim {

class ScheduledEvent {
 public:
  explicit ScheduledEvent(Scheduler& scheduler) : scheduler_(&scheduler) {}
  ~ScheduledEvent() { cancel(); }
  ScheduledEvent(const ScheduledEvent&) = delete;
  ScheduledEvent& operator=(const ScheduledEvent&) = delete;

  // Runs cb (any callable taking no arguments) at `when` (a time in the past
  // is now), in place of whatever the handle held.
  template <class F>
  void at(SimTime when, F&& cb) {
    cancel();
    when_ = when < scheduler_->now() ? scheduler_->now() : when;
    id_ = scheduler_->at(when_, std::forward<F>(cb));
  }
  template <class F>
  void after(SimTime delay, F&& cb) {
    at(scheduler_->now() + delay, std::forward<F>(cb));
  }
  // The same as an event the core need not stop for (Scheduler::quietlyAt).
  template <class F>
  void quietlyAt(SimTime when, F&& cb) {
    cancel();
    when_ = when < scheduler_->now() ? scheduler_->now() : when;
    id_ = scheduler_->quietlyAt(when_, std::forward<F>(cb));
  }
  // Armed ahead of its turn, settled later (Scheduler::atUnsettled).
  template <class F>
  void atUnsettled(SimTime when, F&& cb) {
    cancel();
    when_ = when < scheduler_->now() ? scheduler_->now() : when;
    id_ = scheduler_->atUnsettled(when_, std::forward<F>(cb));
  }
  void settle() {
    if (id_) scheduler_->settle(*id_);
  }
  // Quietly or not.
  template <class F>
  void at(SimTime when, bool quiet, F&& cb) {
    if (quiet) {
      quietlyAt(when, std::forward<F>(cb));
    } else {
      at(when, std::forward<F>(cb));
    }
  }

  // Idle afterwards; cancelling an idle handle does nothing.
  void cancel() {
    if (id_) scheduler_->cancel(*std::exchange(id_, std::nullopt));
  }

  bool pending() const { return id_ && scheduler_->pending(*id_); }

  // For snapshots: whether it is pending, when, and its place among the
  // events due then; restore() arms a saved event again in that place.
  struct Saved {
    bool pending = false;
    SimTime when = 0;
    std::uint64_t order = 0;
  };
  Saved saved() const {
    if (!pending()) return {};
    return {true, when_, scheduler_->orderOf(*id_)};
  }
  // A restored event is one the core stops for, which is always right.
  template <class F>
  void restore(const Saved& s, F&& cb) {
    cancel();
    if (!s.pending) return;
    when_ = s.when;
    id_ = scheduler_->restoreAt(s.when, s.order, std::forward<F>(cb));
  }
  // The time the pending event runs at.
  std::optional<SimTime> when() const { return pending() ? std::optional<SimTime>(when_) : std::nullopt; }

 private:
  Scheduler* scheduler_;
  std::optional<Scheduler::EventId> id_;
  SimTime when_ = 0;
};

}  // namespace vandrel::sim
