// Exception entry and return, as the core does them and the emulator does
// not: stacking the frame, EXC_RETURN, IPSR, the vector fetch through VTOR,
// unstacking, tail-chaining, and the escalation of faults to the hard fault.
//
// Works on the emulator's registers and memory; called only where the
// emulator allows the program counter to change (block and interrupt hooks,
// or between runs).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/cpu/emulator.h"
#include "sim/cpu/nvic.h"
#include "sim/cpu/system_control_space.h"

namespace vandrel::sim {

// The basic frame as stacked: r0-r3, r12, lr, return address, xPSR.
struct ExceptionFrame {
  std::uint32_t r0 = 0, r1 = 0, r2 = 0, r3 = 0, r12 = 0, lr = 0, pc = 0, xpsr = 0;
};

// How the handler of an active exception was entered.
struct ExceptionEntry {
  unsigned exception = 0;
  std::uint32_t handler = 0;       // the vector, without the Thumb bit
  std::uint32_t frameAddress = 0;  // where the frame was stacked
  ExceptionFrame frame;
  std::optional<std::uint32_t> faultPc;  // the faulting instruction, for faults
};

enum class Fault {
  PreciseDataBus,     // load or store: BusFault PRECISERR, BFAR valid
  InstructionBus,     // fetch from nothing: BusFault IBUSERR
  ExecuteNever,       // fetch from a never-execute region: MemManage IACCVIOL
  Undefined,          // UsageFault UNDEFINSTR
  InvalidState,       // Thumb bit clear: UsageFault INVSTATE
};

struct ExceptionOutcome {
  enum class Kind { None, Taken, Lockup, Error };
  Kind kind = Kind::None;
  std::uint32_t pc = 0;  // where execution goes on (Taken)
  unsigned cycles = 0;
  std::string message;  // Lockup, Error
};

class ExceptionEngine {
 public:
  static constexpr unsigned kEntryCycles = 12;
  static constexpr unsigned kReturnCycles = 12;
  static constexpr unsigned kTailChainCycles = 6;

  ExceptionEngine(Emulator& emu, Nvic& nvic, SystemControlSpace& scs);

  void reset() { active_.clear(); }

  // IPSR: the exception whose handler runs, 0 in thread mode.
  unsigned currentException() const { return active_.empty() ? 0 : active_.back().exception; }
  const ExceptionEntry* currentEntry() const { return active_.empty() ? nullptr : &active_.back(); }
  const std::vector<ExceptionEntry>& activeEntries() const { return active_; }

  // The execution priority now (reads PRIMASK, BASEPRI, FAULTMASK).
  int executionPriority() const;

  // At a block boundary whose first instruction is at `returnAddress`: enters
  // the highest-priority pending exception if it preempts.
  ExceptionOutcome takePending(std::uint32_t returnAddress);
  // The program loaded `excReturn` into PC in handler mode.
  ExceptionOutcome returnFrom(std::uint32_t excReturn);
  // A synchronous fault of the instruction at `pc` (stacked as the return
  // address); `address` is the data address of a bus fault.
  ExceptionOutcome fault(Fault kind, std::uint32_t pc, std::uint32_t address = 0);
  // SVC; `returnAddress` is the instruction after it.
  ExceptionOutcome supervisorCall(std::uint32_t returnAddress);

 private:
  ExceptionOutcome enter(unsigned exception, std::uint32_t returnAddress, std::optional<std::uint32_t> faultPc);
  ExceptionOutcome escalate(unsigned exception, std::uint32_t returnAddress, std::optional<std::uint32_t> faultPc,
                            std::uint32_t hfsrBits, const std::string& what);
  std::optional<std::uint32_t> vector(unsigned exception) const;
  // Sets IPSR, LR and PC for the handler and marks the exception active.
  ExceptionOutcome startHandler(unsigned exception, std::uint32_t vector, std::uint32_t excReturn,
                                ExceptionEntry entry, unsigned cycles);

  Emulator& emu_;
  Nvic& nvic_;
  SystemControlSpace& scs_;
  std::vector<ExceptionEntry> active_;  // in order of entry; back() is current
};

}  // namespace vandrel::sim
