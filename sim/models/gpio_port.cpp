#include "sim/models/gpio_port.h"

#include <array>
#include <stdexcept>
#include <utility>

namespace vandrel::sim {

namespace {

constexpr std::uint32_t kPinBits = 0xFF;

// Offset bits 9:2 of a DATA access select the bits it reads or writes.
constexpr std::uint32_t dataMask(std::uint32_t offset) { return (offset >> 2) & kPinBits; }

}  // namespace

GpioPort::GpioPort(char letter) {
  const auto n = kLetters.find(letter);
  if (n == std::string_view::npos)
    throw std::invalid_argument(std::string("no GPIO port ") + letter);
  name_ = std::string("GPIO") + letter;
  index_ = static_cast<unsigned>(n);
}

std::optional<GpioPort::Slot> GpioPort::slot(std::uint32_t offset) {
  switch (static_cast<Reg>(offset)) {
    case Reg::Dir:
      return Slot{&dir_, kPinBits};
    case Reg::AfSel:
      return Slot{&afsel_, kPinBits};
    case Reg::Dr2r:
      return Slot{&dr2r_, kPinBits};
    case Reg::Dr4r:
      return Slot{&dr4r_, kPinBits};
    case Reg::Dr8r:
      return Slot{&dr8r_, kPinBits};
    case Reg::Odr:
      return Slot{&odr_, kPinBits};
    case Reg::Pur:
      return Slot{&pur_, kPinBits};
    case Reg::Pdr:
      return Slot{&pdr_, kPinBits};
    case Reg::Slr:
      return Slot{&slr_, kPinBits};
    case Reg::Den:
      return Slot{&den_, kPinBits};
    case Reg::AmSel:
      return Slot{&amsel_, kPinBits};
    case Reg::PCtl:
      return Slot{&pctl_, 0xFFFFFFFF};  // 4 bits a pin
    case Reg::Pc:
      return Slot{&pc_, 0xFFFF};  // 2 bits a pin
    default:
      return std::nullopt;
  }
}

bool GpioPort::affectsRouting(std::uint32_t offset) {
  switch (static_cast<Reg>(offset)) {
    case Reg::AfSel:
    case Reg::Den:
    case Reg::AmSel:
    case Reg::PCtl:
      return true;
    default:
      return false;
  }
}

std::uint32_t GpioPort::read(std::uint32_t offset) {
  if (offset < kDataEnd) return data_ & dataMask(offset);
  const auto s = slot(offset);
  return s ? *s->value : 0;
}

void GpioPort::write(std::uint32_t offset, std::uint32_t value) {
  if (offset < kDataEnd) {
    const std::uint32_t mask = dataMask(offset);
    data_ = (data_ & ~mask) | (value & mask);
    return;
  }
  const auto s = slot(offset);
  if (!s) return;

  const bool routing = affectsRouting(offset);
  std::array<std::optional<unsigned>, kPins> before;
  if (routing)
    for (unsigned p = 0; p < kPins; ++p) before[p] = routedFunction(p);

  *s->value = value & s->width;

  if (!routing) return;
  for (unsigned p = 0; p < kPins; ++p) {
    if (routedFunction(p) != before[p]) {
      for (auto& l : routingListeners_) l();
      return;
    }
  }
}

std::optional<unsigned> GpioPort::routedFunction(unsigned pin) const {
  if (pin >= kPins) return std::nullopt;
  const std::uint32_t bit = 1u << pin;
  if (!(afsel_ & bit) || !(den_ & bit) || (amsel_ & bit)) return std::nullopt;
  return (pctl_ >> (kPctlBitsPerPin * pin)) & 0xF;
}

void GpioPort::onRoutingChange(RoutingListener listener) {
  routingListeners_.push_back(std::move(listener));
}

}  // namespace vandrel::sim
