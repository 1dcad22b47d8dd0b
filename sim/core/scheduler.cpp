#include "sim/core/scheduler.h"

namespace vandrel::sim {

Scheduler::EventId Scheduler::at(SimTime when, Callback cb) {
  if (when < now_) when = now_;
  const EventId id = nextId_++;
  events_.emplace(Key{when, id}, std::move(cb));
  whenById_.emplace(id, when);
  return id;
}

void Scheduler::cancel(EventId id) {
  auto it = whenById_.find(id);
  if (it == whenById_.end()) return;
  events_.erase(Key{it->second, id});
  whenById_.erase(it);
}

std::optional<SimTime> Scheduler::nextEventTime() const {
  if (events_.empty()) return std::nullopt;
  return events_.begin()->first.first;
}

void Scheduler::advanceTo(SimTime t) {
  while (!events_.empty() && events_.begin()->first.first <= t) {
    auto node = events_.extract(events_.begin());
    whenById_.erase(node.key().second);
    if (node.key().first > now_) now_ = node.key().first;
    node.mapped()();
  }
  if (t > now_) now_ = t;
}

}  // namespace vandrel::sim
