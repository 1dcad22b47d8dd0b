#include "sim/models/gpio_port.h"

#include <array>
#include <cctype>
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

GpioPort::GpioPort(std::string name, const Scheduler& scheduler, std::vector<IrqLine> irqs)
    : name_(std::move(name)), scheduler_(scheduler), irqs_(std::move(irqs)) {
  const auto n = name_.empty() ? std::string_view::npos : kLetters.find(name_.back());
  if (n == std::string_view::npos) throw std::invalid_argument("no GPIO port " + name_);
  if (!irqs_.empty() && irqs_.size() != 1 && irqs_.size() != kPins)
    throw std::invalid_argument(name_ + ": a port has one interrupt line or one per pin");
  index_ = static_cast<unsigned>(n);
  const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(letter())));
  for (unsigned p = 0; p < kPins; ++p) {
    pins_[p] = std::make_unique<Signal>(std::string(1, 'p') + lower + static_cast<char>('0' + p), false);
    pins_[p]->setDriver({.refresh = [this, p] { pins_[p]->set(scheduler_.now(), padLevel(p)); },
                         .watchChanged = [this, p](bool) { follow(p); }});
  }
}

std::optional<GpioPort::Slot> GpioPort::slot(std::uint32_t offset) {
  switch (offset) {
    case GPIO_O_DIR: return Slot{&dir_, kPinBits};
    case GPIO_O_IS: return Slot{&is_, kPinBits};
    case GPIO_O_IBE: return Slot{&ibe_, kPinBits};
    case GPIO_O_IEV: return Slot{&iev_, kPinBits};
    case GPIO_O_IM: return Slot{&im_, kPinBits};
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
    case GPIO_O_SI:
      if (hasSummary()) return Slot{&si_, GPIO_SI_SUM};
      return std::nullopt;
    default: return std::nullopt;
  }
}

bool GpioPort::implements(std::uint32_t offset) const {
  return offset < kDataEnd || offset == GPIO_O_RIS || offset == GPIO_O_MIS || offset == GPIO_O_ICR ||
         slot(offset).has_value();
}

template <typename Change>
void GpioPort::changeRouting(Change change) {
  std::array<std::optional<unsigned>, kPins> before;
  for (unsigned p = 0; p < kPins; ++p) before[p] = routedFunction(p);
  change();
  update();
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
    for (std::uint32_t* r : {&data_, &dir_, &is_, &ibe_, &iev_, &im_, &risEdge_, &afsel_, &dr2r_, &dr4r_, &dr8r_,
                             &odr_, &pur_, &pdr_, &slr_, &den_, &amsel_, &pctl_, &si_, &pc_})
      *r = 0;
    clocked_ = false;
  });
  // What was latched before the reset is gone, whatever the pins did since.
  risEdge_ = 0;
  updateIrq();
}

std::uint32_t GpioPort::rawInterrupts() const {
  // Level-sensed pins: set while the input matches IEV.
  const std::uint32_t level = ~(inputs_ ^ iev_) & is_ & kPinBits;
  return (risEdge_ & ~is_) | level;
}

std::uint32_t GpioPort::read(std::uint32_t offset) {
  if (offset < kDataEnd) {
    // An output reads back its DATA bit, any other pin its input level.
    const std::uint32_t value = ((data_ & dir_ & ~afsel_) | (inputs_ & ~(dir_ & ~afsel_))) & den_;
    return value & dataMask(offset);
  }
  switch (offset) {
    case GPIO_O_RIS: return rawInterrupts();
    case GPIO_O_MIS: return rawInterrupts() & im_;
    case GPIO_O_ICR: return 0;
    default: break;
  }
  const auto s = slot(offset);
  return s ? *s->value : 0;
}

void GpioPort::write(std::uint32_t offset, std::uint32_t value) {
  if (offset < kDataEnd) {
    const std::uint32_t mask = dataMask(offset);
    data_ = (data_ & ~mask) | (value & mask);
    update();
    return;
  }
  if (offset == GPIO_O_ICR) {
    risEdge_ &= ~(value & kPinBits);  // level-sensed bits follow their pins
    updateIrq();
    return;
  }
  const auto s = slot(offset);
  if (!s) return;
  switch (offset) {
    case GPIO_O_AFSEL:
    case GPIO_O_DEN:
    case GPIO_O_AMSEL:
    case GPIO_O_PCTL: changeRouting([&] { *s->value = value & s->width; }); return;
    case GPIO_O_IM:
      *s->value = value & s->width;
      for (unsigned p = 0; p < kPins; ++p) follow(p);
      updateIrq();
      return;
    case GPIO_O_IS:
    case GPIO_O_IBE:
    case GPIO_O_IEV:
    case GPIO_O_SI:
      *s->value = value & s->width;
      updateIrq();
      return;
    case GPIO_O_DIR:
    case GPIO_O_PUR:
    case GPIO_O_PDR:
      *s->value = value & s->width;
      update();
      return;
    default: *s->value = value & s->width; return;
  }
}

std::optional<unsigned> GpioPort::routedFunction(unsigned pin) const {
  if (pin >= kPins || !clocked_) return std::nullopt;
  const std::uint32_t bit = 1u << pin;
  if (!(afsel_ & bit) || !(den_ & bit) || (amsel_ & bit)) return std::nullopt;
  // A field of 0 comes back as 0, which is distinct from the nullopt of an unrouted pin.
  return (pctl_ >> (GPIO_PCTL_FIELD_BITS * pin)) & GPIO_PCTL_FIELD_M;
}

void GpioPort::onRoutingChange(RoutingListener listener) { routingListeners_.push_back(std::move(listener)); }

bool GpioPort::drivesOutput(unsigned n) const {
  const std::uint32_t bit = 1u << n;
  return clocked_ && (dir_ & bit) && (den_ & bit) && !(afsel_ & bit);
}

bool GpioPort::padLevel(unsigned n) const {
  const std::uint32_t bit = 1u << n;
  if (outputs_[n] && routedTo(n, outputs_[n]->function)) return outputs_[n]->source->level();
  if (drivesOutput(n)) return (data_ & bit) != 0;
  if (external_[n]) return *external_[n];
  if (pur_ & bit) return true;
  if (pdr_ & bit) return false;
  return (rest_ & bit) != 0;
}

void GpioPort::update() {
  for (unsigned p = 0; p < kPins; ++p) updatePin(p);
  updateIrq();
}

void GpioPort::updatePin(unsigned p) {
  const SimTime now = scheduler_.now();
  follow(p);
  // A pin that follows its source unwatched is read from it when asked.
  const bool lazy = outputs_[p] && routedTo(p, outputs_[p]->function) && !outputs_[p]->following;
  const bool level = lazy ? pins_[p]->level() : padLevel(p);
  if (!lazy) pins_[p]->set(now, level);
  if (inputsTo_[p]) inputsTo_[p]->input->set(now, routedTo(p, inputsTo_[p]->function) ? level : inputsTo_[p]->idle);
  if (!lazy) sense(p, level);
}

void GpioPort::follow(unsigned n) {
  if (!outputs_[n]) return;
  Output& o = *outputs_[n];
  const bool wanted = pins_[n]->watched() && routedTo(n, o.function);
  // The pin acts on its source's edges if a listener of the pin acts on them
  // or the pin's interrupt is unmasked; otherwise it only passes them on to
  // recorders (its input and RIS latch them all the same, and every register
  // access comes after the edges before it).
  const bool acts = pins_[n]->acted() || ((im_ >> n) & 1u) != 0;
  if (o.following && (!wanted || o.acts != acts)) o.source->unsubscribe(*std::exchange(o.following, std::nullopt));
  if (wanted && !o.following) {
    // Followed only while routed: every change of the routing goes through
    // update(), which stops following first.
    auto listener = [this, n](SimTime t, bool level) {
      pins_[n]->set(t, level);
      // Only an enabled pin's interrupt can change the line.
      if (sense(n, level) && (im_ >> n) & 1u) updateIrq();
    };
    o.acts = acts;
    o.following = acts ? o.source->subscribe(std::move(listener)) : o.source->record(std::move(listener), follower_);
    pins_[n]->set(scheduler_.now(), o.source->level());
  }
}

bool GpioPort::Follower::route(const Signal::Batch& batch, Signal::Batch& to) const {
  to = Signal::Batch{.changes = batch.changes, .count = batch.count, .lines = {}, .lineCount = batch.lineCount};
  for (unsigned i = 0; i < batch.lineCount; ++i) {
    for (unsigned n = 0; n < kPins; ++n) {
      const auto& o = port_.outputs_[n];
      if (!o || !o->following || o->acts || o->source != batch.lines[i]) continue;
      if (to.lines[i] != nullptr) return false;  // one source on two pins: one by one
      to.lines[i] = port_.pins_[n].get();
    }
  }
  return true;
}

void GpioPort::Follower::take(const Signal::Batch& batch) {
  Signal::Batch to;
  route(batch, to);
  // Each pin's input and edge latch as its changes one by one would leave
  // them: they alternate, so the first two show every edge the latch can
  // take, and the last the level.
  for (unsigned i = 0; i < to.lineCount; ++i) {
    if (to.lines[i] == nullptr) continue;
    unsigned n = 0;
    while (port_.pins_[n].get() != to.lines[i]) ++n;
    unsigned seen = 0;
    for (std::size_t k = 0; k < batch.count && seen < 2; ++k) {
      if (batch.changes[k].line != i) continue;
      port_.sense(n, batch.changes[k].level);
      ++seen;
    }
    for (std::size_t k = batch.count; seen == 2 && k-- > 0;) {
      if (batch.changes[k].line != i) continue;
      port_.sense(n, batch.changes[k].level);
      break;
    }
  }
  Signal::deliver(to);
}

bool GpioPort::sense(unsigned n, bool padHigh) {
  const std::uint32_t bit = 1u << n;
  const bool level = padHigh && (den_ & bit) != 0;
  const bool was = (inputs_ & bit) != 0;
  if (level == was) return false;
  inputs_ ^= bit;
  if (is_ & bit) return true;  // level-sensed: RIS follows the input
  const bool wanted = (ibe_ & bit) != 0 || level == ((iev_ & bit) != 0);
  if (wanted) risEdge_ |= bit;
  return true;
}

void GpioPort::updateIrq() {
  const std::uint32_t mis = rawInterrupts() & im_;
  std::uint32_t lines = 0;
  if (hasSummary() && (si_ & GPIO_SI_SUM))
    lines = mis;  // pin n on line n
  else if (mis != 0)
    lines = 1;
  if (lines == irqLevels_) return;
  const std::uint32_t changed = lines ^ irqLevels_;
  irqLevels_ = lines;
  for (unsigned l = 0; l < irqs_.size(); ++l)
    if ((changed >> l) & 1u && irqs_[l]) irqs_[l](((lines >> l) & 1u) != 0);
}

Signal* GpioPort::signal(std::string_view name) {
  if (name.size() != 3 || name[0] != 'P' || name[1] != letter() || name[2] < '0' || name[2] > '7') return nullptr;
  return pins_[static_cast<unsigned>(name[2] - '0')].get();
}

void GpioPort::drive(unsigned n, std::optional<bool> level) {
  external_.at(n) = level;
  // Only pin n's pad can change (a line's far end drives it at every edge).
  updatePin(n);
  updateIrq();
}

void GpioPort::setRestLevel(unsigned n, bool level) {
  const std::uint32_t bit = 1u << n;
  rest_ = level ? rest_ | bit : rest_ & ~bit;
  update();
}

void GpioPort::connectOutput(unsigned n, unsigned function, Signal& source) {
  if (outputs_.at(n)) throw std::logic_error(pins_[n]->name() + " has a peripheral output already");
  outputs_[n] = Output{function, &source, std::nullopt};
  update();
}

void GpioPort::connectInput(unsigned n, unsigned function, Signal& input, bool idle) {
  if (inputsTo_.at(n)) throw std::logic_error(pins_[n]->name() + " has a peripheral input already");
  inputsTo_[n] = Input{function, &input, idle};
  update();
}

void GpioPort::state(StateIo& io) {
  StateIo::Group g(io, name_);
  for (auto [field, value] : {std::pair{"data", &data_}, {"dir", &dir_}, {"is", &is_}, {"ibe", &ibe_}, {"iev", &iev_},
                              {"im", &im_}, {"risEdge", &risEdge_}, {"afsel", &afsel_}, {"dr2r", &dr2r_},
                              {"dr4r", &dr4r_}, {"dr8r", &dr8r_}, {"odr", &odr_}, {"pur", &pur_}, {"pdr", &pdr_},
                              {"slr", &slr_}, {"den", &den_}, {"amsel", &amsel_}, {"pctl", &pctl_}, {"si", &si_},
                              {"pc", &pc_}, {"inputs", &inputs_}, {"rest", &rest_}, {"irqLevels", &irqLevels_}})
    io.field(field, *value);
  io.field("clocked", clocked_);
  for (unsigned p = 0; p < kPins; ++p) {
    StateIo::Group pin(io, pins_[p]->name());
    // What drives the pin from outside (a button held) is state too.
    io.field("external", external_[p]);
    // A pin that follows an unwatched source is brought up to now first.
    bool level = io.saving() ? pins_[p]->level() : false;
    io.field("level", level);
    if (io.loading()) pins_[p]->restoreLevel(level);
  }
  // Each pin follows its source again if someone watches it (nobody does,
  // straight after a load, unless a recorder came first).
  if (io.loading())
    for (unsigned p = 0; p < kPins; ++p) follow(p);
}

}  // namespace vandrel::sim
