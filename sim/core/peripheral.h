// A memory-mapped register block. A model knows only its own registers (by
// offset from its base) and its own pins and lines; the bus decides where it
// sits, the board whether it is clocked and when the chip resets.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "sim/core/signal.h"
#include "sim/core/state.h"

namespace vandrel::sim {

class Peripheral {
 public:
  virtual ~Peripheral() = default;
  virtual std::string_view name() const = 0;
  // Size of the register block in bytes (a multiple of 4 KiB).
  virtual std::uint32_t size() const { return 0x1000; }
  // Word accesses at 4-byte-aligned offsets; the bus turns byte and halfword
  // accesses into these (a narrow write into writeLanes).
  virtual std::uint32_t read(std::uint32_t offset) = 0;
  virtual void write(std::uint32_t offset, std::uint32_t value) = 0;
  // The register's value without the side effects of a read (a data
  // register's read takes a byte from its FIFO); what a narrow store merges
  // into. Models whose reads have side effects override it.
  virtual std::uint32_t peek(std::uint32_t offset) { return read(offset); }
  // A byte or halfword store: `value`'s lanes that `mask` covers, at the
  // word's offset. Merged into the register's current value by default; a
  // model whose registers act on the ones written (write one to clear or to
  // set) writes the lanes alone, or the merged ones would act too.
  virtual void writeLanes(std::uint32_t offset, std::uint32_t value, std::uint32_t mask) {
    write(offset, (peek(offset) & ~mask) | (value & mask));
  }
  // Whether the model implements the register at this word offset. The bus
  // counts the firmware's accesses to the others (they read 0 and ignore
  // writes) for the end of the run, or stops the run at the first one.
  virtual bool implements(std::uint32_t /*offset*/) const { return true; }

  // The chip's reset: every register at its reset value, every output at its
  // reset level, nothing scheduled. The clock gate is the board's to set.
  virtual void reset() = 0;
  // The block's run-mode clock gate (the board calls it at every change). A
  // model that needs nothing of it ignores it; the bus stops accesses to a
  // gated block in any case.
  virtual void setClocked(bool /*on*/) {}
  // The model's state for a snapshot: every field that reset() sets and the
  // model changes afterwards, listed once for both saving and loading
  // (sim/core/state.h), with its pending events armed again on load. The
  // clock gate is not the model's (the board sets it from the system control
  // block's state after loading).
  virtual void state(StateIo& io) = 0;

  // The block's signals by the names the board's pin table uses ("TX",
  // "M0PWM2"); null for a name the block does not have.
  virtual Signal* signal(std::string_view /*name*/) { return nullptr; }
};

// An interrupt request line from a peripheral to the NVIC: level-sensitive,
// true while the peripheral requests service.
using IrqLine = std::function<void(bool)>;

}  // namespace vandrel::sim
