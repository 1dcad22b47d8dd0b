// One pin of a GPIO port that carries a peripheral signal while the port
// routes it there (AFSEL, DEN, not AMSEL, PCTL = the function), and rests at
// its idle level otherwise.
//
// The route drives the pin signal. It follows the peripheral's signal edge by
// edge only while the pin is watched and routed; otherwise the source has no
// listener here (its driver may then stop timing its edges), and the pin's
// level is read from the source when asked for.
#pragma once

#include <optional>
#include <utility>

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
    pinSignal_.setDriver({.refresh = [this] { pinSignal_.set(scheduler_.now(), level()); },
                          .watchChanged = [this](bool) { follow(); }});
    follow();  // the pin may be watched and routed already
  }
  ~PinRoute() {
    if (following_) source_.unsubscribe(*following_);
  }
  PinRoute(const PinRoute&) = delete;
  PinRoute& operator=(const PinRoute&) = delete;

  bool routed() const { return port_.routedFunction(pin_) == function_; }

  // Called whenever the port's routing may have changed.
  void update() {
    pinSignal_.set(scheduler_.now(), level());
    follow();
  }

 private:
  bool level() const { return routed() ? source_.level() : idle_; }

  // Listens to the source exactly while someone watches the routed pin.
  void follow() {
    const bool wanted = pinSignal_.watched() && routed();
    if (wanted && !following_) {
      following_ = source_.subscribe([this](SimTime t, bool level) {
        if (routed()) pinSignal_.set(t, level);
      });
    } else if (!wanted && following_) {
      source_.unsubscribe(*std::exchange(following_, std::nullopt));
    }
  }

  const Scheduler& scheduler_;
  GpioPort& port_;
  unsigned pin_;
  unsigned function_;
  Signal& source_;
  Signal& pinSignal_;
  bool idle_;
  std::optional<Signal::ListenerId> following_;
};

}  // namespace vandrel::sim
