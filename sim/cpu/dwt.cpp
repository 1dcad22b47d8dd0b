/*
 * Keeps CYCCNT as a count plus the cycle it was taken at, so nothing runs per cycle: CYCCNT reads
 * and control changes first settle the elapsed cycles into it.
 */
#include "sim/cpu/dwt.h"

#include <fmt/format.h>

#include "driverlib/hw/hw_dwt.h"
#include "sim/core/state.h"

namespace vandrel::sim {

Dwt::Dwt(std::function<std::uint64_t()> cycles, std::function<bool()> traceEnabled)
    : cycles_(std::move(cycles)), traceEnabled_(std::move(traceEnabled)) {}

void Dwt::reset() {
  ctrl_ = count_ = 0;
  since_ = cycles_();
  comparators_ = {};
}

void Dwt::state(StateIo& io) {
  StateIo::Group g(io, "DWT");
  io.field("ctrl", ctrl_);
  io.field("count", count_);
  io.field("since", since_);
  for (std::size_t i = 0; i < comparators_.size(); ++i) io.field(fmt::format("comparator{}", i), comparators_[i]);
}

bool Dwt::counting() const { return (ctrl_ & DWT_CTRL_CYCCNTENA) != 0 && traceEnabled_(); }

void Dwt::settle() {
  const std::uint64_t now = cycles_();
  // CYCCNT wraps at 2^32.
  if (counting()) count_ += static_cast<std::uint32_t>(now - since_);
  // Moves on even while not counting, so cycles spent disabled are not added later.
  since_ = now;
}

std::uint32_t Dwt::read(std::uint32_t offset) {
  switch (offset) {
    case DWT_O_CTRL: return DWT_NUMCOMP << DWT_CTRL_NUMCOMP_S | ctrl_;
    case DWT_O_CYCCNT: settle(); return count_;
    default: break;
  }
  // Word index from COMP0: 0x14 bytes past it gives 5, MASK1. Every fourth word is reserved and
  // reads 0.
  const std::uint32_t index = (offset - DWT_O_COMP0) / 4;
  if (offset >= DWT_O_COMP0 && index < comparators_.size() && index % 4 != 3) return comparators_[index];
  return 0;
}

void Dwt::write(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case DWT_O_CTRL:
      // The elapsed cycles must be settled under the old enable bit, before it changes.
      settle();
      ctrl_ = value & DWT_CTRL_CYCCNTENA;
      return;
    case DWT_O_CYCCNT:
      // Brings since_ up to now, so cycles before the write are not added to the new value.
      settle();
      count_ = value;
      return;
    default: break;
  }
  const std::uint32_t index = (offset - DWT_O_COMP0) / 4;
  if (offset >= DWT_O_COMP0 && index < comparators_.size() && index % 4 != 3) comparators_[index] = value;
}

}  // namespace vandrel::sim
