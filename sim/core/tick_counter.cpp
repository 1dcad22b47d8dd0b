/*
 * Works out a counter's value from elapsed time. An origin time and an anchor (a tick and the
 * count at it) fix its whole course: countAt() turns a time into ticks since the anchor and
 * after() turns those into a value, while ticksTo() answers the reverse question for schedule()
 * and nextTimeOf(). start(), stop() and the setters go through reconfigure(), which reads the
 * count under the old settings, applies the change, moves the anchor and schedules the next wrap.
 */
#include "sim/core/tick_counter.h"

#include <utility>

namespace vandrel::sim {
namespace {

// The clock periods of `hz` counted from 0 that have come by `dt`: the
// largest n with cyclesToTime(n, hz) <= dt.
std::uint64_t cyclesBy(SimTime dt, std::uint32_t hz) {
  // cyclesToTime() rounds down, so period n has come by dt when n * kSecond < (dt + 1) * hz. At 3
  // Hz, period 1 falls at 333333333333 ps; for that dt this gives 1000000000001 / 10^12 = 1, where
  // timeToCycles() gives 0. hz must not be 0; callers check ticking() first.
  const unsigned __int128 scaled = (static_cast<unsigned __int128>(dt) + 1) * hz;
  return static_cast<std::uint64_t>((scaled - 1) / kSecond);
}

}  // namespace

TickCounter::TickCounter(Scheduler& scheduler, std::function<void()> onWrap, std::uint32_t max)
    : scheduler_(scheduler), onWrap_(std::move(onWrap)), max_(max), wrap_(scheduler) {}

void TickCounter::reset() {
  wrap_.cancel();
  running_ = false;
  reload_ = anchorValue_ = 0;
  direction_ = Direction::Down;
  origin_ = scheduler_.now();
  anchorTick_ = 0;
}

SimTime TickCounter::timeOfTick(std::uint64_t tick) const { return origin_ + cyclesToTime(tick * divisor_, hz_); }

std::uint32_t TickCounter::after(std::uint32_t start, std::uint64_t ticks) const {
  if (direction_ == Direction::Down) {
    if (ticks <= start) return static_cast<std::uint32_t>(start - ticks);
    if (reload_ == 0) return 0;
    // Down from 2 with a reload of 5: tick 2 gives 0, tick 3 gives 5 - (3 - 2 - 1) % 6 = 5, and
    // tick 8 gives 0 again.
    return reload_ - static_cast<std::uint32_t>((ticks - start - 1) % (std::uint64_t{reload_} + 1));
  }
  if (start > reload_) {  // up past the reload: on to max, then 0
    const std::uint64_t toMax = max_ - start;
    if (ticks <= toMax) return static_cast<std::uint32_t>(start + ticks);
    ticks -= toMax + 1;
    start = 0;
  }
  if (ticks <= reload_ - start) return static_cast<std::uint32_t>(start + ticks);
  if (reload_ == 0) return 0;
  return static_cast<std::uint32_t>((ticks - (reload_ - start) - 1) % (std::uint64_t{reload_} + 1));
}

std::optional<std::uint64_t> TickCounter::ticksTo(std::uint32_t start, std::uint32_t value) const {
  if (value > max_) return std::nullopt;
  if (direction_ == Direction::Down) {
    if (value < start) return start - value;
    // Through 0 and the reload, then down to the value.
    if (reload_ == 0 || value > reload_) return std::nullopt;
    // A value equal to start takes a full lap: from 3 back to 3 with a reload of 5 is 3 + 1 + 2 =
    // 6 ticks.
    return std::uint64_t{start} + 1 + (reload_ - value);
  }
  std::uint64_t ticks = 0;
  if (start > reload_) {
    if (value > start) return value - start;
    ticks = std::uint64_t{max_} - start + 1;  // to 0
    if (value == 0) return ticks;
    start = 0;
  }
  if (value > start && value <= reload_) return ticks + (value - start);
  if (reload_ == 0 || value > reload_) return std::nullopt;
  return ticks + (reload_ - start) + 1 + value;  // to the reload, to 0, up to the value
}

TickCounter::Count TickCounter::countAt(SimTime t) const {
  if (!ticking()) return {anchorValue_, t};
  const std::uint64_t tick = cyclesBy(t - origin_, hz_) / divisor_;
  const std::uint64_t since = tick >= anchorTick_ ? tick - anchorTick_ : 0;
  return {after(anchorValue_, since), timeOfTick(tick)};
}

std::uint32_t TickCounter::count() const { return countAt(scheduler_.now()).value; }

std::optional<SimTime> TickCounter::nextTimeOf(std::uint32_t value) const {
  if (!ticking()) return std::nullopt;
  const SimTime now = scheduler_.now();
  const std::uint64_t tick = cyclesBy(now - origin_, hz_) / divisor_;
  const std::uint64_t since = tick >= anchorTick_ ? tick - anchorTick_ : 0;
  const auto ticks = ticksTo(after(anchorValue_, since), value);
  if (!ticks) return std::nullopt;
  return timeOfTick(anchorTick_ + since + *ticks);
}

template <class Change>
void TickCounter::reconfigure(Change change, std::optional<std::uint32_t> newCount) {
  const SimTime now = scheduler_.now();
  const bool wasTicking = ticking();
  const std::uint32_t oldHz = hz_;
  const std::uint32_t oldDivisor = divisor_;
  const Count count = countAt(now);
  wrap_.cancel();
  change();
  anchorValue_ = newCount.value_or(count.value);
  anchorTick_ = 0;
  // A counter that runs on at the same tick rate keeps its phase.
  const bool samePhase = wasTicking && ticking() && hz_ == oldHz && divisor_ == oldDivisor && !newCount;
  // With 1 ms ticks and a change at 2.5 ms, a kept phase takes the tick at 2 ms as its origin and
  // ticks next at 3 ms; a restarted one ticks at 3.5 ms.
  origin_ = samePhase ? count.tickTime : now;
  schedule();
}

void TickCounter::schedule() {
  if (!ticking()) return;
  const auto ticks = ticksTo(anchorValue_, wrapValue());
  if (!ticks) return;
  wrapTick_ = anchorTick_ + *ticks;
  wrap_.at(timeOfTick(wrapTick_), [this, at = wrapTick_] { wrapAt(at); });
}

// The anchor moves before the callback runs, so count() inside it reads the wrap value and a
// setter called there carries on from it.
void TickCounter::wrapAt(std::uint64_t tick) {
  anchorTick_ = tick;
  anchorValue_ = wrapValue();
  onWrap_();
  // The callback may have re-timed the counter itself.
  if (!wrap_.pending()) schedule();
}

void TickCounter::state(StateIo& io) {
  io.field("running", running_);
  io.field("hz", hz_);
  io.field("divisor", divisor_);
  io.field("reload", reload_);
  io.field("direction", direction_);
  io.field("origin", origin_);
  io.field("anchorTick", anchorTick_);
  io.field("anchorValue", anchorValue_);
  io.field("wrapTick", wrapTick_);
  // Must come after wrapTick_ is loaded: the callback captures that tick, and wrapAt() makes it
  // the new anchor.
  io.event("wrap", wrap_, [this, at = wrapTick_] { wrapAt(at); });
}

void TickCounter::start() {
  reconfigure([&] { running_ = true; });
}

void TickCounter::stop() {
  reconfigure([&] { running_ = false; });
}

void TickCounter::setClock(std::uint32_t hz, std::uint32_t divisor) {
  reconfigure([&] {
    hz_ = hz;
    divisor_ = divisor == 0 ? 1 : divisor;
  });
}

void TickCounter::setReload(std::uint32_t reload) {
  reconfigure([&] { reload_ = reload > max_ ? max_ : reload; });
}

void TickCounter::setDirection(Direction direction) {
  reconfigure([&] { direction_ = direction; });
}

// Passing a count, even the present one, makes reconfigure() restart the phase.
void TickCounter::setCount(std::uint32_t value) { reconfigure([] {}, value > max_ ? max_ : value); }

}  // namespace vandrel::sim
