/*
 * Models four PWM generators and their eight output pins without stepping through the ticks. Each
 * generator pairs an engine, which holds its state at some tick, with a TickClock that maps ticks
 * to simulated time; sync() brings the engine up to now on demand, and reschedule() puts one event
 * at the next edge of a watched output. Whatever alters a generator's settings, clock or gate has
 * to sync() under the old ones first and reschedule() afterwards, since the pending event was
 * worked out from them.
 */
#include "sim/pwm/pwm_module.h"

#include <fmt/format.h>

#include <algorithm>

#include "sim/pwm/pwm_registers.h"

namespace vandrel::sim {

using namespace pwm;

SimTime PwmModule::TickClock::timeOf(PwmGenerator::Tick tick) const {
  const auto steps = static_cast<std::uint64_t>(tick - originTick);
  // Counted from origin in one go, so rounding does not add up from tick to tick. The tick must
  // not lie before originTick.
  return origin + cyclesToTime(steps * divisor, systemHz);
}

// Gives one past the last tick at or before now. At 16 MHz with divisor 2 and 250 ns since origin,
// 4 cycles make 2 steps, so the result is originTick + 3: the ticks at 0, 125 and 250 ns are due.
PwmGenerator::Tick PwmModule::TickClock::limitAt(SimTime now) const {
  if (systemHz == 0 || now < origin) return originTick;
  const SimTime span = now - origin;
  std::uint64_t steps = timeToCycles(span, systemHz) / divisor;
  // timeToCycles rounds down and cyclesToTime too: a tick exactly at `now`
  // may come out one short.
  while (cyclesToTime((steps + 1) * divisor, systemHz) <= span) ++steps;
  return originTick + static_cast<PwmGenerator::Tick>(steps) + 1;
}

PwmModule::PwmModule(Scheduler& scheduler, ClockTree& clocks)
    : scheduler_(scheduler), clocks_(clocks), self_(std::make_shared<PwmModule*>(this)) {
  for (unsigned n = 0; n < kOutputs; ++n) {
    outputs_[n] = std::make_unique<Signal>(fmt::format("m0pwm{}", n), false);
    // Generator g drives outputs 2g and 2g + 1.
    const unsigned g = n / 2;
    // An unwatched output has no event of its own, so refresh brings its level up to date; when
    // watching starts or stops, the event is set up or dropped.
    outputs_[n]->setDriver({.refresh = [this, g] { sync(g); },
                            .watchChanged = [this, g](bool) { reschedule(g); }});
  }
  // The callback holds only a weak pointer, so a clock change after the module is destroyed finds
  // nothing to call.
  clocks.onSystemClockChange([self = std::weak_ptr<PwmModule*>(self_)](std::uint32_t) {
    if (auto module = self.lock()) (*module)->retime();
  });
}

// Pending events capture this, so none may outlive the module.
PwmModule::~PwmModule() {
  for (auto& gen : generators_) {
    if (gen.pending) scheduler_.cancel(*gen.pending);
  }
}

Signal& PwmModule::output(unsigned n) { return *outputs_.at(n); }

std::uint32_t PwmModule::divisor() const {
  if (!(cc_ & kCcUsePwm)) return 1;
  // Code 0 gives 2, code 3 gives 16, and codes 5 to 7 all give 64.
  return 2u << std::min(cc_ & kCcPwmDivMask, kCcPwmDivMax);
}

std::uint32_t PwmModule::pwmClockHz() const { return clocks_.systemClockHz() / divisor(); }

void PwmModule::setClocked(bool on) {
  if (on == clocked_) return;
  for (unsigned g = 0; g < kGenerators; ++g) sync(g);  // up to now with the old gate
  clocked_ = on;
  for (unsigned g = 0; g < kGenerators; ++g) {
    // Time spent gated adds no ticks: the engine kept its position, and its next tick falls at the
    // moment the clock returns.
    if (running(g)) start(g);
    reschedule(g);
  }
}

bool PwmModule::running(unsigned g) const {
  return clocked_ && (generators_[g].regs.ctl & kGenCtlEnable) != 0;
}

void PwmModule::start(unsigned g) {
  // The counter's next tick (a zero on the first enable) is now.
  Generator& gen = generators_[g];
  gen.clock = {scheduler_.now(), gen.engine.next(), clocks_.systemClockHz(), divisor()};
}

std::uint32_t PwmModule::read(std::uint32_t offset) {
  if (offset >= kGenBase && offset < kGenBase + kGenerators * kGenStride) {
    // Offset 0x094 is 0x54 past the base: generator 1, register 0x14, its COUNT. Only COUNT moves
    // by itself, so only it needs a sync.
    const unsigned g = (offset - kGenBase) / kGenStride;
    if (static_cast<GenReg>((offset - kGenBase) % kGenStride) == GenReg::kCount) sync(g);
    return readGenerator(generators_[g], (offset - kGenBase) % kGenStride);
  }
  switch (static_cast<ModuleReg>(offset)) {
    case ModuleReg::kCtl:
      return ctl_;
    case ModuleReg::kEnable:
      return enable_;
    case ModuleReg::kInvert:
      return invert_;
    case ModuleReg::kIntEn:
      return intEn_;
    case ModuleReg::kCc:
      return cc_;
  }
  return 0;
}

std::uint32_t PwmModule::readGenerator(Generator& gen, std::uint32_t offset) {
  const GeneratorRegs& r = gen.regs;
  switch (static_cast<GenReg>(offset)) {
    case GenReg::kCtl:
      return r.ctl;
    case GenReg::kLoad:
      return r.load;
    case GenReg::kCount:
      return gen.engine.counter();
    case GenReg::kCmpA:
      return r.cmpA;
    case GenReg::kCmpB:
      return r.cmpB;
    case GenReg::kGenA:
      return r.genA;
    case GenReg::kGenB:
      return r.genB;
    case GenReg::kDbCtl:
      return r.dbCtl;
    case GenReg::kDbRise:
      return r.dbRise;
    case GenReg::kDbFall:
      return r.dbFall;
  }
  return 0;
}

void PwmModule::write(std::uint32_t offset, std::uint32_t value) {
  if (offset >= kGenBase && offset < kGenBase + kGenerators * kGenStride) {
    writeGenerator((offset - kGenBase) / kGenStride, (offset - kGenBase) % kGenStride, value);
    return;
  }
  const auto which = static_cast<ModuleReg>(offset);
  switch (which) {
    case ModuleReg::kCtl:
      ctl_ = value;
      return;
    case ModuleReg::kIntEn:
      intEn_ = value;
      return;
    case ModuleReg::kEnable:
    case ModuleReg::kInvert:
      // Everything before the write was gated the old way.
      for (unsigned g = 0; g < kGenerators; ++g) sync(g);
      (which == ModuleReg::kEnable ? enable_ : invert_) = value & kOutputMask;
      for (unsigned g = 0; g < kGenerators; ++g) {
        updatePins(g);
        reschedule(g);
      }
      return;
    case ModuleReg::kCc:
      // An unchanged value must not reach retime(), which would push the next tick a full period
      // away.
      if ((value & kCcWritable) == cc_) return;
      for (unsigned g = 0; g < kGenerators; ++g) sync(g);
      cc_ = value & kCcWritable;
      retime();
      return;
  }
}

void PwmModule::writeGenerator(unsigned g, std::uint32_t offset, std::uint32_t value) {
  Generator& gen = generators_[g];
  GeneratorRegs& r = gen.regs;
  sync(g);  // the ticks up to now ran with the old values
  switch (static_cast<GenReg>(offset)) {
    case GenReg::kCtl: {
      const bool was = running(g);
      r.ctl = value & kGenCtlWritable;
      // Only the step from stopped to running starts the clock; rewriting CTL on a running
      // generator keeps its tick phase.
      if (running(g) && !was) start(g);
      break;
    }
    case GenReg::kLoad:
      r.load = value & kCounterMask;
      break;
    case GenReg::kCount:
      return;  // read-only
    case GenReg::kCmpA:
      r.cmpA = value & kCounterMask;
      break;
    case GenReg::kCmpB:
      r.cmpB = value & kCounterMask;
      break;
    case GenReg::kGenA:
      r.genA = value & kGenActionMask;
      break;
    case GenReg::kGenB:
      r.genB = value & kGenActionMask;
      break;
    case GenReg::kDbCtl:
      r.dbCtl = value & kDbCtlEnable;
      break;
    case GenReg::kDbRise:
      r.dbRise = value & kDbDelayMask;
      break;
    case GenReg::kDbFall:
      r.dbFall = value & kDbDelayMask;
      break;
    default:
      return;
  }
  reschedule(g);
}

PwmGenerator::Settings PwmModule::settings(const Generator& gen) const {
  const GeneratorRegs& r = gen.regs;
  return {.upDown = (r.ctl & kGenCtlMode) != 0,
          .load = r.load,
          .cmpA = r.cmpA,
          .cmpB = r.cmpB,
          .genA = r.genA,
          .genB = r.genB,
          .deadBand = (r.dbCtl & kDbCtlEnable) != 0,
          .rise = r.dbRise,
          .fall = r.dbFall};
}

// A stopped generator keeps its engine and pins as they are. The settings used here must have held
// since the last sync, so callers sync before they store a new value.
void PwmModule::sync(unsigned g) {
  Generator& gen = generators_[g];
  if (!running(g)) return;
  gen.engine.advance(gen.clock.limitAt(scheduler_.now()), settings(gen));
  updatePins(g);
}

void PwmModule::reschedule(unsigned g) {
  Generator& gen = generators_[g];
  if (gen.pending) {
    scheduler_.cancel(*gen.pending);
    gen.pending.reset();
  }
  // Only an enabled output changes; only a watched one needs its edges timed.
  unsigned watched = 0;
  for (unsigned i = 0; i < 2; ++i) {
    const unsigned n = 2 * g + i;
    // Bit i stands for output 2g + i: for generator 1 with only output 3 enabled and watched, the
    // mask is 2.
    if (((enable_ >> n) & 1) && outputs_[n]->watched()) watched |= 1u << i;
  }
  if (!running(g) || watched == 0 || gen.clock.systemHz == 0) return;
  auto change = gen.engine.nextChange(settings(gen), watched);
  if (!change) return;
  gen.atPending = std::move(change->after);
  gen.pending = scheduler_.at(gen.clock.timeOf(change->tick), [this, g] {
    // Every write and clock change since reschedules, so the engine's
    // future worked out then still holds.
    Generator& due = generators_[g];
    due.pending.reset();
    due.engine = *due.atPending;
    updatePins(g);
    reschedule(g);
  });
}

// Inversion comes after the enable gate, so a disabled output with its invert bit set sits high.
void PwmModule::updatePins(unsigned g) {
  for (unsigned i = 0; i < 2; ++i) {
    const unsigned n = 2 * g + i;
    const bool driven = ((enable_ >> n) & 1) && generators_[g].engine.output(i);
    outputs_[n]->set(scheduler_.now(), driven != (((invert_ >> n) & 1) != 0));
  }
}

void PwmModule::retime() {
  const SimTime now = scheduler_.now();
  const std::uint32_t hz = clocks_.systemClockHz();
  const std::uint32_t div = divisor();
  for (unsigned g = 0; g < kGenerators; ++g) {
    Generator& gen = generators_[g];
    if (!running(g)) continue;
    sync(g);  // up to now at the old rate
    // The next tick comes one full period of the new clock from now; the part of the old period
    // already passed is dropped. With hz 0 no tick falls due, and the engine waits for the next
    // retime().
    gen.clock = {now + (hz == 0 ? 0 : cyclesToTime(div, hz)), gen.engine.next(), hz, div};
    reschedule(g);
  }
}

}  // namespace vandrel::sim
