// The data watchpoint and trace unit at 0xE0001000: CYCCNT counts the core's
// cycles, exactly the simulator's cycle count, while DEMCR.TRCENA and
// CTRL.CYCCNTENA are both set; CTRL reads NUMCOMP 4. The four comparators
// keep what is written but watch nothing (a debugger's watchpoints are
// run_control's); the profiling counters and PCSR read 0.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

#include "sim/core/peripheral.h"

namespace vandrel::sim {

class Dwt : public Peripheral {
 public:
  // `cycles` is the core's cycle count now; `traceEnabled` DEMCR.TRCENA.
  Dwt(std::function<std::uint64_t()> cycles, std::function<bool()> traceEnabled);

  std::string_view name() const override { return "DWT"; }
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value) override;
  void reset() override;
  void state(StateIo& io) override;
  // DEMCR.TRCENA is about to change: the count so far is kept.
  void beforeTraceEnableChange() { settle(); }

 private:
  bool counting() const;
  // Folds the cycles counted since the last settle into the count.
  void settle();

  std::function<std::uint64_t()> cycles_;
  std::function<bool()> traceEnabled_;
  std::uint32_t ctrl_ = 0;
  std::uint32_t count_ = 0;        // CYCCNT at `since_`
  std::uint64_t since_ = 0;        // the cycle count it was taken at
  std::array<std::uint32_t, 16> comparators_{};  // COMPn, MASKn, FUNCTIONn, reserved
};

}  // namespace vandrel::sim
