#include "sim/cpu/run_loop.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "sim/cpu/fast_forward.h"

namespace vandrel::sim {
namespace {

// The emulator's own exception numbers, as its interrupt hook sees them,
// each with PC at the instruction that raised it.
constexpr std::uint32_t kEmulatorSvc = 2;                // PC after the SVC
constexpr std::uint32_t kEmulatorPrefetchAbort = 3;      // fetch from a never-execute region
constexpr std::uint32_t kEmulatorDataAbort = 4;          // an exclusive access not aligned
constexpr std::uint32_t kEmulatorBreakpoint = 7;         // BKPT
constexpr std::uint32_t kEmulatorExceptionExit = 8;      // EXC_RETURN loaded into PC
constexpr std::uint32_t kEmulatorNoCoprocessor = 17;     // a coprocessor the core lacks

constexpr std::uint32_t kXpsrThumb = 1u << 24;
constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

// Instruction fetches from these faults as MemManage rather than BusFault.
bool isExecuteNever(std::uint32_t address) {
  return (address >= 0x40000000 && address < 0x60000000) || address >= 0xA0000000;
}

RunResult errorResult(std::string message) { return {StopReason::Error, std::move(message), 0, std::nullopt}; }

}  // namespace

RunLoop::RunLoop(Emulator& emu, Scheduler& scheduler, CycleClock& clock, Nvic& nvic, SystemControlSpace& scs,
                 ExceptionEngine& exceptions, Bus& bus, BlockCache& blocks, CallbackFailure& failure)
    : emu_(emu),
      scheduler_(scheduler),
      clock_(clock),
      nvic_(nvic),
      scs_(scs),
      exceptions_(exceptions),
      bus_(bus),
      blocks_(blocks),
      failure_(failure) {
  blockHook_ = emu_.addBlockHook(&RunLoop::blockHook, this);
  codeHook_ = emu_.addCodeHook(&RunLoop::codeHook, this);
  interruptHook_ = emu_.addInterruptHook(&RunLoop::interruptHook, this);
}

void RunLoop::restart() {
  halted_.reset();
  stop_.reset();
  blockStart_ = blockEnd_ = blockInstructions_ = chargedInBlock_ = 0;
}

void RunLoop::requestStop(std::string why) {
  stopRequested_ = true;
  stopMessage_ = std::move(why);
}

RunResult RunLoop::run(SimTime until) {
  if (halted_) return *halted_;
  until_ = std::min(until, kLatestTime);
  stop_.reset();
  refreshDeadline(true);
  while (!stop_) {
    if (clock_.cycles() >= untilCycle_) {
      stop_ = RunResult{StopReason::TimeLimit, {}, 0, std::nullopt};
      break;
    }
    const std::uint32_t pc = emu_.reg(UC_ARM_REG_PC);
    blockEnd_ = pc;  // resuming here is not a branch
    blockInstructions_ = chargedInBlock_ = 0;
    const uc_err err = emu_.start(pc);
    if (resumeAt_) emu_.setReg(UC_ARM_REG_PC, std::exchange(resumeAt_, std::nullopt).value() | 1);
    if (bus_.takeUnmodelled()) {
      failure_.take();  // what a bit-band access threw to stop there
      stop_ = RunResult{StopReason::Unmodelled, bus_.lastUnmodelled()->describe(), 0, std::nullopt};
      break;
    }
    if (auto failure = failure_.take()) {
      stop_ = errorResult(*failure);
      break;
    }
    if (!stop_) afterEmulatorStop(err);
  }
  RunResult result = std::move(*stop_);
  stop_.reset();
  result.time = clock_.now();
  scheduler_.advanceTo(result.reason == StopReason::TimeLimit ? until_ : result.time);
  if (result.fault && result.fault->lockup) halted_ = result;
  return result;
}

void RunLoop::blockHook(uc_engine*, uint64_t address, uint32_t size, void* self) {
  RunLoop& loop = *static_cast<RunLoop*>(self);
  loop.failure_.guard(
      [&] {
        loop.onBlock(static_cast<std::uint32_t>(address), size);
        return true;
      },
      false);
  if (loop.failure_.failed()) loop.emu_.stop();
}

void RunLoop::interruptHook(uc_engine*, uint32_t intno, void* self) {
  RunLoop& loop = *static_cast<RunLoop*>(self);
  loop.failure_.guard(
      [&] {
        loop.onInterrupt(intno);
        return true;
      },
      false);
  if (loop.failure_.failed()) loop.emu_.stop();
}

void RunLoop::onBlock(std::uint32_t address, std::uint32_t size) {
  // Charge the block that just ran, and its taken branch if it ended in one.
  clock_.advance(blockInstructions_ - chargedInBlock_ + (address != blockEnd_ ? 1 : 0));
  blockInstructions_ = chargedInBlock_ = 0;
  blockEnd_ = address;  // nothing of this block has run yet

  if (failure_.failed()) return emu_.stop();
  if (bus_.recheckDue()) bus_.unmapUnclocked();
  if (!catchUp(address)) return;
  if (nvic_.anyPending()) {
    const ExceptionOutcome taken = exceptions_.takePending(address);
    if (taken.kind != ExceptionOutcome::Kind::None) return apply(taken, true);
  }
  // A block whose first run armed checks of its instructions runs afresh,
  // translated with them; nothing of it has run.
  if (traps_ != nullptr && traps_->armFirstRun(address, size)) return emu_.setReg(UC_ARM_REG_PC, address | 1);
  const BlockShape& shape = blocks_.lookup(address, size);
  if (shape.kind == BlockKind::SelfBranch && exceptions_.currentException() != 0) return stuckInHandler(address);
  if (fastForward_ && shape.kind != BlockKind::Plain) skipPasses(shape);

  blockStart_ = address;
  blockEnd_ = address + size;
  blockInstructions_ = shape.instructions;
}

bool RunLoop::catchUp(std::uint32_t address) {
  if (scheduler_.nextEventTime() != knownNextEvent_ || clock_.generation() != knownGeneration_) refreshDeadline();
  if (clock_.cycles() >= eventCycle_) {
    scheduler_.advanceTo(clock_.now());
    refreshDeadline();
  }
  if (stopRequested_) {
    stopRequested_ = false;
    stopAt(address, {StopReason::Requested, std::move(stopMessage_), 0, std::nullopt});
    return false;
  }
  if (clock_.cycles() >= untilCycle_) {
    stopAt(address, {StopReason::TimeLimit, {}, 0, std::nullopt});
    return false;
  }
  return true;
}

void RunLoop::refreshDeadline(bool newLimit) {
  knownNextEvent_ = scheduler_.nextEventTime();
  if (newLimit || clock_.generation() != knownGeneration_) untilCycle_ = clock_.cycleAt(until_);
  knownGeneration_ = clock_.generation();
  eventCycle_ = knownNextEvent_ ? clock_.cycleAt(*knownNextEvent_) : kNever;
}

void RunLoop::skipPasses(const BlockShape& shape) {
  // catchUp() leaves both the next event and the limit in the future.
  const std::uint64_t budget = std::min(eventCycle_, untilCycle_) - clock_.cycles();
  if (shape.kind == BlockKind::Countdown) {
    const int reg = UC_ARM_REG_R0 + shape.counter;
    const LoopSkip skip = skipCountdown(emu_.reg(reg), budget);
    if (skip.passes == 0) return;
    emu_.setReg(reg, skip.counter);
    clock_.advance(skip.cycles);
    skippedCycles_ += skip.cycles;
  } else {
    const LoopSkip skip = skipSelfBranch(budget);
    clock_.advance(skip.cycles);
    skippedCycles_ += skip.cycles;
  }
}

void RunLoop::stuckInHandler(std::uint32_t address) {
  FaultReport r = report();
  r.pc = address;
  const std::string message =
      fmt::format("the core stays in the handler of {} at 0x{:08x}", exceptionName(r.exception), address);
  stopAt(address, {StopReason::Fault, message, 0, std::move(r)});
}

FaultReport RunLoop::report() const {
  FaultReport r;
  if (const ExceptionEntry* e = exceptions_.currentEntry()) {
    r.exception = e->exception;
    r.handler = e->handler;
    r.frame = e->frame;
    r.faultPc = e->faultPc;
  }
  const FaultStatus& f = scs_.faults();
  r.cfsr = f.cfsr;
  r.hfsr = f.hfsr;
  r.bfar = f.bfar;
  return r;
}

void RunLoop::stopAt(std::uint32_t address, RunResult result) {
  resumeAt_ = address;
  stopHere(std::move(result));
}

void RunLoop::stopHere(RunResult result) {
  stop_ = std::move(result);
  emu_.stop();
}

void RunLoop::apply(const ExceptionOutcome& outcome, bool inHook) {
  switch (outcome.kind) {
    case ExceptionOutcome::Kind::None: return;
    case ExceptionOutcome::Kind::Taken:
      clock_.advance(outcome.cycles);
      blockEnd_ = outcome.pc;
      blockInstructions_ = chargedInBlock_ = 0;
      return;
    case ExceptionOutcome::Kind::Lockup: {
      FaultReport r = report();
      r.lockup = true;
      r.cause = outcome.message;
      r.pc = emu_.reg(UC_ARM_REG_PC);
      stop_ = RunResult{StopReason::Fault, outcome.message, 0, std::move(r)};
      break;
    }
    case ExceptionOutcome::Kind::Error: stop_ = errorResult(outcome.message); break;
  }
  if (inHook) emu_.stop();
}

void RunLoop::onInterrupt(std::uint32_t intno) {
  const std::uint32_t pc = emu_.reg(UC_ARM_REG_PC);
  // The instruction that raised it was the last of its block.
  clock_.advance(blockInstructions_ - chargedInBlock_);
  blockInstructions_ = chargedInBlock_ = 0;
  blockEnd_ = pc;
  switch (intno) {
    case kEmulatorExceptionExit:
      // PC holds EXC_RETURN without bit 0. In thread mode it is only a branch
      // into the never-execute system region.
      if (exceptions_.currentException() == 0) return apply(exceptions_.fault(Fault::ExecuteNever, pc), true);
      return apply(exceptions_.returnFrom(pc | 1), true);
    case kEmulatorSvc: return apply(exceptions_.supervisorCall(pc), true);
    case kEmulatorPrefetchAbort: return apply(exceptions_.fault(Fault::ExecuteNever, pc), true);
    case kEmulatorDataAbort: return apply(exceptions_.fault(Fault::Unaligned, pc), true);
    case kEmulatorBreakpoint: return apply(exceptions_.debugEvent(pc), true);
    case kEmulatorNoCoprocessor: return apply(exceptions_.fault(Fault::NoCoprocessor, pc), true);
    default:
      stopHere(errorResult(fmt::format("the emulator raised its exception {} at 0x{:08x}", intno, pc)));
  }
}

void RunLoop::chargeUpTo(std::uint32_t pc) {
  const std::uint32_t before =
      pc >= blockStart_ && pc < blockEnd_ ? blocks_.instructionsBetween(blockStart_, pc) : blockInstructions_;
  if (before > chargedInBlock_) clock_.advance(before - chargedInBlock_);
  blockInstructions_ = chargedInBlock_ = 0;
}

SimTime RunLoop::syncToInstruction(std::uint32_t pc) {
  if (pc > blockStart_ && pc < blockEnd_) {
    const std::uint32_t before = blocks_.instructionsBetween(blockStart_, pc);
    if (before > chargedInBlock_) {
      clock_.advance(before - chargedInBlock_);
      chargedInBlock_ = before;
    }
  }
  const SimTime now = clock_.now();
  scheduler_.advanceTo(now);
  return now;
}

bool RunLoop::afterSleepInstruction(std::uint32_t pc) const {
  constexpr std::uint16_t kWfi = 0xBF30, kWfe = 0xBF20;
  std::array<std::uint8_t, 2> b{};
  if (pc < 2 || !emu_.tryRead(pc - 2, b)) return false;
  const std::uint16_t hw = static_cast<std::uint16_t>(b[0] | b[1] << 8);
  return hw == kWfi || hw == kWfe;
}

void RunLoop::sleep() {
  // The block up to the sleep ran. Unless an interrupt is pending already,
  // nothing happens until the next event (or the run's limit).
  chargeUpTo(blockEnd_);
  if (nvic_.anyPending()) return;
  refreshDeadline();
  const std::uint64_t wake = std::min(eventCycle_, untilCycle_);
  if (wake > clock_.cycles()) {
    skippedCycles_ += wake - clock_.cycles();
    clock_.advance(wake - clock_.cycles());
  }
}

void RunLoop::afterEmulatorStop(uc_err err) {
  const std::uint32_t pc = emu_.reg(UC_ARM_REG_PC);
  if (const auto trap = traps_ != nullptr ? traps_->take() : std::nullopt) {
    // A check stopped the core at the instruction, before it ran.
    chargeUpTo(trap->pc);
    return apply(exceptions_.fault(trap->fault, trap->pc), false);
  }
  switch (err) {
    case UC_ERR_READ_UNMAPPED:
    case UC_ERR_WRITE_UNMAPPED:
    case UC_ERR_FETCH_UNMAPPED: {
      const std::optional<BusFaultInfo> f = bus_.takeFault();
      if (!f) break;
      if (f->access == BusFaultInfo::Access::Fetch) {
        chargeUpTo(blockEnd_);
        return apply(exceptions_.fault(isExecuteNever(f->address) ? Fault::ExecuteNever : Fault::InstructionBus,
                                       f->address),
                     false);
      }
      chargeUpTo(f->pc);
      return apply(exceptions_.fault(Fault::PreciseDataBus, f->pc, f->address), false);
    }
    case UC_ERR_OK:
      // The emulator ends the run by itself after WFI or WFE.
      if (afterSleepInstruction(pc)) return sleep();
      break;
    case UC_ERR_INSN_INVALID: {
      chargeUpTo(pc);
      const bool thumb = (emu_.reg(UC_ARM_REG_XPSR) & kXpsrThumb) != 0;
      return apply(exceptions_.fault(thumb ? Fault::Undefined : Fault::InvalidState, pc), false);
    }
    default: break;
  }
  stop_ = errorResult(err == UC_ERR_OK ? fmt::format("the emulator stopped by itself at 0x{:08x}", pc)
                                       : fmt::format("emulator error at 0x{:08x}: {}", pc, uc_strerror(err)));
}

}  // namespace vandrel::sim
