// PWM module 0: four generators, each driving two of the outputs M0PWM0..7
// through the dead-band unit, the output enable and the output inversion.
//
// The waveform is worked out from the registers, exact to the PWM clock. The
// outputs' levels are brought up to date whenever they are read; the
// scheduler sees one event per edge of an output only while a listener of
// that output acts on its edges. While only recorders watch a generator's
// outputs (a VCD, a meter), its waveform, periodic while its registers stay
// as they are, is a scheduler Stream: one repeat of it worked out once, its
// edges made in turn as time reaches them, with no event that would stop
// the core, and handed on a few thousand at a time (Signal::deliver) where
// the recorders can take them so. A generator whose watched outputs are all
// disabled, or no longer change, schedules nothing.
//
// Choices where the register description leaves room:
// - Enabling a generator starts (or resumes) its counter at that instant; the
//   first tick of a fresh generator is a zero, which latches LOAD, CMPA, CMPB
//   and MODE. Disabling it stops the counter and holds every level.
// - LOAD, CMPA, CMPB and MODE take effect at the counter's next zero; GENA,
//   GENB, DBCTL, DBRISE and DBFALL at the next PWM clock. The update-mode bits
//   of _CTL and the global sync bits of CTL are kept but act as if 0.
// - Events on the same tick: zero, then load, then comparator A, then B; the
//   first whose action is not "none" acts. A comparator equal to 0 matches on
//   the way down, one equal to LOAD on the way up (up/down mode).
// - A change of the PWM clock (CC, or the system clock) applies from that
//   instant: the counter keeps its value and steps at the new rate one new
//   PWM clock after the change.
// - A disabled output is low, and INVERT applies after ENABLE.
// - While the module's clock is gated off every counter holds its value and
//   every output its level; when the clock comes back, each enabled counter
//   resumes at that instant, as a generator being enabled does.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "driverlib/hw/hw_pwm.h"
#include "sim/core/clock_tree.h"
#include "sim/core/peripheral.h"
#include "sim/core/scheduled_event.h"
#include "sim/core/scheduler.h"
#include "sim/core/signal.h"
#include "sim/core/field.h"
#include "sim/models/pwm_generator.h"

namespace vandrel::sim {

class PwmModule : public Peripheral {
 public:
  // Offsets and bits are the register header's (driverlib/hw/hw_pwm.h).
  static constexpr unsigned kOutputs = PWM_NUM_OUTPUTS;
  static constexpr Field kCcPwmDiv = Field::of(PWM_CC_PWMDIV_M);

  // Listens to the clock tree for changes of the system clock.
  PwmModule(std::string name, Scheduler& scheduler, ClockTree& clocks);
  PwmModule(Scheduler& scheduler, ClockTree& clocks) : PwmModule("PWM0", scheduler, clocks) {}
  ~PwmModule() override;
  PwmModule(const PwmModule&) = delete;
  PwmModule& operator=(const PwmModule&) = delete;

  std::string_view name() const override { return name_; }
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value) override;
  bool implements(std::uint32_t offset) const override;

  // M0PWMn as it leaves the module, named "m0pwm0".."m0pwm7".
  Signal& output(unsigned n);
  // "M0PWM0".."M0PWM7".
  Signal* signal(std::string_view name) override;

  // The PWM clock in Hz that CC and the system clock give now.
  std::uint32_t pwmClockHz() const;

  // The module's run-mode clock gate (on until told otherwise).
  void setClocked(bool on) override;

  // The chip's reset: every register 0, every generator stopped at its
  // reset state, every output low; the clock gate stays as it is.
  void reset() override;
  // Registers, each generator's engine and tick clock, the outputs' levels
  // and the gate. A generator's next edge is timed again on load only if
  // someone watches its outputs then (as reschedule does at any time).
  void state(StateIo& io) override;

 private:
  struct GeneratorRegs {
    std::uint32_t ctl = 0, load = 0, cmpA = 0, cmpB = 0, genA = 0, genB = 0;
    std::uint32_t dbCtl = 0, dbRise = 0, dbFall = 0;
  };
  // Where a running generator's ticks fall in time: tick originTick at
  // origin, then one tick every `divisor` system clocks.
  struct TickClock {
    SimTime origin = 0;
    PwmGenerator::Tick originTick = 0;
    std::uint32_t systemHz = 0;
    std::uint32_t divisor = 1;
    SimTime timeOf(PwmGenerator::Tick tick) const;
    // The first tick that is not due yet at `now`.
    PwmGenerator::Tick limitAt(SimTime now) const;
  };
  // The edges of a generator's train (PwmGenerator::train) in turn, each at
  // its time: the unit's times from one repeat to the next by additions,
  // exact as TickClock::timeOf.
  class Bulk : public Scheduler::Stream {
   public:
    Bulk(PwmModule& module, unsigned g) : module_(module), g_(g) {}
    void start(PwmGenerator::Train train, const TickClock& clock);
    // Whether it has an edge to come, and its time.
    bool due() const { return due_; }
    SimTime when() const { return when_; }
    void step() override;
    void stop() { due_ = false; }

   private:
    const PwmGenerator::Train::Step& current() const;
    PwmGenerator::Tick currentTick() const;
    void next();
    SimTime timeOfCurrent() const;
    // The changes one by one through the outputs' set().
    void stepOneByOne();
    // The changes up to the next thing due as batches (Signal::deliver).
    void stepInBatches(Signal::Batch& batch);

    PwmModule& module_;
    unsigned g_;
    PwmGenerator::Train train_;
    TickClock clock_;
    std::size_t index_ = 0;  // into lead, then into unit
    bool inUnit_ = false;
    std::int64_t repeat_ = 0;  // of the unit
    // The unit's start this repeat as (unitStart - originTick) * divisor
    // system clocks times 1e12 = quotient * hz + remainder, and the same
    // split of one unit's length and of each step's offset.
    SimTime quotient_ = 0, remainder_ = 0, unitQuotient_ = 0, unitRemainder_ = 0;
    std::vector<std::pair<SimTime, SimTime>> offsets_;
    // Whether unit step i is at another tick than the step before it.
    std::vector<unsigned char> newTick_;
    bool due_ = false;
    SimTime when_ = 0;
    std::vector<Signal::Change> changes_;  // a batch being made
  };
  struct Generator {
    Generator(Scheduler& scheduler, PwmModule& module, unsigned g) : pending(scheduler), bulk(module, g) {}
    GeneratorRegs regs;
    PwmGenerator engine;
    TickClock clock;  // valid while the counter runs
    // The event of the next edge of a watched output, and the generator as
    // it will be then (what sync would work out again at that instant).
    ScheduledEvent pending;
    std::optional<PwmGenerator> atPending;
    // Or, while only recorders watch, its edges as a stream.
    Bulk bulk;
  };

  std::uint32_t readGenerator(Generator& gen, std::uint32_t offset);
  void writeGenerator(unsigned g, std::uint32_t offset, std::uint32_t value);
  PwmGenerator::Settings settings(const Generator& gen) const;
  // Whether generator g's counter steps: enabled, with the module clocked.
  bool running(unsigned g) const;
  // Sets the counter's clock after it starts (or resumes) now.
  void start(unsigned g);
  // Brings generator g up to now with its current registers.
  void sync(unsigned g);
  void reschedule(unsigned g);
  void stopBulk(unsigned g);
  // Output i of generator g takes `level` (before ENABLE and INVERT) now.
  void drive(unsigned g, unsigned i, bool level);
  void updatePins(unsigned g);
  // Re-times every running generator after a change of the PWM clock.
  void retime();
  std::uint32_t divisor() const;

  std::string name_;
  Scheduler& scheduler_;
  const ClockTree& clocks_;
  std::uint32_t ctl_ = 0, enable_ = 0, invert_ = 0, intEn_ = 0, cc_ = 0;
  bool clocked_ = true;
  static_assert(PWM_NUM_GENS == 4);
  std::array<Generator, PWM_NUM_GENS> generators_{Generator(scheduler_, *this, 0), Generator(scheduler_, *this, 1),
                                                  Generator(scheduler_, *this, 2), Generator(scheduler_, *this, 3)};
  std::array<std::unique_ptr<Signal>, kOutputs> outputs_;
  // Lets the clock-change listener, which the clock tree keeps, outlive us.
  std::shared_ptr<PwmModule*> self_;
};

}  // namespace vandrel::sim
