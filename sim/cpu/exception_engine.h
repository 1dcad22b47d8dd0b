// Exception entry and return, as the core does them and the emulator does
// not. Each step is one function named after the architecture's pseudocode
// (ARMv7-M Architecture Reference Manual, B1.5 "ARMv7-M exception model"):
// PushStack and ExceptionTaken make an entry, ExceptionReturn undoes one
// through DeActivate and PopStack, TailChain enters the next exception on the
// frame already stacked, and the escalation of a fault that cannot be taken
// as itself to the hard fault (or to a lockup). Floating-point context is
// stacked as FPCCR says: eagerly, or lazily with FPCAR holding the reserved
// space until the handler's first FP instruction.
//
// Works on the emulator's registers and memory; called only where the
// emulator allows the program counter to change (block and interrupt hooks,
// or between runs).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/core/state.h"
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
  NoCoprocessor,      // absent or disabled coprocessor: UsageFault NOCP
  Unaligned,          // UsageFault UNALIGNED
  DivideByZero,       // UsageFault DIVBYZERO (CCR.DIV_0_TRP)
  MpuData,            // load or store the MPU refuses: MemManage DACCVIOL, MMFAR valid
  MpuFetch,           // fetch the MPU refuses: MemManage IACCVIOL
};

// One step of the exception model, as the exception trace tells it
// (--trace-exceptions). Late arrival has no event: the simulator takes an
// entry whole, so an exception that becomes pending during the entry's
// cycles preempts the handler at its first instruction instead.
struct ExceptionEvent {
  enum class Kind {
    Entry,       // a frame stacked (or, with `note`, the frame as it stands), the handler entered
    TailChain,   // from `from`'s return straight into this one, on the same frame
    Return,      // the frame unstacked; `to` runs on
    Escalation,  // `exception` could not be taken as itself: `to` takes it, with `note` set in HFSR
    Lockup,      // the core stops; `note` says why
  };
  Kind kind = Kind::Entry;
  unsigned exception = 0;
  int priority = 0;       // the exception's; at an escalation or lockup, the execution priority
  std::uint32_t sp = 0;   // the stack pointer after the step
  std::uint32_t pc = 0;   // Entry, TailChain: the handler; Return: where execution goes on
  std::uint32_t excReturn = 0;  // Entry, TailChain: LR; Return: the value returned through
  unsigned from = 0;      // TailChain: the exception that returned
  unsigned to = 0;        // Return: IPSR after it (0: thread mode); Escalation: the taker
  const char* note = nullptr;
  std::string_view message = {};  // Lockup
};

struct ExceptionOutcome {
  enum class Kind { None, Taken, Lockup, Error };
  Kind kind = Kind::None;
  std::uint32_t pc = 0;  // where execution goes on (Taken)
  unsigned cycles = 0;
  std::string message;  // Lockup, Error
  // An entry that stacked its frame on the main stack: MSP after it.
  std::optional<std::uint32_t> mainStack;
};

class ExceptionEngine {
 public:
  static constexpr unsigned kEntryCycles = 12;
  static constexpr unsigned kReturnCycles = 12;
  static constexpr unsigned kTailChainCycles = 6;

  ExceptionEngine(Emulator& emu, Nvic& nvic, SystemControlSpace& scs);

  void reset();
  // The active exceptions with their frames.
  void state(StateIo& io);

  // IPSR: the exception whose handler runs, 0 in thread mode.
  unsigned currentException() const { return active_.empty() ? 0 : active_.back().exception; }
  const ExceptionEntry* currentEntry() const { return active_.empty() ? nullptr : &active_.back(); }
  const std::vector<ExceptionEntry>& activeEntries() const { return active_; }
  // Thread mode with CONTROL.nPRIV set.
  bool unprivileged() const;
  // Called after a return to unprivileged thread mode.
  void onEnterUnprivileged(std::function<void()> listener) { enterUnprivileged_ = std::move(listener); }
  // Called at every entry and return, which clear the local exclusive
  // monitor (ARMv7-M A3.4.4).
  void onClearExclusive(std::function<void()> listener) { clearExclusive_ = std::move(listener); }
  // Told of every entry, tail-chain, return, escalation and lockup (none
  // while empty: the trace costs nothing unless asked for).
  void onEvent(std::function<void(const ExceptionEvent&)> listener) { event_ = std::move(listener); }
  // Called at every entry and return while the MPU is enabled: the code
  // running may have another privilege or priority (what the MPU checks
  // depends on both).
  void onModeChange(std::function<void()> listener) { modeChange_ = std::move(listener); }

  // The execution priority now (reads PRIMASK, BASEPRI, FAULTMASK).
  int executionPriority() const;

  // At a block boundary whose first instruction is at `returnAddress`: enters
  // the highest-priority pending exception if it preempts.
  ExceptionOutcome takePending(std::uint32_t returnAddress);
  // Whether takePending would enter an exception now.
  bool wouldTakePending() const;
  // The program loaded `excReturn` into PC in handler mode.
  ExceptionOutcome returnFrom(std::uint32_t excReturn);
  // A synchronous fault of the instruction at `pc` (stacked as the return
  // address); `address` is the data address of a bus fault.
  ExceptionOutcome fault(Fault kind, std::uint32_t pc, std::uint32_t address = 0);
  // SVC; `returnAddress` is the instruction after it.
  ExceptionOutcome supervisorCall(std::uint32_t returnAddress);
  // A BKPT at `pc`: a debug event. With no debugger attached and the debug
  // monitor off it escalates to the hard fault (HFSR.DEBUGEVT).
  ExceptionOutcome debugEvent(std::uint32_t pc);
  // DFSR.BKPT: a BKPT's debug event, whatever takes it.
  void noteBreakpoint();
  // At an FP instruction about to run (the traps call it): lazy FP state
  // preservation and a new FP context. True if the instruction must run
  // afresh from `pc` (PC written).
  bool executeFpCheck(std::uint32_t pc);

 private:
  struct StackedFrame {
    bool written = false;  // false: the stores faulted (STKERR, or MSTKERR when `refused`)
    bool refused = false;  // by the MPU
    std::uint32_t address = 0;
    std::uint32_t excReturn = 0;
    ExceptionFrame frame;
  };
  // The caller-saved FP registers and FPSCR.
  using FpRegisters = std::array<std::uint32_t, 17>;

  // How an exception is being taken, for the trace.
  struct Via {
    ExceptionEvent::Kind kind = ExceptionEvent::Kind::Entry;
    unsigned from = 0;            // TailChain
    const char* note = nullptr;   // an entry on the frame as it stands: why
  };

  ExceptionOutcome exceptionEntry(unsigned exception, std::uint32_t returnAddress,
                                  std::optional<std::uint32_t> faultPc);
  StackedFrame pushStack(unsigned exception, std::uint32_t returnAddress);
  static ExceptionOutcome onMainStack(ExceptionOutcome out, const StackedFrame& stacked);
  ExceptionOutcome takeOnFrame(unsigned exception, std::uint32_t excReturn, ExceptionEntry entry, unsigned cycles,
                               Via via);
  ExceptionOutcome exceptionTaken(unsigned exception, std::uint32_t excReturn, ExceptionEntry entry, unsigned cycles,
                                  Via via);
  ExceptionOutcome tailChain(unsigned exception, std::uint32_t excReturn, const ExceptionEntry& leaving);
  void deActivate(unsigned exception);
  ExceptionOutcome popStack(std::uint32_t excReturn, const ExceptionEntry& leaving);
  // A return that the architecture refuses: UsageFault INVPC, taken on the
  // frame that stays stacked, with EXC_RETURN in LR again.
  ExceptionOutcome invalidReturn(std::uint32_t excReturn, const std::string& why);
  // `asItself` false: the exception cannot be taken by its own handler
  // (its vector cannot be read).
  std::optional<unsigned> escalation(unsigned exception, int priority, std::uint32_t hfsrBits, bool asItself = true);
  ExceptionOutcome lockup(std::string message);
  void tell(const ExceptionEvent& event) const {
    if (event_) event_(event);
  }
  // `what` (and `dataAddress`, a fault's) name it in a lockup's message,
  // which alone is formatted.
  ExceptionOutcome escalate(unsigned exception, std::uint32_t returnAddress, std::optional<std::uint32_t> faultPc,
                            std::uint32_t hfsrBits, std::string_view what,
                            std::optional<std::uint32_t> dataAddress = std::nullopt);
  std::optional<std::uint32_t> vector(unsigned exception) const;
  // Writes the lazily reserved FP state at FPCAR; clears FPCCR.LSPACT.
  void preserveFpState();
  std::uint32_t handlerControl(std::uint32_t control) const;

  Emulator& emu_;
  Nvic& nvic_;
  SystemControlSpace& scs_;
  std::vector<ExceptionEntry> active_;  // in order of entry; back() is current
  std::function<void()> enterUnprivileged_;
  std::function<void()> clearExclusive_;
  std::function<void(const ExceptionEvent&)> event_;
  std::function<void()> modeChange_;
};

}  // namespace vandrel::sim
