// A digital line (a pin, or a peripheral's output before it reaches a pin).
//
// Whoever drives it calls set() at the scheduler's current time; listeners
// hear only real changes, in time order. Recorders (VCD, edge capture) and
// pin routing subscribe here.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sim/core/time.h"

namespace vandrel::sim {

class Signal {
 public:
  using Listener = std::function<void(SimTime, bool)>;

  explicit Signal(std::string name, bool initial = false)
      : name_(std::move(name)), level_(initial) {}
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  const std::string& name() const { return name_; }
  bool level() const { return level_; }

  void set(SimTime now, bool level) {
    if (level == level_) return;
    level_ = level;
    for (auto& l : listeners_) l(now, level);
  }

  void subscribe(Listener l) { listeners_.push_back(std::move(l)); }

 private:
  std::string name_;
  bool level_;
  std::vector<Listener> listeners_;
};

}  // namespace vandrel::sim
