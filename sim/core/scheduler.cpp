#include "sim/core/scheduler.h"

#include <algorithm>

namespace vandrel::sim {

std::uint32_t Scheduler::acquire() {
  if (!free_.empty()) {
    const std::uint32_t index = free_.back();
    free_.pop_back();
    return index;
  }
  if ((slotCount_ >> kChunkBits) == chunks_.size())
    chunks_.push_back(std::make_unique<Slot[]>(std::size_t{1} << kChunkBits));
  return slotCount_++;
}

void Scheduler::release(std::uint32_t index) {
  Slot& slot = slotAt(index);
  slot.task.reset();
  ++slot.generation;  // every id of the slot's past events goes stale
  slot.heapIndex = kNotQueued;
  free_.push_back(index);
}

void Scheduler::push(std::uint32_t index, SimTime when) { push(index, when, nextOrder_++); }

void Scheduler::push(std::uint32_t index, SimTime when, std::uint64_t order) {
  heap_.emplace_back();
  siftUp(static_cast<std::uint32_t>(heap_.size() - 1), Entry{when, order, index});
}

std::uint64_t Scheduler::orderOf(EventId id) const {
  if (!pending(id)) return 0;
  return heap_[slotAt(static_cast<std::uint32_t>(id)).heapIndex].order;
}

void Scheduler::dropAll() {
  while (!heap_.empty()) {
    const std::uint32_t slot = heap_.back().slot;
    removeAt(static_cast<std::uint32_t>(heap_.size() - 1));
    release(slot);
  }
}

void Scheduler::siftUp(std::uint32_t i, Entry e) {
  while (i > 0) {
    const std::uint32_t parent = (i - 1) / 2;
    if (!e.before(heap_[parent])) break;
    place(i, heap_[parent]);
    i = parent;
  }
  place(i, e);
}

void Scheduler::siftDown(std::uint32_t i, Entry e) {
  const auto n = static_cast<std::uint32_t>(heap_.size());
  for (;;) {
    std::uint32_t child = 2 * i + 1;
    if (child >= n) break;
    if (child + 1 < n && heap_[child + 1].before(heap_[child])) ++child;
    if (!heap_[child].before(e)) break;
    place(i, heap_[child]);
    i = child;
  }
  place(i, e);
}

void Scheduler::removeAt(std::uint32_t i) {
  slotAt(heap_[i].slot).heapIndex = kNotQueued;
  const Entry last = heap_.back();
  heap_.pop_back();
  if (i == heap_.size()) return;  // it was the last one
  // The last entry fills the hole and moves whichever way it belongs.
  if (i > 0 && last.before(heap_[(i - 1) / 2])) {
    siftUp(i, last);
  } else {
    siftDown(i, last);
  }
}

bool Scheduler::pending(EventId id) const {
  const auto index = static_cast<std::uint32_t>(id);
  if (index >= slotCount_) return false;
  const Slot& slot = slotAt(index);
  return slot.generation == static_cast<std::uint32_t>(id >> 32) && slot.heapIndex != kNotQueued;
}

void Scheduler::cancel(EventId id) {
  if (!pending(id)) return;
  const auto index = static_cast<std::uint32_t>(id);
  removeAt(slotAt(index).heapIndex);
  release(index);
}

void Scheduler::streamDue(Stream& stream, SimTime when) {
  stream.when_ = when < now_ ? now_ : when;
  stream.order_ = nextOrder_++;
  if (!stream.listed_) {
    stream.listed_ = true;
    streams_.push_back(&stream);
  }
  if (stream.when_ < firstStream_) {
    firstStream_ = stream.when_;
  } else {
    retimeStreams();
  }
}

void Scheduler::streamIdle(Stream& stream) {
  if (!stream.listed_) return;
  stream.listed_ = false;
  streams_.erase(std::find(streams_.begin(), streams_.end(), &stream));
  retimeStreams();
}

void Scheduler::retimeStreams() {
  firstStream_ = kNever;
  for (const Stream* s : streams_) firstStream_ = std::min(firstStream_, s->when_);
}

Scheduler::Stream* Scheduler::streamBefore(SimTime t) {
  if (firstStream_ > t || firstStream_ == kNever) return nullptr;
  Stream* first = nullptr;
  for (Stream* s : streams_) {
    if (first == nullptr || s->when_ < first->when_ || (s->when_ == first->when_ && s->order_ < first->order_)) first = s;
  }
  // An event due at the same time and scheduled earlier comes first.
  if (!heap_.empty()) {
    const Entry& e = heap_.front();
    if (e.when < first->when_ || (e.when == first->when_ && e.order < first->order_)) return nullptr;
  }
  if (first->when_ > now_) now_ = first->when_;
  // Not due until it says what comes next.
  first->when_ = kNever;
  if (streams_.size() == 1) {
    firstStream_ = kNever;
  } else {
    retimeStreams();
  }
  return first;
}

void Scheduler::advanceTo(SimTime t) {
  for (;;) {
    if (Stream* stream = streamBefore(t)) {
      stream->step();
      continue;
    }
    if (heap_.empty() || heap_.front().when > t) break;
    const Entry due = heap_.front();
    removeAt(0);
    if (due.when > now_) now_ = due.when;
    // The slot stays taken while its callback runs, so that the events the
    // callback schedules cannot reuse it, and is freed however it ends.
    struct Release {
      Scheduler& s;
      std::uint32_t index;
      ~Release() { s.release(index); }
    } done{*this, due.slot};
    slotAt(due.slot).task();
  }
  if (t > now_) now_ = t;
}

}  // namespace vandrel::sim
