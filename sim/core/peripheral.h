// A memory-mapped register block. A model knows only its own registers (by
// offset from its base) and its own pins and lines; the bus decides where it
// sits and whether it is clocked.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace vandrel::sim {

class Peripheral {
 public:
  virtual ~Peripheral() = default;
  virtual std::string_view name() const = 0;
  // Size of the register block in bytes (a multiple of 4 KiB).
  virtual std::uint32_t size() const { return 0x1000; }
  // Word accesses at 4-byte-aligned offsets; the bus turns byte and halfword
  // accesses into these (a narrow write is a read-merge-write of the word).
  virtual std::uint32_t read(std::uint32_t offset) = 0;
  virtual void write(std::uint32_t offset, std::uint32_t value) = 0;
  // The register's value without the side effects of a read (a data
  // register's read takes a byte from its FIFO); what a narrow store merges
  // into. Models whose reads have side effects override it.
  virtual std::uint32_t peek(std::uint32_t offset) { return read(offset); }
};

// An interrupt request line from a peripheral to the NVIC: level-sensitive,
// true while the peripheral requests service.
using IrqLine = std::function<void(bool)>;

}  // namespace vandrel::sim
