// One GPIO port (A..Q, no I and O) on the high-performance bus aperture.
//
// The model keeps the port's registers and answers one question for the
// board: which peripheral function, if any, a pin is routed to. A pin carries
// a peripheral signal while the port's run-mode clock is on (the board says
// so with setClocked), its AFSEL and DEN bits are 1, its AMSEL bit is 0, and
// its PCTL field selects the signal. DATA is kept as a register (address bits
// 9:2 mask the bits an access touches); the pins are not driven from it.
//
// All registers reset to 0. Reads of offsets that are not modelled give 0 and
// writes to them are ignored.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driverlib/hw/hw_gpio.h"
#include "sim/core/peripheral.h"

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
  // throws std::invalid_argument.
  explicit GpioPort(std::string name);
  explicit GpioPort(char letter) : GpioPort(std::string("GPIO") + letter) {}

  std::string_view name() const override { return name_; }
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value) override;
  bool implements(std::uint32_t offset) const override;

  char letter() const { return name_.back(); }
  unsigned index() const { return index_; }

  // The PCTL function number of `pin` while the pin is handed to a
  // peripheral (AFSEL = 1, DEN = 1, AMSEL = 0); nullopt otherwise.
  std::optional<unsigned> routedFunction(unsigned pin) const;

  // Called after a register write or a clock change that changed
  // routedFunction() of a pin.
  void onRoutingChange(RoutingListener listener);

  // The port's run-mode clock: without it no pin carries a peripheral signal
  // (the registers keep their values). Off at reset.
  void setClocked(bool on) override;
  bool clocked() const { return clocked_; }

  // The chip's reset: every register 0, the clock off.
  void reset() override;

 private:
  struct Slot {
    std::uint32_t* value;
    std::uint32_t width;  // the bits the register implements
  };
  std::optional<Slot> slot(std::uint32_t offset);
  std::optional<Slot> slot(std::uint32_t offset) const { return const_cast<GpioPort*>(this)->slot(offset); }
  static bool affectsRouting(std::uint32_t offset);
  template <typename Change>
  void changeRouting(Change change);

  std::string name_;
  unsigned index_;
  std::uint32_t data_ = 0;
  std::uint32_t dir_ = 0;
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
  std::uint32_t pc_ = 0;
  bool clocked_ = false;
  std::vector<RoutingListener> routingListeners_;
};

}  // namespace vandrel::sim
