/*
 * Feeds the edges of two signals to a meter per pin and one for the pair, without storing them.
 * Edges arrive one by one through edge() or in batches through take(). Until the first signal
 * moves, only the pins' levels are followed; its first edge sets from_, and the first edge later
 * than that creates the meters.
 */
#include "sim/waves/pair_monitor.h"

#include <array>
#include <utility>

namespace vandrel::sim {

PairMonitor::PairMonitor(std::string firstName, Signal& first, std::string secondName,
                         Signal& second)
    : pins_{Pin{std::move(firstName), first}, Pin{std::move(secondName), second}} {
  for (bool which : {false, true}) {
    Pin& pin = pins_[which];
    pin.level = pin.signal.level();
    auto listener = [this, which](SimTime t, bool level) { edge(which, t, level); };
    // One signal twice hears each change twice, one by one.
    pin.listener = &first == &second ? pin.signal.record(std::move(listener))
                                     : pin.signal.record(std::move(listener), *this);
  }
}

PairMonitor::~PairMonitor() {
  // The listeners use this monitor, so they have to go before it does.
  for (Pin& pin : pins_) pin.signal.unsubscribe(pin.listener);
}

PairMonitor::Meters PairMonitor::metersFrom(SimTime t) const {
  const Pin& a = pins_[0];
  const Pin& b = pins_[1];
  return {PinMeter(a.name, a.level), PinMeter(b.name, b.level),
          PairMeter(a.name, b.name, a.level, b.level, t)};
}

// If the first pin rises at 100, the second falls at 100 and the first falls at 160, the meters
// start at 100 with levels high and low, and 160 is the first edge they count.
void PairMonitor::edge(bool second, SimTime t, bool level) {
  if (from_ && t > *from_) {
    if (!meters_) meters_.emplace(metersFrom(*from_));
    (second ? meters_->second : meters_->first).edge(t, level);
    meters_->pair.edge(second, t, level);
  } else if (!from_ && !second) {
    from_ = t;
  }
  // Stored last, because metersFrom() above needs the levels from before this edge.
  pins_[second].level = level;
}

void PairMonitor::take(const Signal::Batch& batch) {
  // Which pin each line is, if either.
  std::array<int, Signal::Batch::kMaxLines> pin{};
  for (unsigned i = 0; i < batch.lineCount; ++i) {
    pin[i] = -1;
    for (bool second : {false, true})
      if (batch.lines[i] == &pins_[second].signal) pin[i] = second;
  }
  std::size_t k = 0;
  for (; k < batch.count && !meters_; ++k) {
    const Signal::Change& c = batch.changes[k];
    if (pin[c.line] >= 0) edge(pin[c.line] == 1, c.when, c.level);
  }
  // The edge that created the meters was already passed to them by edge(), and k now points past
  // it.
  if (k == batch.count) return;
  // Once the meters run, every later edge is theirs (edges come in time
  // order, and the first of theirs came after from()).
  Meters& m = *meters_;
  for (; k < batch.count; ++k) {
    const Signal::Change& c = batch.changes[k];
    const int p = pin[c.line];
    if (p < 0) continue;
    (p == 1 ? m.second : m.first).edge(c.when, c.level);
    m.pair.edge(p == 1, c.when, c.level);
    pins_[p].level = c.level;
  }
}

PwmReport PairMonitor::report(SimTime end) const {
  // Without meters, no edge came after from_, so fresh ones made from the current levels give the
  // right figures.
  const Meters m = meters_ ? *meters_ : metersFrom(from_.value_or(end));
  return PwmReport({m.first.measurement(), m.second.measurement()}, {m.pair.measurement()});
}

}  // namespace vandrel::sim
