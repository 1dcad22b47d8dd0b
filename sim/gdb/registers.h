// The registers as the debugger numbers them: the core's r0-r15 and xPSR,
// the M-profile system registers, and the FPU's d0-d15 (s0-s31 in pairs,
// which gdb shows as s0-s31 too) and FPSCR. The target description is built
// from this one table.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "sim/cpu/machine.h"

namespace vandrel::sim::gdb {

struct RegisterInfo {
  std::string_view name;
  unsigned bits;
  std::string_view type;     // the description's type ("" for a plain integer)
  std::string_view feature;  // the description's feature
};

// Indexed by the protocol's register number.
std::span<const RegisterInfo> registerTable();

class RegisterFile {
 public:
  explicit RegisterFile(Machine& machine) : machine_(machine) {}

  // Register `n` as the target's little-endian bytes in hex; empty if there
  // is no such register.
  std::optional<std::string> read(unsigned n) const;
  // Every register in order (the `g` packet).
  std::string readAll() const;
  // False for an unknown register or a value of the wrong size.
  bool write(unsigned n, std::string_view hex);
  bool writeAll(std::string_view hex);
  // Hears every register written: its number and its value's bytes.
  void onWrite(std::function<void(unsigned n, std::string bytes)> listener) { written_ = std::move(listener); }

 private:
  std::uint64_t value(unsigned n) const;
  void setValue(unsigned n, std::uint64_t v);

  Machine& machine_;
  std::function<void(unsigned, std::string)> written_;
};

}  // namespace vandrel::sim::gdb
