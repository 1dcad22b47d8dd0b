#include "sim/models/gpio_port.h"

#include <array>
#include <stdexcept>
#include <utility>

namespace vandrel::sim {

namespace {

constexpr std::uint32_t kPinBits = (1u << GpioPort::kPins) - 1;
// PCTL: a function field per pin; PC: an extended-drive field per pin.
constexpr std::uint32_t kPctlBits = 0xFFFFFFFF;
constexpr std::uint32_t kPcBits = (1u << (GPIO_PC_FIELD_BITS * GpioPort::kPins)) - 1;

// Offset bits 9:2 of a DATA access select the bits it reads or writes.
constexpr std::uint32_t dataMask(std::uint32_t offset) { return (offset >> 2) & kPinBits; }

}  // namespace

GpioPort::GpioPort(std::string name) : name_(std::move(name)) {
  const auto n = name_.empty() ? std::string_view::npos : kLetters.find(name_.back());
  if (n == std::string_view::npos) throw std::invalid_argument("no GPIO port " + name_);
  index_ = static_cast<unsigned>(n);
}

std::optional<GpioPort::Slot> GpioPort::slot(std::uint32_t offset) {
  switch (offset) {
    case GPIO_O_DIR: return Slot{&dir_, kPinBits};
    case GPIO_O_AFSEL: return Slot{&afsel_, kPinBits};
    case GPIO_O_DR2R: return Slot{&dr2r_, kPinBits};
    case GPIO_O_DR4R: return Slot{&dr4r_, kPinBits};
    case GPIO_O_DR8R: return Slot{&dr8r_, kPinBits};
    case GPIO_O_ODR: return Slot{&odr_, kPinBits};
    case GPIO_O_PUR: return Slot{&pur_, kPinBits};
    case GPIO_O_PDR: return Slot{&pdr_, kPinBits};
    case GPIO_O_SLR: return Slot{&slr_, kPinBits};
    case GPIO_O_DEN: return Slot{&den_, kPinBits};
    case GPIO_O_AMSEL: return Slot{&amsel_, kPinBits};
    case GPIO_O_PCTL: return Slot{&pctl_, kPctlBits};
    case GPIO_O_PC: return Slot{&pc_, kPcBits};
    default: return std::nullopt;
  }
}

bool GpioPort::affectsRouting(std::uint32_t offset) {
  return offset == GPIO_O_AFSEL || offset == GPIO_O_DEN || offset == GPIO_O_AMSEL || offset == GPIO_O_PCTL;
}

template <typename Change>
void GpioPort::changeRouting(Change change) {
  std::array<std::optional<unsigned>, kPins> before;
  for (unsigned p = 0; p < kPins; ++p) before[p] = routedFunction(p);
  change();
  for (unsigned p = 0; p < kPins; ++p) {
    if (routedFunction(p) != before[p]) {
      for (auto& l : routingListeners_) l();
      return;
    }
  }
}

void GpioPort::setClocked(bool on) {
  changeRouting([&] { clocked_ = on; });
}

void GpioPort::reset() {
  changeRouting([&] {
    for (std::uint32_t* r :
         {&data_, &dir_, &afsel_, &dr2r_, &dr4r_, &dr8r_, &odr_, &pur_, &pdr_, &slr_, &den_, &amsel_, &pctl_, &pc_})
      *r = 0;
    clocked_ = false;
  });
}

bool GpioPort::implements(std::uint32_t offset) const { return offset < kDataEnd || slot(offset).has_value(); }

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

  if (affectsRouting(offset))
    changeRouting([&] { *s->value = value & s->width; });
  else
    *s->value = value & s->width;
}

std::optional<unsigned> GpioPort::routedFunction(unsigned pin) const {
  if (pin >= kPins || !clocked_) return std::nullopt;
  const std::uint32_t bit = 1u << pin;
  if (!(afsel_ & bit) || !(den_ & bit) || (amsel_ & bit)) return std::nullopt;
  return (pctl_ >> (GPIO_PCTL_FIELD_BITS * pin)) & GPIO_PCTL_FIELD_M;
}

void GpioPort::onRoutingChange(RoutingListener listener) { routingListeners_.push_back(std::move(listener)); }

}  // namespace vandrel::sim
