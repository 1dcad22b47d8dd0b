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

// A stop by one of the simulator's watches (FirmwareWatches), before the
// chip would have faulted, if ever.
struct WatchReport {
  enum class Kind {
    StackOverflow,  // a write below the main stack's bottom by the main stack
    EmptyRomSlot,   // a call into a ROM slot that the ROM stand-in leaves empty
  };
  Kind kind = Kind::StackOverflow;
  std::uint32_t pc = 0;       // the writing instruction; the caller's return address
  std::uint32_t sp = 0;       // MSP at the write
  std::uint32_t address = 0;  // the write's address
  bool bySp = false;          // seen from MSP alone, no write named: `pc` is where the run loop looked
  std::uint32_t stackBottom = 0;
  unsigned table = 0;  // the ROM table's number in the table of tables, and the slot in it
  unsigned slot = 0;
  std::string tableName;

  // One line; `symbols` (may be null) names the code.
  std::string describe(const ElfImage* symbols) const;
};

struct FaultReport {
  unsigned exception = 0;      // IPSR of the handler (0: thread mode)
  std::uint32_t handler = 0;   // its entry address
  std::uint32_t pc = 0;        // where the core stays
  std::uint32_t cfsr = 0;
  std::uint32_t hfsr = 0;
  std::uint32_t bfar = 0;
  std::uint32_t mmfar = 0;     // shown while CFSR.MMARVALID is set
  ExceptionFrame frame;        // what the entry into the handler stacked
  std::optional<std::uint32_t> faultPc;  // the faulting instruction, when a fault entered the handler
  bool lockup = false;
  std::string cause;           // for a lockup: the fault that could not be taken
  std::optional<WatchReport> watch;  // a watch stopped it: the report is its one line

  // A few lines for a person; `symbols` (may be null) names the addresses.
  std::string describe(const ElfImage* symbols) const;
};

// "PRECISERR BFARVALID", "FORCED", ... ; "" for 0.
std::string cfsrBitNames(std::uint32_t cfsr);
std::string hfsrBitNames(std::uint32_t hfsr);

}  // namespace vandrel::sim
