// One pin of a GPIO port that carries a peripheral signal while the port
// routes it there (AFSEL, DEN, not AMSEL, PCTL = the function), and rests at
// its idle level otherwise.
#pragma once

#include <functional>

#include "sim/core/scheduler.h"
#include "sim/core/signal.h"
#include "sim/models/gpio_port.h"

namespace vandrel::sim {

class PinRoute {
 public:
  PinRoute(const Scheduler& scheduler, GpioPort& port, unsigned pin, unsigned function,
           Signal& source, Signal& pinSignal, bool idleLevel)
      : scheduler_(scheduler), port_(port), pin_(pin), function_(function), source_(source),
        pinSignal_(pinSignal), idle_(idleLevel) {
    source_.subscribe([this](SimTime t, bool level) {
      if (routed()) pinSignal_.set(t, level);
    });
  }

  bool routed() const { return port_.routedFunction(pin_) == function_; }

  // Called whenever the port's routing may have changed.
  void update() { pinSignal_.set(scheduler_.now(), routed() ? source_.level() : idle_); }

 private:
  const Scheduler& scheduler_;
  GpioPort& port_;
  unsigned pin_;
  unsigned function_;
  Signal& source_;
  Signal& pinSignal_;
  bool idle_;
};

}  // namespace vandrel::sim
