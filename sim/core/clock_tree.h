// What the clock tree tells the rest of the board: the frequencies that the
// CPU and the peripherals run from. The system-control model implements it.
#pragma once

#include <cstdint>
#include <functional>

namespace vandrel::sim {

class ClockTree {
 public:
  virtual ~ClockTree() = default;
  virtual std::uint32_t systemClockHz() const = 0;
  // The precision internal oscillator, 16 MHz (the UART's alternate clock).
  virtual std::uint32_t pioscHz() const { return 16'000'000; }
  // Called after every change of the system clock frequency, with the new one.
  virtual void onSystemClockChange(std::function<void(std::uint32_t)> listener) = 0;
};

}  // namespace vandrel::sim
