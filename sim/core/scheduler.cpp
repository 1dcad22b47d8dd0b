/*
 * Keeps pending events in two binary heaps that share one order counter, and runs them merged with
 * the streams as time advances. An event's callback sits in a slot, while its heap holds only the
 * time, the order and the slot's index; each move of an entry writes its new position back to the
 * slot, which is how an id leads to its entry. advanceTo is the loop that drives it all: each
 * round runs either the stream streamBefore picks or the earlier of the two heap tops, then looks
 * again, since a callback may have changed what comes next.
 */
#include "sim/core/scheduler.h"

#include <algorithm>

namespace vandrel::sim {

std::uint32_t Scheduler::acquire() {
  if (!free_.empty()) {
    const std::uint32_t index = free_.back();
    free_.pop_back();
    return index;
  }
  // A new chunk is due when the count reaches a multiple of 64: with 64 slots in one chunk, 64 >>
  // 6 is 1, so a second chunk is added and index 64 is its first slot.
  if ((slotCount_ >> kChunkBits) == chunks_.size())
    chunks_.push_back(std::make_unique<Slot[]>(std::size_t{1} << kChunkBits));
  return slotCount_++;
}

// The slot's entry must be out of its heap already, since nothing here removes it.
void Scheduler::release(std::uint32_t index) {
  Slot& slot = slotAt(index);
  slot.task.reset();
  ++slot.generation;  // every id of the slot's past events goes stale
  slot.heapIndex = kNotQueued;
  free_.push_back(index);
}

void Scheduler::push(std::uint32_t index, SimTime when, std::uint64_t order, unsigned heap) {
  heaps_[heap].emplace_back();
  siftUp(heap, static_cast<std::uint32_t>(heaps_[heap].size() - 1), Entry{when, order, index});
}

std::uint64_t Scheduler::orderOf(EventId id) const {
  if (!pending(id)) return 0;
  const Slot& slot = slotAt(static_cast<std::uint32_t>(id));
  return heaps_[slot.heap][slot.heapIndex].order;
}

// Taking entries from the back means removeAt has no hole to fill.
void Scheduler::dropAll() {
  for (unsigned heap : {kCore, kQuiet}) {
    while (!heaps_[heap].empty()) {
      const std::uint32_t slot = heaps_[heap].back().slot;
      removeAt(heap, static_cast<std::uint32_t>(heaps_[heap].size() - 1));
      release(slot);
    }
  }
}

void Scheduler::siftUp(unsigned heap, std::uint32_t i, Entry e) {
  std::vector<Entry>& h = heaps_[heap];
  while (i > 0) {
    const std::uint32_t parent = (i - 1) / 2;
    if (!e.before(h[parent])) break;
    place(heap, i, h[parent]);
    i = parent;
  }
  place(heap, i, e);
}

void Scheduler::siftDown(unsigned heap, std::uint32_t i, Entry e) {
  std::vector<Entry>& h = heaps_[heap];
  const auto n = static_cast<std::uint32_t>(h.size());
  for (;;) {
    std::uint32_t child = 2 * i + 1;
    if (child >= n) break;
    if (child + 1 < n && h[child + 1].before(h[child])) ++child;
    if (!h[child].before(e)) break;
    place(heap, i, h[child]);
    i = child;
  }
  place(heap, i, e);
}

void Scheduler::removeAt(unsigned heap, std::uint32_t i) {
  std::vector<Entry>& h = heaps_[heap];
  slotAt(h[i].slot).heapIndex = kNotQueued;
  const Entry last = h.back();
  h.pop_back();
  if (i == h.size()) return;  // it was the last one
  // The last entry fills the hole and moves whichever way it belongs.
  if (i > 0 && last.before(h[(i - 1) / 2])) {
    // The last entry can come from another branch and precede the hole's parent: in 1, 10, 2, 11,
    // 12, 3, removing 11 puts 3 below 10, so it must rise.
    siftUp(heap, i, last);
  } else {
    siftDown(heap, i, last);
  }
}

const Scheduler::Entry* Scheduler::first(unsigned& heap) const {
  const std::vector<Entry>& core = heaps_[kCore];
  const std::vector<Entry>& quiet = heaps_[kQuiet];
  if (quiet.empty() && core.empty()) return nullptr;
  heap = core.empty() || (!quiet.empty() && quiet.front().before(core.front())) ? kQuiet : kCore;
  return &heaps_[heap].front();
}

bool Scheduler::pending(EventId id) const {
  const auto index = static_cast<std::uint32_t>(id);
  if (index >= slotCount_) return false;
  const Slot& slot = slotAt(index);
  // A running event still matches its generation; only its heapIndex tells that it is no longer
  // waiting.
  return slot.generation == static_cast<std::uint32_t>(id >> 32) && slot.heapIndex != kNotQueued;
}

void Scheduler::settle(EventId id) {
  if (!pending(id)) return;
  const Slot& slot = slotAt(static_cast<std::uint32_t>(id));
  const unsigned heap = slot.heap;
  // Copied first, because removeAt overwrites or pops this entry. The slot keeps its task and
  // generation, so the id stays valid.
  Entry e = heaps_[heap][slot.heapIndex];
  removeAt(heap, slot.heapIndex);
  e.order = nextOrder_++;
  heaps_[heap].emplace_back();
  siftUp(heap, static_cast<std::uint32_t>(heaps_[heap].size() - 1), e);
}

void Scheduler::cancel(EventId id) {
  // This also spares a running event, whose slot advanceTo releases when the callback ends.
  if (!pending(id)) return;
  const auto index = static_cast<std::uint32_t>(id);
  const Slot& slot = slotAt(index);
  removeAt(slot.heap, slot.heapIndex);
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
    // This stream may have been the earliest itself: with streams at 10 and 20, moving the first
    // to 30 makes 20 the earliest.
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
  // The second test matters when t is kNever, which the first would let through.
  if (firstStream_ > t || firstStream_ == kNever) return nullptr;
  Stream* first = nullptr;
  for (Stream* s : streams_) {
    if (first == nullptr || s->when_ < first->when_ || (s->when_ == first->when_ && s->order_ < first->order_)) first = s;
  }
  // An event due at the same time and scheduled earlier comes first.
  unsigned heap = kCore;
  if (const Entry* e = this->first(heap)) {
    if (e->when < first->when_ || (e->when == first->when_ && e->order < first->order_)) return nullptr;
  }
  if (first->when_ > now_) now_ = first->when_;
  // Not due until it says what comes next.
  first->when_ = kNever;
  if (streams_.size() == 1) {
    firstStream_ = kNever;
  } else {
    retimeStreams();
  }
  // It may run on up to the next thing due, or past t.
  streamHorizon_ = t == kNever ? kNever : t + 1;
  // With t at 100 and an event at 80, the horizon is 80: the stream may go on to 79, but a change
  // at 80 returns to the loop, which compares orders.
  if (const Entry* e = this->first(heap)) streamHorizon_ = std::min(streamHorizon_, e->when);
  streamHorizon_ = std::min(streamHorizon_, firstStream_);
  return first;
}

void Scheduler::advanceTo(SimTime t) {
  for (;;) {
    if (Stream* stream = streamBefore(t)) {
      const bool was = std::exchange(quietRunning_, true);  // a stream's change is quiet
      const bool wasEvent = std::exchange(eventRunning_, true);
      try {
        stream->step();
      } catch (...) {
        quietRunning_ = was;
        eventRunning_ = wasEvent;
        throw;
      }
      quietRunning_ = was;
      eventRunning_ = wasEvent;
      // A zero horizon makes streamGoesOnTo refuse outside a step.
      streamHorizon_ = 0;
      continue;
    }
    unsigned heap = kCore;
    const Entry* next = first(heap);
    if (next == nullptr || next->when > t) break;
    // A copy, since removing the entry changes what next points to.
    const Entry due = *next;
    removeAt(heap, 0);
    if (due.when > now_) now_ = due.when;
    // The slot stays taken while its callback runs, so that the events the
    // callback schedules cannot reuse it, and is freed however it ends.
    struct Release {
      Scheduler& s;
      std::uint32_t index;
      // Declared before the flags, so it is destroyed after them: the flags are back before the
      // callback's captures are destroyed.
      ~Release() { s.release(index); }
    } done{*this, due.slot};
    struct Flag {
      bool& flag;
      bool was;
      ~Flag() { flag = was; }
    } quiet{quietRunning_, std::exchange(quietRunning_, heap == kQuiet)},
        event{eventRunning_, std::exchange(eventRunning_, true)};
    slotAt(due.slot).task();
  }
  if (t > now_) now_ = t;
}

}  // namespace vandrel::sim
