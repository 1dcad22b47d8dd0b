// The NVIC's registers in the system control space: the enable, pending and
// active bits of the IRQs, their priorities, the software trigger and the
// interrupt controller type, all over the Nvic state.
#pragma once

#include <cstdint>

#include "sim/cpu/nvic.h"

namespace vandrel::sim {

class NvicRegisters {
 public:
  explicit NvicRegisters(Nvic& nvic) : nvic_(nvic) {}

  // Offsets from the system control space's base (0xE000E000).
  static bool holds(std::uint32_t offset);
  std::uint32_t read(std::uint32_t offset) const;
  void write(std::uint32_t offset, std::uint32_t value);
  // The registers that act on the ones written (ISER, ICER, ISPR, ICPR, STIR).
  static bool actsOnOnes(std::uint32_t offset);

 private:
  Nvic& nvic_;
};

// Four priority bytes of exceptions first..first+3 as one register word
// (IPRn for IRQs, SHPRn for the system handlers).
std::uint32_t priorityWord(const Nvic& nvic, unsigned first);
void setPriorityWord(Nvic& nvic, unsigned first, std::uint32_t value);

}  // namespace vandrel::sim
