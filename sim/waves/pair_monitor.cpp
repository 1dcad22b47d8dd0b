#include "sim/waves/pair_monitor.h"

#include <utility>

namespace vandrel::sim {

PairMonitor::PairMonitor(std::string firstName, Signal& first, std::string secondName,
                         Signal& second)
    : pins_{Pin{std::move(firstName), first}, Pin{std::move(secondName), second}} {
  for (bool second : {false, true}) {
    Pin& pin = pins_[second];
    pin.level = pin.signal.level();
    pin.listener =
        pin.signal.record([this, second](SimTime t, bool level) { edge(second, t, level); });
  }
}

PairMonitor::~PairMonitor() {
  for (Pin& pin : pins_) pin.signal.unsubscribe(pin.listener);
}

PairMonitor::Meters PairMonitor::metersFrom(SimTime t) const {
  const Pin& a = pins_[0];
  const Pin& b = pins_[1];
  return {PinMeter(a.name, a.level), PinMeter(b.name, b.level),
          PairMeter(a.name, b.name, a.level, b.level, t)};
}

void PairMonitor::edge(bool second, SimTime t, bool level) {
  if (from_ && t > *from_) {
    if (!meters_) meters_.emplace(metersFrom(*from_));
    (second ? meters_->second : meters_->first).edge(t, level);
    meters_->pair.edge(second, t, level);
  } else if (!from_ && !second) {
    from_ = t;
  }
  pins_[second].level = level;
}

PwmReport PairMonitor::report(SimTime end) const {
  const Meters m = meters_ ? *meters_ : metersFrom(from_.value_or(end));
  return PwmReport({m.first.measurement(), m.second.measurement()}, {m.pair.measurement()});
}

}  // namespace vandrel::sim
