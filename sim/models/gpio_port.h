// One GPIO port (A..Q, no I and O) on the high-performance bus aperture: its
// registers, its eight pins and its interrupt logic.
//
// Routing: a pin carries a peripheral function while the port's run-mode
// clock is on (setClocked), its AFSEL and DEN bits are 1, its AMSEL bit is 0;
// its PCTL field selects the function (routedFunction).
//
// The pins: each is a Signal ("pf2") at the level on the pad. What drives it,
// first that applies:
// - a peripheral output connected to it (connectOutput) while the pin is
//   routed to that function;
// - the port, as plain GPIO output (clocked, DIR 1, DEN 1, AFSEL 0): its
//   DATA bit;
// - the world outside the chip (drive: 0, 1, or nothing);
// - its pull-up (PUR, 1) or pull-down (PDR, 0);
// - else it rests at its rest level (setRestLevel, low unless told).
// A peripheral input connected to a pin (connectInput) follows the pin while
// the pin is routed to it and rests at its idle level otherwise.
//
// DATA: the address bits 9:2 mask the bits an access touches; a read gives
// the DATA bit of an output pin and the level on the pad of any other, and 0
// for a pin with DEN 0. The interrupt logic watches the same input levels
// (DEN 0 reads 0): IS 1 senses a level (RIS follows the pin while it matches
// IEV), IS 0 an edge (IBE both, else IEV 1 rising, 0 falling) that latches
// RIS until ICR clears it; MIS = RIS & IM. The port's interrupt line is
// MIS != 0; a port built with one line per pin (P and Q) has SI, and with SI
// bit 0 set pin n drives line n alone.
//
// A pin that a peripheral output drives follows it edge by edge only while
// the pin is watched (has a listener); otherwise its level is brought up to
// date when read, and such a pin's edges raise no GPIO interrupt. It acts on
// the edges (Signal::subscribe) only while one of its own listeners acts or
// its interrupt is unmasked, and otherwise records them.
//
// All registers reset to 0. Reads of offsets that are not modelled give 0 and
// writes to them are ignored.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driverlib/hw/hw_gpio.h"
#include "sim/core/peripheral.h"
#include "sim/core/scheduler.h"
#include "sim/core/signal.h"

namespace vandrel::sim {

class GpioPort : public Peripheral {
 public:
  // The chip's ports in address order: port n sits at 0x40058000 + 0x1000 n
  // and is bit n of the GPIO clock-gating registers.
  static constexpr std::string_view kLetters = "ABCDEFGHJKLMNPQ";
  static constexpr unsigned kPins = 8;
  // Offsets below this are DATA: the address bits 9:2 are the mask.
  static constexpr std::uint32_t kDataEnd = GPIO_O_DIR;

  static_assert(kLetters.size() == GPIO_NUM_PORTS && kPins == GPIO_PINS_PER_PORT);

  using RoutingListener = std::function<void()>;

  // `name` ends in the port's letter, one of kLetters ("GPIOF"); any other
  // throws std::invalid_argument. `irqs`: the port's interrupt line, or one
  // per pin for a port with SI (the first is the port's while SI is 0).
  GpioPort(std::string name, const Scheduler& scheduler, std::vector<IrqLine> irqs = {});
  GpioPort(char letter, const Scheduler& scheduler) : GpioPort(std::string("GPIO") + letter, scheduler) {}
  GpioPort(const GpioPort&) = delete;
  GpioPort& operator=(const GpioPort&) = delete;

  std::string_view name() const override { return name_; }
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value) override;
  bool implements(std::uint32_t offset) const override;

  char letter() const { return name_.back(); }
  unsigned index() const { return index_; }

  // The PCTL function number of `pin` while the pin is handed to a
  // peripheral (clocked, AFSEL = 1, DEN = 1, AMSEL = 0); nullopt otherwise.
  std::optional<unsigned> routedFunction(unsigned pin) const;

  // Called after a register write or a clock change that changed
  // routedFunction() of a pin.
  void onRoutingChange(RoutingListener listener);

  // The port's run-mode clock: without it no pin carries a peripheral signal
  // or drives a GPIO output (the registers keep their values). Off at reset.
  void setClocked(bool on) override;
  bool clocked() const { return clocked_; }

  // The chip's reset: every register 0, the clock off, nothing latched.
  // What drives the pins from outside stays.
  void reset() override;

  // Pin n on the pad, named after the port ("pf2").
  Signal& pin(unsigned n) { return *pins_.at(n); }
  // "PF2" style names give the pin's signal too.
  Signal* signal(std::string_view name) override;
  // What drives pin n from outside the chip: a level, or nothing (high
  // impedance).
  void drive(unsigned n, std::optional<bool> level);
  // The level pin n rests at with nothing driving it and no pull.
  void setRestLevel(unsigned n, bool level);
  // `source` drives pin n while the pin is routed to `function`; it must
  // outlive the port's use of it (the board's models go together).
  void connectOutput(unsigned n, unsigned function, Signal& source);
  // `input` follows pin n while the pin is routed to `function`, and rests
  // at `idle` otherwise.
  void connectInput(unsigned n, unsigned function, Signal& input, bool idle);

  // Whether something acts at once on a change of pin n's pad (a listener
  // of the pin or of the peripheral input it feeds that acts, or the pin's
  // unmasked interrupt), rather than only its registers and recorders
  // taking it in.
  bool actsOn(unsigned n) const {
    return pins_.at(n)->acted() || ((im_ >> n) & 1u) != 0 || (inputsTo_[n] && inputsTo_[n]->input->acted());
  }

  // RIS as it reads now.
  std::uint32_t rawInterrupts() const;

  // Every register, and the clock; the routing listeners hear nothing.
  void state(StateIo& io) override;

 private:
  struct Slot {
    std::uint32_t* value;
    std::uint32_t width;  // the bits the register implements
  };
  struct Output {
    unsigned function;
    Signal* source;
    std::optional<Signal::ListenerId> following;
    bool acts = true;  // how it follows: subscribed, or recording only
  };
  struct Input {
    unsigned function;
    Signal* input;
    bool idle;
  };
  // The pins that follow their sources as recorders, taking a batch of their
  // sources' changes at once (Signal::deliver).
  class Follower : public Signal::BatchRecorder {
   public:
    explicit Follower(GpioPort& port) : port_(port) {}
    void take(const Signal::Batch& batch) override;
    bool route(const Signal::Batch& batch, Signal::Batch& to) const override;

   private:
    GpioPort& port_;
  };

  std::optional<Slot> slot(std::uint32_t offset);
  std::optional<Slot> slot(std::uint32_t offset) const { return const_cast<GpioPort*>(this)->slot(offset); }
  bool hasSummary() const { return irqs_.size() == kPins; }
  template <typename Change>
  void changeRouting(Change change);
  bool routedTo(unsigned n, unsigned function) const { return routedFunction(n) == function; }
  bool drivesOutput(unsigned n) const;
  // The level on pin n's pad now.
  bool padLevel(unsigned n) const;
  // Brings every pin, every connected input and the interrupt logic up to
  // the registers and the drives now.
  void update();
  void updatePin(unsigned p);
  // Listens to the connected sources exactly while their pins are watched
  // and routed.
  void follow(unsigned n);
  // A new level on pin n's pad: its input (DEN applied) for DATA reads and
  // edge sensing. Whether the input changed.
  bool sense(unsigned n, bool padHigh);
  void updateIrq();

  std::string name_;
  unsigned index_;
  const Scheduler& scheduler_;
  std::vector<IrqLine> irqs_;
  std::uint32_t data_ = 0;
  std::uint32_t dir_ = 0;
  std::uint32_t is_ = 0;
  std::uint32_t ibe_ = 0;
  std::uint32_t iev_ = 0;
  std::uint32_t im_ = 0;
  std::uint32_t risEdge_ = 0;  // edge-latched RIS bits
  std::uint32_t afsel_ = 0;
  std::uint32_t dr2r_ = 0;
  std::uint32_t dr4r_ = 0;
  std::uint32_t dr8r_ = 0;
  std::uint32_t odr_ = 0;
  std::uint32_t pur_ = 0;
  std::uint32_t pdr_ = 0;
  std::uint32_t slr_ = 0;
  std::uint32_t den_ = 0;
  std::uint32_t amsel_ = 0;
  std::uint32_t pctl_ = 0;
  std::uint32_t si_ = 0;
  std::uint32_t pc_ = 0;
  bool clocked_ = false;
  std::uint32_t inputs_ = 0;  // the input level of each pin (DEN applied), as last sensed
  std::uint32_t rest_ = 0;
  std::uint32_t irqLevels_ = 0;  // the level of each interrupt line
  std::array<std::optional<bool>, kPins> external_{};
  std::array<std::unique_ptr<Signal>, kPins> pins_;
  std::array<std::optional<Output>, kPins> outputs_;
  std::array<std::optional<Input>, kPins> inputsTo_;
  std::vector<RoutingListener> routingListeners_;
  Follower follower_{*this};
};

}  // namespace vandrel::sim
