// What the core was doing when the firmware stopped for good: stuck in a
// handler (a branch to itself with IPSR != 0) or locked up by a fault it
// could not take.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sim/cpu/elf_image.h"
#include "sim/cpu/exception_engine.h"

namespace vandrel::sim {

struct FaultReport {
  unsigned exception = 0;      // IPSR of the handler (0: thread mode)
  std::uint32_t handler = 0;   // its entry address
  std::uint32_t pc = 0;        // where the core stays
  std::uint32_t cfsr = 0;
  std::uint32_t hfsr = 0;
  std::uint32_t bfar = 0;
  ExceptionFrame frame;        // what the entry into the handler stacked
  std::optional<std::uint32_t> faultPc;  // the faulting instruction, when a fault entered the handler
  bool lockup = false;
  std::string cause;           // for a lockup: the fault that could not be taken

  // A few lines for a person; `symbols` (may be null) names the addresses.
  std::string describe(const ElfImage* symbols) const;
};

// "PRECISERR BFARVALID", "FORCED", ... ; "" for 0.
std::string cfsrBitNames(std::uint32_t cfsr);
std::string hfsrBitNames(std::uint32_t hfsr);

}  // namespace vandrel::sim
