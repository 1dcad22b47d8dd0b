// One GPIO port (A..Q, no I and O) on the high-performance bus aperture.
//
// The model keeps the port's registers and answers one question for the
// board: which peripheral function, if any, a pin is routed to. A pin carries
// a peripheral signal while its AFSEL and DEN bits are 1, its AMSEL bit is 0,
// and its PCTL field selects the signal; whether the port is clocked is the
// board's to check. DATA is kept as a register (address bits 9:2 mask the
// bits an access touches); the pins are not driven from it.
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

#include "sim/core/peripheral.h"

namespace vandrel::sim {

class GpioPort : public Peripheral {
 public:
  // The chip's ports in address order: port n sits at 0x40058000 + 0x1000 n
  // and is bit n of the GPIO clock-gating registers.
  static constexpr std::string_view kLetters = "ABCDEFGHJKLMNPQ";
  static constexpr unsigned kPins = 8;

  enum class Reg : std::uint32_t {
    Data = 0x000,  // 0x000..0x3FC, the address is the mask
    Dir = 0x400,
    AfSel = 0x420,
    Dr2r = 0x500,
    Dr4r = 0x504,
    Dr8r = 0x508,
    Odr = 0x50C,
    Pur = 0x510,
    Pdr = 0x514,
    Slr = 0x518,
    Den = 0x51C,
    AmSel = 0x528,
    PCtl = 0x52C,
    Pc = 0xFC4,
  };
  static constexpr std::uint32_t kDataEnd = 0x400;  // first offset past DATA
  static constexpr unsigned kPctlBitsPerPin = 4;

  using RoutingListener = std::function<void()>;

  // `letter` is one of kLetters; any other throws std::invalid_argument.
  explicit GpioPort(char letter);

  std::string_view name() const override { return name_; }
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value) override;

  char letter() const { return name_.back(); }
  unsigned index() const { return index_; }

  // The PCTL function number of `pin` while the pin is handed to a
  // peripheral (AFSEL = 1, DEN = 1, AMSEL = 0); nullopt otherwise.
  std::optional<unsigned> routedFunction(unsigned pin) const;

  // Called after a register write that changed routedFunction() of a pin.
  void onRoutingChange(RoutingListener listener);

 private:
  struct Slot {
    std::uint32_t* value;
    std::uint32_t width;  // the bits the register implements
  };
  std::optional<Slot> slot(std::uint32_t offset);
  static bool affectsRouting(std::uint32_t offset);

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
  std::vector<RoutingListener> routingListeners_;
};

}  // namespace vandrel::sim
