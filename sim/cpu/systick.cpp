#include "sim/cpu/systick.h"

#include <utility>

namespace vandrel::sim {
namespace {

constexpr std::uint32_t kCtrlBits = NVIC_ST_CTRL_ENABLE | NVIC_ST_CTRL_TICKINT | NVIC_ST_CTRL_CLKSOURCE;
// CALIB: a reference clock exists (NOREF 0) and 10 ms of it is exactly
// 40000 ticks (SKEW 0, TENMS = 40000 - 1).
constexpr std::uint32_t kCalibValue = (SysTick::kAlternateClockHz / 100 - 1) & NVIC_ST_CALIB_TENMS_M;
static_assert(SysTick::kAlternateClockHz % 100 == 0, "10 ms is a whole number of ticks");

// The number of ticks of a clock of `hz` counted from 0 that have come by
// `dt`: the largest n with cyclesToTime(n, hz) <= dt, so that a tick and
// the scheduler event at its time agree.
std::uint64_t ticksBy(SimTime dt, std::uint32_t hz) {
  const unsigned __int128 scaled = (static_cast<unsigned __int128>(dt) + 1) * hz;
  return static_cast<std::uint64_t>((scaled - 1) / kSecond);
}

}  // namespace

SysTick::SysTick(Scheduler& scheduler, std::function<void()> pend, std::uint32_t systemClockHz)
    : scheduler_(scheduler), pend_(std::move(pend)), systemHz_(systemClockHz) {}

SysTick::~SysTick() {
  if (event_) scheduler_.cancel(*event_);
}

bool SysTick::holds(std::uint32_t offset) { return offset >= NVIC_O_ST_CTRL && offset <= NVIC_O_ST_CALIB; }

void SysTick::reset(std::uint32_t systemClockHz) {
  if (event_) scheduler_.cancel(*event_);
  event_.reset();
  systemHz_ = systemClockHz;
  ctrl_ = load_ = anchorValue_ = 0;
  countFlag_ = false;
  baseTime_ = scheduler_.now();
  anchorTick_ = 0;
}

bool SysTick::running() const { return (ctrl_ & NVIC_ST_CTRL_ENABLE) != 0; }

std::uint32_t SysTick::clockHz() const { return (ctrl_ & NVIC_ST_CTRL_CLKSOURCE) != 0 ? systemHz_ : kAlternateClockHz; }

std::uint32_t SysTick::after(std::uint32_t start, std::uint64_t ticks) const {
  if (ticks <= start) return static_cast<std::uint32_t>(start - ticks);
  // At 0 the next tick reloads LOAD; LOAD 0 keeps it at 0.
  if (load_ == 0) return 0;
  return load_ - static_cast<std::uint32_t>((ticks - start - 1) % (std::uint64_t{load_} + 1));
}

std::optional<std::uint64_t> SysTick::ticksToWrap(std::uint32_t start) const {
  if (start != 0) return start;
  if (load_ == 0) return std::nullopt;
  return std::uint64_t{load_} + 1;  // reload, then LOAD steps down to 0
}

SysTick::Count SysTick::countAt(SimTime t) const {
  if (!running()) return {anchorValue_, t};
  const std::uint64_t tick = ticksBy(t - baseTime_, clockHz());
  const std::uint64_t since = tick >= anchorTick_ ? tick - anchorTick_ : 0;
  return {after(anchorValue_, since), baseTime_ + cyclesToTime(tick, clockHz())};
}

template <class Change>
void SysTick::reconfigure(Change change, std::optional<std::uint32_t> newCount) {
  const SimTime now = scheduler_.now();
  const bool wasRunning = running();
  const std::uint32_t oldHz = clockHz();
  const Count count = countAt(now);
  if (event_) scheduler_.cancel(*event_);
  event_.reset();
  change();
  anchorValue_ = newCount.value_or(count.value);
  anchorTick_ = 0;
  // A counter that keeps running on the same clock keeps its phase.
  baseTime_ = wasRunning && running() && clockHz() == oldHz && !newCount ? count.tickTime : now;
  schedule();
}

void SysTick::schedule() {
  if (!running()) return;
  const auto ticks = ticksToWrap(anchorValue_);
  if (!ticks) return;
  const std::uint64_t at = anchorTick_ + *ticks;
  event_ = scheduler_.at(baseTime_ + cyclesToTime(at, clockHz()), [this, at] {
    event_.reset();
    anchorTick_ = at;
    anchorValue_ = 0;
    wrap();
    schedule();
  });
}

void SysTick::wrap() {
  countFlag_ = true;
  if ((ctrl_ & NVIC_ST_CTRL_TICKINT) != 0) pend_();
}

void SysTick::setSystemClockHz(std::uint32_t hz) {
  if (hz == systemHz_) return;
  if ((ctrl_ & NVIC_ST_CTRL_CLKSOURCE) == 0) {
    systemHz_ = hz;
    return;
  }
  reconfigure([&] { systemHz_ = hz; });
}

std::uint32_t SysTick::peek(std::uint32_t offset) const {
  switch (offset) {
    case NVIC_O_ST_CTRL: return ctrl_ | (countFlag_ ? NVIC_ST_CTRL_COUNTFLAG : 0);
    case NVIC_O_ST_LOAD: return load_;
    case NVIC_O_ST_VAL: return countAt(scheduler_.now()).value;
    case NVIC_O_ST_CALIB: return kCalibValue;
    default: return 0;
  }
}

std::uint32_t SysTick::read(std::uint32_t offset) {
  const std::uint32_t value = peek(offset);
  if (offset == NVIC_O_ST_CTRL) countFlag_ = false;  // COUNTFLAG clears when read
  return value;
}

void SysTick::write(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case NVIC_O_ST_CTRL: reconfigure([&] { ctrl_ = value & kCtrlBits; }); break;
    // A new LOAD applies at the next reload; the count goes on.
    case NVIC_O_ST_LOAD: reconfigure([&] { load_ = value & NVIC_ST_COUNT_M; }); break;
    // Any write clears the count and COUNTFLAG, without an exception.
    case NVIC_O_ST_VAL:
      countFlag_ = false;
      reconfigure([] {}, 0);
      break;
    default: break;  // CALIB is read-only
  }
}

}  // namespace vandrel::sim
