/*
 * Puts tick-counting PWM generators onto simulated time: it keeps their registers, turns ticks
 * into times and drives the output signals after enable and invert. Generators are worked out
 * lazily. A write that affects the waveform first syncs the engine up to now under the old values,
 * then stores the new one, then reschedules; that order keeps past edges right. Rescheduling looks
 * ahead only for enabled outputs that are watched, and plans either a repeating train, which Bulk
 * plays as a scheduler stream, or one event at the next change, which swaps in the engine state
 * computed beforehand.
 */
#include "sim/models/pwm_module.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <tuple>
#include <utility>

namespace vandrel::sim {

namespace {

// The bits of each register that the model keeps; the update bits of _CTL
// are kept but act as if 0.
constexpr std::uint32_t kCcBits = PWM_CC_USEPWM | PWM_CC_PWMDIV_M;
constexpr std::uint32_t kGenCtlBits = PWM_X_CTL_ENABLE | PWM_X_CTL_CONFIG_M;

// Generator blocks follow one another from PWM_O_GEN_BLOCK0.
constexpr std::uint32_t kGenBlocksEnd = PWM_O_GEN_BLOCK0 + PWM_NUM_GENS * PWM_GEN_BLOCK_SIZE;
constexpr bool inGenerators(std::uint32_t offset) { return offset >= PWM_O_GEN_BLOCK0 && offset < kGenBlocksEnd; }

}  // namespace

// `tick` must not lie before originTick, since the difference goes through an unsigned type. Each
// time is worked out from the origin rather than from the tick before, so rounding never adds up.
SimTime PwmModule::TickClock::timeOf(PwmGenerator::Tick tick) const {
  const auto steps = static_cast<std::uint64_t>(tick - originTick);
  return origin + cyclesToTime(steps * divisor, systemHz);
}

// The result is exclusive, as advance() wants it: one past the last tick due by `now`. Before the
// origin, which retime() sets ahead of now, or with a stopped clock, it is originTick and nothing
// gets processed. At 3 Hz and divisor 1, tick 1 falls at 333333333333 ps; converting that back
// gives 0 steps, the loop corrects it to 1, and the limit becomes originTick + 2, so tick 1 is
// included.
PwmGenerator::Tick PwmModule::TickClock::limitAt(SimTime now) const {
  if (systemHz == 0 || now < origin) return originTick;
  const SimTime span = now - origin;
  std::uint64_t steps = timeToCycles(span, systemHz) / divisor;
  // timeToCycles rounds down and cyclesToTime too: a tick exactly at `now`
  // may come out one short.
  while (cyclesToTime((steps + 1) * divisor, systemHz) <= span) ++steps;
  return originTick + static_cast<PwmGenerator::Tick>(steps) + 1;
}

PwmModule::PwmModule(std::string name, Scheduler& scheduler, ClockTree& clocks)
    : name_(std::move(name)),
      scheduler_(scheduler), clocks_(clocks), self_(std::make_shared<PwmModule*>(this)) {
  for (unsigned n = 0; n < kOutputs; ++n) {
    outputs_[n] = std::make_unique<Signal>(fmt::format("m0pwm{}", n), false);
    const unsigned g = n / PWM_OUTPUTS_PER_GEN;
    // A refresh brings the lazy engine up to now; a change of watching alters which edges need
    // planning, so the generator is rescheduled.
    outputs_[n]->setDriver({.refresh = [this, g] { sync(g); },
                            .watchChanged = [this, g](bool) { reschedule(g); }});
  }
  // The callback holds only a weak pointer to self_, so a clock change after the module is gone
  // finds nothing to lock and does nothing.
  clocks.onSystemClockChange([self = std::weak_ptr<PwmModule*>(self_)](std::uint32_t) {
    if (auto module = self.lock()) (*module)->retime();
  });
}

PwmModule::~PwmModule() {
  for (unsigned g = 0; g < PWM_NUM_GENS; ++g) stopBulk(g);
}

Signal& PwmModule::output(unsigned n) { return *outputs_.at(n); }

// Takes the upper-case prefix and one digit, unlike the lower-case names the signals carry
// themselves. A character below '0' wraps to a huge unsigned number, so the single comparison
// rejects it as well.
Signal* PwmModule::signal(std::string_view name) {
  constexpr std::string_view kPrefix = "M0PWM";
  if (name.size() != kPrefix.size() + 1 || !name.starts_with(kPrefix)) return nullptr;
  const unsigned n = static_cast<unsigned>(name.back() - '0');
  return n < kOutputs ? outputs_[n].get() : nullptr;
}

// Plans are dropped before the state they were made from. The clock gate, clocked_, keeps its
// value. With enable_ and invert_ at 0, updatePins then takes each output low.
void PwmModule::reset() {
  for (unsigned g = 0; g < PWM_NUM_GENS; ++g) stopBulk(g);
  for (Generator& gen : generators_) {
    gen.pending.cancel();
    gen.regs = {};
    gen.engine = PwmGenerator{};
    gen.clock = {};
    gen.atPending.reset();
  }
  ctl_ = enable_ = invert_ = intEn_ = cc_ = 0;
  for (unsigned g = 0; g < PWM_NUM_GENS; ++g) updatePins(g);
}

std::uint32_t PwmModule::divisor() const {
  if (!(cc_ & PWM_CC_USEPWM)) return 1;
  // 2^(PWMDIV + 1); the reserved codes 6 and 7 divide by 64 as 5 does.
  return 2u << std::min(kCcPwmDiv.get(cc_), PWM_CC_PWMDIV_64);
}

// Rounded down to whole hertz. Tick times are worked out from the system clock and the divisor
// separately, so this rounding doesn't reach them.
std::uint32_t PwmModule::pwmClockHz() const { return clocks_.systemClockHz() / divisor(); }

void PwmModule::setClocked(bool on) {
  if (on == clocked_) return;
  for (unsigned g = 0; g < PWM_NUM_GENS; ++g) sync(g);  // up to now with the old gate
  clocked_ = on;
  for (unsigned g = 0; g < PWM_NUM_GENS; ++g) {
    // Anchors the clock anew, or the time spent gated off would count as ticks. It has to come
    // before reschedule, which turns ticks into times with that clock.
    if (running(g)) start(g);
    reschedule(g);
  }
}

bool PwmModule::running(unsigned g) const {
  return clocked_ && (generators_[g].regs.ctl & PWM_X_CTL_ENABLE) != 0;
}

void PwmModule::start(unsigned g) {
  // The counter's next tick (a zero on the first enable) is now.
  Generator& gen = generators_[g];
  // The engine is not reset, so a generator that was stopped with tick 500 next goes on with tick
  // 500 at the present time.
  gen.clock = {scheduler_.now(), gen.engine.next(), clocks_.systemClockHz(), divisor()};
}

bool PwmModule::implements(std::uint32_t offset) const {
  if (inGenerators(offset)) {
    switch ((offset - PWM_O_GEN_BLOCK0) % PWM_GEN_BLOCK_SIZE) {
      case PWM_O_X_CTL: case PWM_O_X_LOAD: case PWM_O_X_COUNT: case PWM_O_X_CMPA: case PWM_O_X_CMPB:
      case PWM_O_X_GENA: case PWM_O_X_GENB: case PWM_O_X_DBCTL: case PWM_O_X_DBRISE: case PWM_O_X_DBFALL:
        return true;
      default: return false;
    }
  }
  switch (offset) {
    case PWM_O_CTL: case PWM_O_ENABLE: case PWM_O_INVERT: case PWM_O_INTEN: case PWM_O_CC: return true;
    default: return false;
  }
}

std::uint32_t PwmModule::read(std::uint32_t offset) {
  if (inGenerators(offset)) {
    const unsigned g = (offset - PWM_O_GEN_BLOCK0) / PWM_GEN_BLOCK_SIZE;
    const std::uint32_t inBlock = (offset - PWM_O_GEN_BLOCK0) % PWM_GEN_BLOCK_SIZE;
    // Only the counter moves by itself; the other registers read back as written and need no sync.
    if (inBlock == PWM_O_X_COUNT) sync(g);
    return readGenerator(generators_[g], inBlock);
  }
  switch (offset) {
    case PWM_O_CTL:
      return ctl_;
    case PWM_O_ENABLE:
      return enable_;
    case PWM_O_INVERT:
      return invert_;
    case PWM_O_INTEN:
      return intEn_;
    case PWM_O_CC:
      return cc_;
  }
  return 0;
}

std::uint32_t PwmModule::readGenerator(Generator& gen, std::uint32_t offset) {
  const GeneratorRegs& r = gen.regs;
  switch (offset) {
    case PWM_O_X_CTL:
      return r.ctl;
    case PWM_O_X_LOAD:
      return r.load;
    case PWM_O_X_COUNT:
      return gen.engine.counter();
    case PWM_O_X_CMPA:
      return r.cmpA;
    case PWM_O_X_CMPB:
      return r.cmpB;
    case PWM_O_X_GENA:
      return r.genA;
    case PWM_O_X_GENB:
      return r.genB;
    case PWM_O_X_DBCTL:
      return r.dbCtl;
    case PWM_O_X_DBRISE:
      return r.dbRise;
    case PWM_O_X_DBFALL:
      return r.dbFall;
  }
  return 0;
}

void PwmModule::write(std::uint32_t offset, std::uint32_t value) {
  if (inGenerators(offset)) {
    writeGenerator((offset - PWM_O_GEN_BLOCK0) / PWM_GEN_BLOCK_SIZE, (offset - PWM_O_GEN_BLOCK0) % PWM_GEN_BLOCK_SIZE,
                   value);
    return;
  }
  switch (offset) {
    case PWM_O_CTL:
      ctl_ = value;
      return;
    case PWM_O_INTEN:
      intEn_ = value;
      return;
    case PWM_O_ENABLE:
    case PWM_O_INVERT:
      // Everything before the write was gated the old way.
      for (unsigned g = 0; g < PWM_NUM_GENS; ++g) sync(g);
      (offset == PWM_O_ENABLE ? enable_ : invert_) = value & PWM_OUTPUTS_M;
      // The new gating shows on the pins at once, without waiting for a generator edge. Plans are
      // remade because enable_ decides which outputs are looked at.
      for (unsigned g = 0; g < PWM_NUM_GENS; ++g) {
        updatePins(g);
        reschedule(g);
      }
      return;
    case PWM_O_CC:
      // Writing the same value again must not reach retime(), which would put off the next tick to
      // a full tick from now.
      if ((value & kCcBits) == cc_) return;
      for (unsigned g = 0; g < PWM_NUM_GENS; ++g) sync(g);
      cc_ = value & kCcBits;
      retime();
      return;
  }
}

void PwmModule::writeGenerator(unsigned g, std::uint32_t offset, std::uint32_t value) {
  Generator& gen = generators_[g];
  GeneratorRegs& r = gen.regs;
  sync(g);  // the ticks up to now ran with the old values
  switch (offset) {
    case PWM_O_X_CTL: {
      const bool was = running(g);
      r.ctl = value & kGenCtlBits;
      // Only the step from stopped to running anchors the clock; writing _CTL again with ENABLE
      // still set must not shift the ticks. After a disable the engine and the pins stay as the
      // sync above left them.
      if (running(g) && !was) start(g);
      break;
    }
    case PWM_O_X_LOAD:
      r.load = value & PWM_X_COUNT_M;
      break;
    case PWM_O_X_COUNT:
      return;  // read-only
    case PWM_O_X_CMPA:
      r.cmpA = value & PWM_X_COUNT_M;
      break;
    case PWM_O_X_CMPB:
      r.cmpB = value & PWM_X_COUNT_M;
      break;
    case PWM_O_X_GENA:
      r.genA = value & PWM_X_GEN_M;
      break;
    case PWM_O_X_GENB:
      r.genB = value & PWM_X_GEN_M;
      break;
    case PWM_O_X_DBCTL:
      r.dbCtl = value & PWM_X_DBCTL_ENABLE;
      break;
    case PWM_O_X_DBRISE:
      r.dbRise = value & PWM_X_DB_DELAY_M;
      break;
    case PWM_O_X_DBFALL:
      r.dbFall = value & PWM_X_DB_DELAY_M;
      break;
    default:
      return;
  }
  // Needed even for LOAD and the comparators, which the engine takes over only at its next zero:
  // the plan may reach past that zero and was made with the old values.
  reschedule(g);
}

PwmGenerator::Settings PwmModule::settings(const Generator& gen) const {
  const GeneratorRegs& r = gen.regs;
  return {.upDown = (r.ctl & PWM_X_CTL_MODE) != 0,
          .load = r.load,
          .cmpA = r.cmpA,
          .cmpB = r.cmpB,
          .genA = r.genA,
          .genB = r.genB,
          .deadBand = (r.dbCtl & PWM_X_DBCTL_ENABLE) != 0,
          .rise = r.dbRise,
          .fall = r.dbFall};
}

// Calling it again at the same time changes nothing, as the engine is already at the limit. A
// stopped generator keeps its count. While a stream plays, the pins move without the engine, and
// this is where the engine catches up.
void PwmModule::sync(unsigned g) {
  Generator& gen = generators_[g];
  if (!running(g)) return;
  gen.engine.advance(gen.clock.limitAt(scheduler_.now()), settings(gen));
  updatePins(g);
}

// Drops both kinds of plan before making a new one, so at most one is in force for a generator.
// With no enabled output watched there is none, and sync() does the work when someone asks.
void PwmModule::reschedule(unsigned g) {
  Generator& gen = generators_[g];
  gen.pending.cancel();
  stopBulk(g);
  // Only an enabled output changes; only a watched one needs its edges timed.
  unsigned watched = 0, acted = 0;
  for (unsigned i = 0; i < PWM_OUTPUTS_PER_GEN; ++i) {
    const unsigned n = PWM_OUTPUTS_PER_GEN * g + i;
    if (!((enable_ >> n) & 1)) continue;
    if (outputs_[n]->watched()) watched |= 1u << i;
    if (outputs_[n]->acted()) acted |= 1u << i;
  }
  // A stopped clock gives ticks no time, and Bulk::start divides by systemHz.
  if (!running(g) || watched == 0 || gen.clock.systemHz == 0) return;
  if (acted == 0) {
    // An empty train also ends here: it means no watched output will change with these settings.
    // No train at all, because the waveform didn't settle within the search, falls through to
    // single events.
    if (auto train = gen.engine.train(settings(gen), watched)) {
      gen.bulk.start(std::move(*train), gen.clock);
      // In the place in the order that the event of its next edge would take.
      if (gen.bulk.due()) scheduler_.streamDue(gen.bulk, gen.bulk.when());
      return;
    }
  }
  auto change = gen.engine.nextChange(settings(gen), watched);
  if (!change) return;
  gen.atPending = std::move(change->after);
  gen.pending.at(gen.clock.timeOf(change->tick), [this, g] {
    // Every write and clock change since reschedules, so the engine's
    // future worked out then still holds.
    Generator& due = generators_[g];
    // A sync since then may have advanced the engine, but no further than this tick, so replacing
    // it loses nothing.
    due.engine = *due.atPending;
    updatePins(g);
    reschedule(g);
  });
}

void PwmModule::stopBulk(unsigned g) {
  Generator& gen = generators_[g];
  gen.bulk.stop();
  scheduler_.streamIdle(gen.bulk);
}

// Takes the level before inversion. ENABLE is not checked, because a train holds only outputs
// enabled when it was made and a write to ENABLE replaces it.
void PwmModule::drive(unsigned g, unsigned i, bool level) {
  const unsigned n = PWM_OUTPUTS_PER_GEN * g + i;
  outputs_[n]->set(scheduler_.now(), level != (((invert_ >> n) & 1) != 0));
}

void PwmModule::Bulk::start(PwmGenerator::Train train, const TickClock& clock) {
  train_ = std::move(train);
  clock_ = clock;
  index_ = 0;
  inUnit_ = train_.lead.empty();
  repeat_ = 0;
  due_ = !train_.lead.empty() || !train_.unit.empty();
  if (train_.unit.empty()) {
    offsets_.clear();
  } else {
    // c system clocks last floor(c * 1e12 / hz) ps (cyclesToTime): split
    // each c * 1e12 by hz once, and add the splits up from repeat to repeat.
    const auto split = [&](PwmGenerator::Tick ticks) {
      // 64 bits would overflow beyond about 18.4 million system clocks, as each is multiplied by
      // 1e12.
      const unsigned __int128 ps = static_cast<unsigned __int128>(static_cast<std::uint64_t>(ticks)) *
                                   clock_.divisor * kSecond;
      return std::pair{static_cast<SimTime>(ps / clock_.systemHz), static_cast<SimTime>(ps % clock_.systemHz)};
    };
    std::tie(quotient_, remainder_) = split(train_.unitStart - clock_.originTick);
    std::tie(unitQuotient_, unitRemainder_) = split(train_.unitLength);
    offsets_.clear();
    newTick_.clear();
    for (std::size_t i = 0; i < train_.unit.size(); ++i) {
      offsets_.push_back(split(train_.unit[i].tick));
      // Marks the steps that begin a new tick: offsets 5, 5, 9 give 1, 0, 1. The first is always
      // marked, since offsets run from 1 to unitLength and the last step of one repeat thus lies
      // before the first of the next.
      newTick_.push_back(i == 0 || train_.unit[i].tick != train_.unit[i - 1].tick);
    }
  }
  if (due_) when_ = timeOfCurrent();
}

const PwmGenerator::Train::Step& PwmModule::Bulk::current() const {
  return inUnit_ ? train_.unit[index_] : train_.lead[index_];
}

PwmGenerator::Tick PwmModule::Bulk::currentTick() const {
  return inUnit_ ? train_.unitStart + repeat_ * train_.unitLength + train_.unit[index_].tick : train_.lead[index_].tick;
}

// Equals clock_.timeOf(currentTick()) without a division. Both remainders are below systemHz, so
// their sum carries at most one picosecond.
SimTime PwmModule::Bulk::timeOfCurrent() const {
  if (!inUnit_) return clock_.timeOf(train_.lead[index_].tick);
  const auto& [q, r] = offsets_[index_];
  return clock_.origin + quotient_ + q + (remainder_ + r >= clock_.systemHz ? 1 : 0);
}

// Goes through the lead once, then round the unit without end; a train with an empty unit ends
// after its lead. Call it only while due_ is set.
void PwmModule::Bulk::next() {
  ++index_;
  if (!inUnit_) {
    if (index_ < train_.lead.size()) return;
    index_ = 0;
    inUnit_ = true;
    if (train_.unit.empty()) due_ = false;
    return;
  }
  if (index_ < train_.unit.size()) return;
  index_ = 0;
  ++repeat_;
  quotient_ += unitQuotient_;
  remainder_ += unitRemainder_;
  // Keeps the remainder below systemHz, which timeOfCurrent relies on. At 3 Hz a unit of 2 clocks
  // splits into 666666666666 and 2; after two repeats the remainder 4 carries, leaving
  // 1333333333333 and 1, just what 4 clocks give.
  if (remainder_ >= clock_.systemHz) {
    remainder_ -= clock_.systemHz;
    ++quotient_;
  }
}

void PwmModule::Bulk::step() {
  Signal::Batch batch;
  batch.lineCount = PWM_OUTPUTS_PER_GEN;
  for (unsigned i = 0; i < PWM_OUTPUTS_PER_GEN; ++i) batch.lines[i] = module_.outputs_[PWM_OUTPUTS_PER_GEN * g_ + i].get();
  if (Signal::deliverable(batch)) {
    stepInBatches(batch);
  } else {
    stepOneByOne();
  }
}

void PwmModule::Bulk::stepOneByOne() {
  // Every change at this tick, output 2g first, as updatePins makes them;
  // then those of the next ticks, while nothing else comes between.
  do {
    const PwmGenerator::Tick tick = currentTick();
    do {
      const auto& s = current();
      module_.drive(g_, s.output, s.level);
      next();
    } while (due_ && currentTick() == tick);
    if (!due_) return;
    // drive() stamps changes with the scheduler's present time, so the loop counts on that time
    // being when_ once streamGoesOnTo has agreed.
    when_ = timeOfCurrent();
  } while (module_.scheduler_.streamGoesOnTo(when_));
  module_.scheduler_.streamDue(*this, when_);
}

void PwmModule::Bulk::stepInBatches(Signal::Batch& batch) {
  // The same changes as stepOneByOne, each only if it changes the level (as
  // set() takes it), handed on a few thousand at a time.
  constexpr std::size_t kChunk = 4096;
  // Room for a chunk and the changes of the tick that fills it.
  changes_.resize(kChunk + train_.lead.size() + train_.unit.size());
  // add() checks no bounds. The lead adds at most one change per step, and the unit loop hands on
  // at the first new tick with kChunk or more collected, so the array can't overflow.
  std::size_t made = 0;
  std::array<bool, PWM_OUTPUTS_PER_GEN> level{}, inverted{};
  for (unsigned i = 0; i < PWM_OUTPUTS_PER_GEN; ++i) {
    // Levels are tracked here because the signals learn of the changes only on delivery.
    level[i] = batch.lines[i]->savedLevel();
    inverted[i] = ((module_.invert_ >> (PWM_OUTPUTS_PER_GEN * g_ + i)) & 1) != 0;
  }
  Signal::Change* const changes = changes_.data();
  const auto handOn = [&] {
    batch.changes = changes;
    batch.count = made;
    Signal::deliver(batch);
    made = 0;
  };
  Scheduler& scheduler = module_.scheduler_;
  const auto add = [&](SimTime t, const PwmGenerator::Train::Step& s) {
    const bool l = s.level != inverted[s.output];
    if (l == level[s.output]) return;
    level[s.output] = l;
    changes[made++] = {t, s.output, l};
  };
  SimTime t = scheduler.now();
  // The lead, as stepOneByOne goes.
  while (!inUnit_) {
    const PwmGenerator::Tick tick = currentTick();
    do {
      add(t, current());
      next();
    } while (due_ && !inUnit_ && currentTick() == tick);
    if (!due_) break;
    when_ = timeOfCurrent();
    // The lead works on the members themselves, so they are up to date here and need no writing
    // back.
    if (!scheduler.streamGoesOnTo(when_)) {
      handOn();
      scheduler.streamDue(*this, when_);
      return;
    }
    t = when_;
  }
  // The unit, again and again: next() and timeOfCurrent() worked out in
  // place, on copies of the members (which the stores of the changes could
  // otherwise alias).
  if (!due_) {
    handOn();
    return;
  }
  const std::size_t length = train_.unit.size();
  const PwmGenerator::Train::Step* const unit = train_.unit.data();
  const std::pair<SimTime, SimTime>* const offsets = offsets_.data();
  const unsigned char* const newTick = newTick_.data();
  const SimTime origin = clock_.origin;
  const SimTime hz = clock_.systemHz;
  const SimTime unitQuotient = unitQuotient_, unitRemainder = unitRemainder_;
  std::size_t index = index_;
  std::int64_t repeat = repeat_;
  SimTime quotient = quotient_, remainder = remainder_, when = when_;
  const auto writeBack = [&] {
    index_ = index;
    repeat_ = repeat;
    quotient_ = quotient;
    remainder_ = remainder;
    when_ = when;
  };
  for (;;) {
    add(t, unit[index]);
    if (++index == length) {
      index = 0;
      ++repeat;
      quotient += unitQuotient;
      remainder += unitRemainder;
      if (remainder >= hz) {
        remainder -= hz;
        ++quotient;
      }
    }
    // Steps on one tick share its time `t`, and a batch is never handed on in the middle of a
    // tick.
    if (!newTick[index]) continue;
    const auto& [q, r] = offsets[index];
    when = origin + quotient + q + (remainder + r >= hz ? 1 : 0);
    if (made >= kChunk) {
      writeBack();
      handOn();
    }
    // The unit has no end, so this is the loop's only way out: the stream then queues itself for
    // `when`.
    if (!scheduler.streamGoesOnTo(when)) break;
    t = when;
  }
  writeBack();
  handOn();
  if (due_) module_.scheduler_.streamDue(*this, when_);
}

void PwmModule::updatePins(unsigned g) {
  for (unsigned i = 0; i < PWM_OUTPUTS_PER_GEN; ++i) {
    const unsigned n = PWM_OUTPUTS_PER_GEN * g + i;
    // A disabled output counts as low before inversion, so one that is disabled and inverted sits
    // high.
    const bool driven = ((enable_ >> n) & 1) && generators_[g].engine.output(i);
    outputs_[n]->set(scheduler_.now(), driven != (((invert_ >> n) & 1) != 0));
  }
}

void PwmModule::retime() {
  const SimTime now = scheduler_.now();
  const std::uint32_t hz = clocks_.systemClockHz();
  const std::uint32_t div = divisor();
  for (unsigned g = 0; g < PWM_NUM_GENS; ++g) {
    Generator& gen = generators_[g];
    if (!running(g)) continue;
    // sync() works from gen.clock, which still holds the old rate even though clocks_ and
    // divisor() already give the new one.
    sync(g);  // up to now at the old rate
    // The next tick comes one whole tick of the new rate from now, whatever part of the old one
    // had passed: with divisor 64 at 16 MHz, 4 us. At 0 Hz there is no such length, and the count
    // stands still until the next retime. Stopped generators are passed over, as start() sets
    // their clock.
    gen.clock = {now + (hz == 0 ? 0 : cyclesToTime(div, hz)), gen.engine.next(), hz, div};
    reschedule(g);
  }
}

void PwmModule::state(StateIo& io) {
  // The engines are worked out lazily: each up to now first, so that the
  // state saved is the same whoever read the outputs last.
  if (io.saving())
    for (unsigned g = 0; g < PWM_NUM_GENS; ++g) sync(g);
  StateIo::Group group(io, name_);
  io.field("ctl", ctl_);
  io.field("enable", enable_);
  io.field("invert", invert_);
  io.field("intEn", intEn_);
  io.field("cc", cc_);
  io.field("clocked", clocked_);
  for (unsigned g = 0; g < PWM_NUM_GENS; ++g) {
    Generator& gen = generators_[g];
    StateIo::Group at(io, fmt::format("gen{}", g));
    GeneratorRegs& r = gen.regs;
    io.field("ctl", r.ctl);
    io.field("load", r.load);
    io.field("cmpA", r.cmpA);
    io.field("cmpB", r.cmpB);
    io.field("genA", r.genA);
    io.field("genB", r.genB);
    io.field("dbCtl", r.dbCtl);
    io.field("dbRise", r.dbRise);
    io.field("dbFall", r.dbFall);
    gen.engine.state(io);
    // The clock is saved as it stands, since the phase of the ticks can't be worked out from the
    // registers.
    io.field("clock.origin", gen.clock.origin);
    io.field("clock.originTick", gen.clock.originTick);
    io.field("clock.systemHz", gen.clock.systemHz);
    io.field("clock.divisor", gen.clock.divisor);
  }
  for (auto& out : outputs_) {
    bool level = out->savedLevel();
    io.field(out->name(), level);
    if (io.loading()) out->restoreLevel(level);
  }
  if (io.loading())
    for (unsigned g = 0; g < PWM_NUM_GENS; ++g) {
      // Events and streams are not saved. They follow from the registers, engine and clock, so
      // they are planned afresh once all of these and the output levels have been loaded.
      generators_[g].atPending.reset();
      reschedule(g);
    }
}

}  // namespace vandrel::sim
