#include "sim/models/pwm_generator.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "driverlib/hw/hw_pwm.h"
#include "sim/core/field.h"

namespace vandrel::sim {

namespace {

// The counter events, in the order that decides which one acts when several
// fall on the same tick: the first with an action other than "none" wins.
enum class GenEvent : unsigned { kZero, kLoad, kCmpAUp, kCmpADown, kCmpBUp, kCmpBDown };
constexpr std::array<GenEvent, 6> kByPriority{GenEvent::kZero,   GenEvent::kLoad,
                                              GenEvent::kCmpAUp, GenEvent::kCmpADown,
                                              GenEvent::kCmpBUp, GenEvent::kCmpBDown};
// Each event's action field in GENA and GENB.
constexpr std::array<Field, 6> kActionField{Field::of(PWM_X_GEN_ACTZERO_M),  Field::of(PWM_X_GEN_ACTLOAD_M),
                                            Field::of(PWM_X_GEN_ACTCMPAU_M), Field::of(PWM_X_GEN_ACTCMPAD_M),
                                            Field::of(PWM_X_GEN_ACTCMPBU_M), Field::of(PWM_X_GEN_ACTCMPBD_M)};

constexpr unsigned bit(GenEvent e) { return 1u << static_cast<unsigned>(e); }

std::uint32_t actionFor(std::uint32_t gen, GenEvent e) { return kActionField[static_cast<unsigned>(e)].get(gen); }

bool hasAction(unsigned events, std::uint32_t gen) {
  for (GenEvent e : kByPriority) {
    if ((events & bit(e)) && actionFor(gen, e) != PWM_X_GEN_ACT_NONE) return true;
  }
  return false;
}

bool apply(bool level, unsigned events, std::uint32_t gen) {
  for (GenEvent e : kByPriority) {
    if (!(events & bit(e))) continue;
    switch (actionFor(gen, e)) {
      case PWM_X_GEN_ACT_NONE:
        continue;
      case PWM_X_GEN_ACT_INV:
        return !level;
      case PWM_X_GEN_ACT_LOW:
        return false;
      case PWM_X_GEN_ACT_HIGH:
        return true;
    }
  }
  return level;
}

// Ages of A's last edges beyond the longest dead-band delay all act alike.
constexpr PwmGenerator::Tick kAgeClamp = PWM_X_DB_DELAY_M + 1;

}  // namespace

void PwmGenerator::advance(Tick limit, const Settings& settings) { run(limit, settings, 0); }

std::optional<PwmGenerator::Change> PwmGenerator::nextChange(const Settings& settings,
                                                             unsigned outputs) const {
  if ((outputs & 0x3) == 0) return std::nullopt;
  Change change{0, *this};
  const auto tick = change.after.run(std::numeric_limits<Tick>::max(), settings, outputs & 0x3);
  if (!tick) return std::nullopt;
  change.tick = *tick;
  return change;
}

std::optional<PwmGenerator::Train> PwmGenerator::train(const Settings& settings, unsigned outputs) const {
  // The waveform settles within two periods of the settings taking effect
  // at a zero; a few more leave room, and the search stays short.
  constexpr unsigned kMaxPeriods = 16;
  const Counter wanted{settings.upDown, settings.load & PWM_X_COUNT_M,
                       settings.cmpA & PWM_X_COUNT_M, settings.cmpB & PWM_X_COUNT_M};
  PwmGenerator g = *this;
  std::vector<Train::Step> steps;
  // The ticks of the last two period starts that used `wanted`, and the
  // generator's snapshot there (`seen` of them so far).
  Tick olderTick = 0, oldTick = 0;
  Snapshot olderSnap{}, oldSnap{};
  unsigned seen = 0;
  for (unsigned periods = 0; periods < kMaxPeriods;) {
    const Tick t = g.nextInterestingTick(settings);
    const bool periodStart = g.periodLength_ == 0 || t == g.periodStart_ + g.periodLength_;
    const unsigned changed = g.process(t, settings) & outputs;
    if (changed & 1u) steps.push_back({t, 0, g.out0_});
    if (changed & 2u) steps.push_back({t, 1, g.out1_});
    if (!periodStart || !(g.latched_ == wanted)) continue;
    ++periods;
    const Snapshot now = g.snapshot(t);
    if (seen >= 2 && olderSnap == now) {
      // From the tick after the older one on, the two periods up to t repeat.
      Train train;
      train.unitStart = olderTick;
      train.unitLength = t - olderTick;
      for (const Train::Step& step : steps) {
        if (step.tick <= train.unitStart) {
          train.lead.push_back(step);
        } else {
          train.unit.push_back({step.tick - train.unitStart, step.output, step.level});
        }
      }
      return train;
    }
    olderTick = oldTick;
    olderSnap = oldSnap;
    oldTick = t;
    oldSnap = now;
    ++seen;
  }
  return std::nullopt;
}

std::uint32_t PwmGenerator::counter() const {
  if (periodLength_ == 0 || next_ == 0) return 0;
  const Tick offset = next_ - 1 - periodStart_;
  const Tick load = latched_.load;
  if (load == 0 || offset == 0) return 0;
  if (!latched_.upDown) return static_cast<std::uint32_t>(load + 1 - offset);
  return static_cast<std::uint32_t>(offset <= load ? offset : 2 * load - offset);
}

// Runs ticks before `limit`. With `stopOutputs` set, returns the first tick
// where one of them changes, or nothing once the waveform repeats without
// such a change (it never will then). With none set, skips repeats.
std::optional<PwmGenerator::Tick> PwmGenerator::run(Tick limit, const Settings& settings,
                                                    unsigned stopOutputs) {
  const Counter wanted{settings.upDown, settings.load & PWM_X_COUNT_M,
                       settings.cmpA & PWM_X_COUNT_M, settings.cmpB & PWM_X_COUNT_M};
  // Snapshots at the last two period starts that used `wanted`.
  std::optional<Snapshot> older, old;
  for (;;) {
    const Tick t = nextInterestingTick(settings);
    if (t >= limit) {
      next_ = std::max(next_, limit);
      return std::nullopt;
    }
    const bool periodStart = periodLength_ == 0 || t == periodStart_ + periodLength_;
    if (process(t, settings) & stopOutputs) return t;
    if (!periodStart || !(latched_ == wanted)) continue;

    const Snapshot now = snapshot(t);
    if (older && *older == now) {
      if (stopOutputs) return std::nullopt;
      // The two periods from here repeat the last two: jump over as many
      // such pairs as fit before the limit.
      const Tick pair = 2 * periodLength_;
      skip((limit - 1 - t) / pair * pair);
      older.reset();
      old.reset();
      continue;
    }
    older = old;
    old = now;
  }
}

PwmGenerator::Tick PwmGenerator::nextInterestingTick(const Settings& settings) const {
  if (periodLength_ == 0) return next_;  // the very first zero
  Tick best = periodStart_ + periodLength_;
  const Tick offset = next_ - periodStart_;
  for (unsigned i = 0; i < eventCount_; ++i) {
    const auto& [at, events] = events_[i];
    if (at < offset) continue;
    if (hasAction(events, settings.genA) || hasAction(events, settings.genB)) {
      best = std::min(best, periodStart_ + at);
      break;
    }
  }
  // A dead-band register written just now can change the outputs at once;
  // otherwise they follow A (or A and B) at once or after a delay.
  if (outputsAt(next_, settings) != std::pair{out0_, out1_}) return next_;
  if (settings.deadBand) {
    const Tick rise = settings.rise & PWM_X_DB_DELAY_M;
    const Tick fall = settings.fall & PWM_X_DB_DELAY_M;
    if (a_ && !out0_) best = std::min(best, lastRise_ + rise);
    if (!a_ && !out1_) best = std::min(best, lastFall_ + fall);
  }
  return best;
}

std::pair<bool, bool> PwmGenerator::outputsAt(Tick t, const Settings& settings) const {
  if (!settings.deadBand) return {a_, b_};
  // Output 2g: A with its rising edge delayed by DBRISE; output 2g+1: the
  // inverse of A with its rising edge delayed by DBFALL. A pulse shorter than
  // its delay never shows.
  const Tick rise = settings.rise & PWM_X_DB_DELAY_M;
  const Tick fall = settings.fall & PWM_X_DB_DELAY_M;
  return {a_ && t - lastRise_ >= rise, !a_ && t - lastFall_ >= fall};
}

void PwmGenerator::latch(Tick t, const Settings& settings) {
  latched_ = {settings.upDown, settings.load & PWM_X_COUNT_M, settings.cmpA & PWM_X_COUNT_M,
              settings.cmpB & PWM_X_COUNT_M};
  periodStart_ = t;
  const Tick load = latched_.load;

  // Events in offset order, those at one offset merged.
  eventCount_ = 0;
  auto add = [&](Tick at, GenEvent e) {
    unsigned i = 0;
    while (i < eventCount_ && events_[i].first < at) ++i;
    if (i < eventCount_ && events_[i].first == at) {
      events_[i].second |= bit(e);
      return;
    }
    for (unsigned j = eventCount_; j > i; --j) events_[j] = events_[j - 1];
    events_[i] = {at, bit(e)};
    ++eventCount_;
  };
  auto addComparator = [&](Tick value, GenEvent up, GenEvent down) {
    if (value > load) return;  // never matched
    if (!latched_.upDown) {
      // Count-down: LOAD at offset 1, value v at offset LOAD + 1 - v, 0 at 0.
      add(value == 0 ? 0 : load + 1 - value, down);
    } else if (value == 0) {
      add(0, down);  // the counter reaches 0 on its way down
    } else if (value == load) {
      add(load, up);  // and LOAD on its way up
    } else {
      add(value, up);
      add(2 * load - value, down);
    }
  };

  add(0, GenEvent::kZero);
  if (!latched_.upDown) {
    periodLength_ = load + 1;
    add(load == 0 ? 0 : 1, GenEvent::kLoad);
  } else {
    periodLength_ = load == 0 ? 1 : 2 * load;  // a LOAD of 0 holds the counter at 0
    add(load, GenEvent::kLoad);
  }
  addComparator(latched_.cmpA, GenEvent::kCmpAUp, GenEvent::kCmpADown);
  addComparator(latched_.cmpB, GenEvent::kCmpBUp, GenEvent::kCmpBDown);
}

unsigned PwmGenerator::process(Tick t, const Settings& settings) {
  if (periodLength_ == 0 || t == periodStart_ + periodLength_) latch(t, settings);
  const Tick offset = t - periodStart_;
  EventSet events = 0;
  for (unsigned i = 0; i < eventCount_; ++i) {
    if (events_[i].first == offset) events = events_[i].second;
  }
  const bool a = apply(a_, events, settings.genA);
  b_ = apply(b_, events, settings.genB);
  if (a != a_) (a ? lastRise_ : lastFall_) = t;
  a_ = a;

  const auto [out0, out1] = outputsAt(t, settings);
  const unsigned changed = (out0 != out0_ ? 1u : 0u) | (out1 != out1_ ? 2u : 0u);
  out0_ = out0;
  out1_ = out1;
  next_ = t + 1;
  return changed;
}

PwmGenerator::Snapshot PwmGenerator::snapshot(Tick t) const {
  return {
      a_, b_, out0_, out1_, std::min(t - lastRise_, kAgeClamp), std::min(t - lastFall_, kAgeClamp)};
}

void PwmGenerator::skip(Tick by) {
  next_ += by;
  periodStart_ += by;
  lastRise_ += by;
  lastFall_ += by;
}

void PwmGenerator::state(StateIo& io) {
  io.field("next", next_);
  io.field("periodStart", periodStart_);
  io.field("periodLength", periodLength_);
  io.field("latched.upDown", latched_.upDown);
  io.field("latched.load", latched_.load);
  io.field("latched.cmpA", latched_.cmpA);
  io.field("latched.cmpB", latched_.cmpB);
  for (unsigned i = 0; i < kMaxEventTicks; ++i) {
    io.field(fmt::format("event{}.offset", i), events_[i].first);
    io.field(fmt::format("event{}.set", i), events_[i].second);
  }
  io.field("eventCount", eventCount_);
  io.field("a", a_);
  io.field("b", b_);
  io.field("out0", out0_);
  io.field("out1", out1_);
  io.field("lastRise", lastRise_);
  io.field("lastFall", lastFall_);
}

}  // namespace vandrel::sim
