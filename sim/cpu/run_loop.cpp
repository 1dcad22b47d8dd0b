#include "sim/cpu/run_loop.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "sim/cpu/fast_forward.h"
#include "sim/cpu/memory.h"
#include "sim/cpu/special_registers.h"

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

constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

// The most an exception entry moves SP down: an extended (FP) frame of 26
// words, and 4 bytes of alignment (ARMv7-M B1.5.7).
constexpr std::uint64_t kEntryFrameBytes = 26 * 4 + 4;

RunResult errorResult(std::string message) { return {StopReason::Error, std::move(message), 0, std::nullopt}; }

}  // namespace

RunLoop::RunLoop(Emulator& emu, Scheduler& scheduler, Nvic& nvic, SystemControlSpace& scs,
                 ExceptionEngine& exceptions, Bus& bus, BlockCache& blocks, CallbackFailure& failure)
    : emu_(emu),
      scheduler_(scheduler),
      nvic_(nvic),
      scs_(scs),
      exceptions_(exceptions),
      bus_(bus),
      blocks_(blocks),
      failure_(failure),
      exactPc_(emu, blocks),
      sleep_(emu, nvic, scs) {
  blockHook_ = emu_.addBlockHook(&RunLoop::blockHook, this);
  interruptHook_ = emu_.addInterruptHook(&RunLoop::interruptHook, this);
}

void RunLoop::restart() {
  halted_.reset();
  stop_.reset();
  resumeMidBlock_ = false;
  blockStart_ = blockEnd_ = blockInstructions_ = chargedInBlock_ = 0;
  repeat_.limit = 0;
  sleep_.reset();
  jitter_.taken();
  lookAgain();
  stackCheckDue_ = true;
}

void RunLoop::forgetCode() {
  exactPc_.forget();
  counted_.block = 1;  // the bytes it counted may have changed
}

void RunLoop::setIrqGranularity(IrqGranularity g) {
  granularity_ = g;
  exactPc_.setEveryInstruction(g == IrqGranularity::Instruction);
  // Interrupts between instructions count the instructions of each block:
  // no pass of a loop goes by the block hook's path for loops of one block.
  repeat_.mask = g == IrqGranularity::Instruction ? 0 : ~std::uint64_t{0};
  repeat_.limit = 0;
  if (g == IrqGranularity::Instruction) {
    instructionHook_ = emu_.addCodeHook(&RunLoop::instructionHook, this);
  } else {
    instructionHook_ = EmulatorHook{};
  }
  dropAllCode(emu_);
}

void RunLoop::setIrqJitter(IrqJitter jitter) { jitter_.configure(jitter); }

void RunLoop::requestStop(std::string why) {
  stopRequested_ = true;
  stopMessage_ = std::move(why);
  lookAgain();  // the block hook's fast path looks no further otherwise
}

void RunLoop::requestStop(RunResult result) {
  if (stopRequested_) return;
  stopRequested_ = true;
  requestedResult_ = std::move(result);
  lookAgain();
}

RunResult RunLoop::takeRequestedStop() {
  stopRequested_ = false;
  if (requestedResult_) return std::move(*std::exchange(requestedResult_, std::nullopt));
  return {StopReason::Requested, std::move(stopMessage_), 0, std::nullopt};
}

bool RunLoop::stopBefore(std::uint32_t pc, RunResult result) {
  if (blocks_.insideItBlock(blockStart_, pc)) return false;
  chargeUpTo(pc);
  resumeMidBlock_ = pc != blockStart_;
  // A debugger's own request (a halt, a watch hit) is this stop; any other
  // (a reset request, an --expect seen) comes when the core resumes.
  if (requestedResult_) {
    stopRequested_ = false;
    requestedResult_.reset();
  }
  stopAt(pc, std::move(result));
  return true;
}

RunResult RunLoop::run(SimTime until) {
  if (halted_) return *halted_;
  until_ = std::min(until, kLatestTime);
  stop_.reset();
  refreshDeadline(true);
  while (!stop_) {
    if (sleep_.asleep() && !sleepUntilWake()) {
      if (auto failure = failure_.take()) {
        stop_ = errorResult(*failure);
      } else if (stopRequested_) {
        stop_ = takeRequestedStop();
      } else {
        stop_ = RunResult{StopReason::TimeLimit, {}, 0, std::nullopt};
      }
      break;
    }
    if (clock_.cycles() >= untilCycle_) {
      stop_ = RunResult{StopReason::TimeLimit, {}, 0, std::nullopt};
      break;
    }
    if (exactPc_.due()) exactPc_.place();
    if (std::exchange(codeDropDue_, false)) dropAllCode(emu_);
    lookAgain();
    const std::uint32_t pc = emu_.reg(UC_ARM_REG_PC);
    blockEnd_ = pc;  // resuming here is not a branch
    blockInstructions_ = chargedInBlock_ = 0;
    const uc_err err = emu_.start(pc);
    split_.rerun = false;
    if (split_.hook) disarmSplit();
    if (resumeAt_) emu_.setReg(UC_ARM_REG_PC, std::exchange(resumeAt_, std::nullopt).value() | 1);
    if (bus_.takeUnmodelled()) {
      stop_ = RunResult{StopReason::Unmodelled, bus_.lastUnmodelled()->describe(), 0, std::nullopt};
      break;
    }
    if (auto failure = failure_.take()) {
      stop_ = errorResult(*failure);
      break;
    }
    if (retryStoreAt_) {
      // The refused store's instruction has not run, those before it in its
      // block have.
      const std::uint32_t at = *std::exchange(retryStoreAt_, std::nullopt);
      if (storeRetry_) storeRetry_(at);
      chargeUpTo(at);
      resumeMidBlock_ = at != blockStart_;
      emu_.setReg(UC_ARM_REG_PC, at | 1);
      continue;
    }
    if (std::exchange(restart_, false) && !stop_) continue;
    if (!stop_ && !codeDropDue_) afterEmulatorStop(err);
  }
  RunResult result = std::move(*stop_);
  stop_.reset();
  result.time = clock_.now();
  advanceScheduler(result.reason == StopReason::TimeLimit ? until_ : result.time);
  if (result.fault && result.fault->lockup) halted_ = result;
  return result;
}

void RunLoop::blockHook(uc_engine* uc, uint64_t address, uint32_t size, void* self) {
  RunLoop& loop = *static_cast<RunLoop*>(self);
  // The hottest path, free of calls so that it needs no stack frame: a loop
  // of one block passing again, with nothing due before its end. The
  // block's fields stand as they are.
  if (static_cast<std::uint32_t>(address) == loop.blockStart_ && size == loop.repeat_.size) {
    const std::uint64_t cycles = loop.clock_.cycles() + loop.blockInstructions_ + 1;  // and the branch back
    if (cycles <= loop.repeat_.limit) [[likely]] {
      loop.clock_.advance(cycles - loop.clock_.cycles());
      loop.exactPc_.newBlock();
      return;
    }
  }
  plainBlockHook(uc, address, size, self);
}

void RunLoop::plainBlockHook(uc_engine*, uint64_t address64, uint32_t size, void* self) {
  RunLoop& loop = *static_cast<RunLoop*>(self);
  const auto address = static_cast<std::uint32_t>(address64);
  // Nearly every other block: nothing due, nothing to look at, a block seen
  // before that is neither a loop to skip nor a SEV. Free of calls too.
  if (const BlockShape* shape = loop.blocks_.find(address, size); shape != nullptr) [[likely]] {
    const std::uint64_t cycles =
        loop.clock_.cycles() + loop.blockInstructions_ - loop.chargedInBlock_ + (address != loop.blockEnd_ ? 1 : 0);
    // The whole block runs before anything falls due (by time, an event or
    // a delayed interrupt inside it is taken at its own instruction:
    // splitInside).
    if (cycles + shape->instructions <= loop.gate_) [[likely]] {
      // A block that may loop to itself: its next pass takes the path above
      // (not where a SP check counts its drop).
      if (shape->looks == 0) [[likely]] {
        loop.repeat_.limit = (loop.gate_ - shape->instructions) & loop.repeat_.mask;
      } else if (shape->looks == BlockShape::kDropsStack && loop.takeStackRoom(shape->stackDrop)) {
        loop.repeat_.limit = 0;
      } else {
        return guarded<&RunLoop::onBlock>(loop, address, size);
      }
      loop.repeat_.size = size;
      loop.clock_.advance(cycles - loop.clock_.cycles());
      loop.blockStart_ = address;
      loop.blockEnd_ = address + size;
      loop.blockInstructions_ = shape->instructions;
      loop.chargedInBlock_ = 0;
      loop.exactPc_.newBlock();
      loop.instructionsRun_ = 0;
      return;
    }
  }
  guarded<&RunLoop::onBlock>(loop, address, size);
}

void RunLoop::instructionHook(uc_engine*, uint64_t address, uint32_t size, void* self) {
  RunLoop& loop = *static_cast<RunLoop*>(self);
  ++loop.instructionsRun_;
  // Most instructions: nothing due, nothing pending. The instructions run
  // in the block so far are at most one per halfword (the hook calls fall
  // short of them after an IT instruction whose condition failed), so that
  // no instruction where something is due goes by.
  const std::uint64_t atMost = (static_cast<std::uint32_t>(address) - loop.blockStart_) / 2;
  if (!loop.attention_ && loop.clock_.cycles() + atMost < loop.attentionCycle_) return;
  loop.lookAtInstruction(static_cast<std::uint32_t>(address), size);  // a tail call: the above needs no frame
}

void RunLoop::lookAtInstruction(std::uint32_t address, std::uint32_t size) {
  // After a peripheral access the block hook's look is due, and every
  // instruction to the block's end comes here: with nothing pending and the
  // next event where it was, nothing is due here either (the clock is
  // charged at the next instruction that looks).
  const std::uint64_t atMost = (address - blockStart_) / 2;
  if (clock_.cycles() + atMost < attentionCycle_ && !nvic_.anyPending() &&
      scheduler_.nextEventTime() == knownNextEvent_ && clock_.generation() == knownGeneration_)
    return;
  guarded<&RunLoop::onInstruction>(*this, address, size);
}

void RunLoop::splitHook(uc_engine*, uint64_t address, uint32_t size, void* self) {
  RunLoop& loop = *static_cast<RunLoop*>(self);
  loop.lookAgain();  // the next block hook takes the hook away
  // A debugger's stop at this instruction comes first: the interrupt is
  // taken when the core resumes here.
  if (loop.stop_) return;
  guarded<&RunLoop::onInstruction>(loop, static_cast<std::uint32_t>(address), size);
}

void RunLoop::interruptHook(uc_engine*, uint32_t intno, void* self) {
  guarded<&RunLoop::onInterrupt>(*static_cast<RunLoop*>(self), intno);
}

void RunLoop::onBlock(std::uint32_t address, std::uint32_t size) {
  repeat_.limit = 0;
  if (split_.rerun) {  // split: it runs as the first look left it
    split_.rerun = false;
    return;
  }
  // Charge the block that just ran, and its taken branch if it ended in one.
  clock_.advance(blockInstructions_ - chargedInBlock_ + (address != blockEnd_ ? 1 : 0));
  blockInstructions_ = chargedInBlock_ = 0;
  blockEnd_ = address;  // nothing of this block has run yet
  if (split_.hook) {
    // The emulator keeps a deleted hook in its lists, and checks it at every
    // hooked instruction, until its run ends: end it, and go on from here.
    disarmSplit();
    restart_ = true;
    resumeAt_ = address;
    return emu_.stop();
  }
  exactPc_.newBlock();
  instructionsRun_ = 0;
  if (profile_ != nullptr) profile_->endBlock(clock_.cycles());

  // The block holds an instruction that has just become a site: it runs
  // afresh, translated with the site's hook; nothing of it has run.
  if (exactPc_.due() && exactPc_.place(address, address + size)) return emu_.setReg(UC_ARM_REG_PC, address | 1);
  if ((attention_ || clock_.cycles() >= attentionCycle_) && !attend(address)) return;
  // A block whose first run armed checks of its instructions runs afresh,
  // translated with them; nothing of it has run.
  if (traps_ != nullptr && traps_->armFirstRun(address, size)) return emu_.setReg(UC_ARM_REG_PC, address | 1);
  if (blockWatcher_ && blocks_.find(address, size) == nullptr && blockWatcher_(address, size))
    return emu_.setReg(UC_ARM_REG_PC, address | 1);
  const BlockShape& shape = blocks_.lookup(address, size);
  if (shape.special() && !special(address, size, shape)) return;
  if (shape.stackDrop > stackRoom_ && stackCheck_ && !stackChecked(address, shape.stackDrop)) return;
  stackRoom_ -= std::min<std::uint64_t>(stackRoom_, shape.stackDrop);
  if (shape.kind == BlockKind::Countdown && granularity_ == IrqGranularity::Time && !debugHooks_ &&
      std::min(eventCycle_, jitter_.arrival()) == clock_.cycles() + 1)
    return countdownToBranch(address, shape);

  resumeMidBlock_ = false;  // the block runs
  blockStart_ = address;
  blockEnd_ = address + size;
  blockInstructions_ = shape.instructions;
  if (profile_ != nullptr)
    profile_->beginBlock(address, shape.instructions, shape.endsInCall ? blockEnd_ : 0);
  if (clock_.cycles() + shape.instructions > attentionCycle_ && granularity_ == IrqGranularity::Time &&
      splitInside(address, shape)) {
    // Translated afresh with the split's hook; the block hook sees it again.
    split_.rerun = true;
    lookAgain();  // past the fast path, which would charge the block
    emu_.setReg(UC_ARM_REG_PC, address | 1);
  }
}

void RunLoop::countdownToBranch(std::uint32_t address, const BlockShape& shape) {
  // Something falls due at the countdown's bne (the fast-forward's last pass
  // leaves it there often): its SUBS is run here (ARMv7-M A7.7.175: N, Z,
  // C = no borrow, V = signed overflow), and the bne runs as a block of its
  // own, whose start is a boundary where the interrupt is taken.
  const int reg = UC_ARM_REG_R0 + shape.counter;
  const std::uint32_t before = emu_.reg(reg), after = before - 1;
  std::uint32_t xpsr = emu_.reg(UC_ARM_REG_XPSR) & ~(kXpsrN | kXpsrZ | kXpsrC | kXpsrV);
  if ((after & 0x80000000u) != 0) xpsr |= kXpsrN;
  if (after == 0) xpsr |= kXpsrZ;
  if (before != 0) xpsr |= kXpsrC;
  if (before == 0x80000000u) xpsr |= kXpsrV;
  emu_.setReg(reg, after);
  emu_.setReg(UC_ARM_REG_XPSR, xpsr);
  clock_.advance(1);
  // For the profile the SUBS is a block that ran (with the passes skipped).
  if (profile_ != nullptr) profile_->beginBlock(address, 1, 0);
  constexpr std::uint32_t kSubsBytes = 2;  // both countdown forms are narrow
  blockEnd_ = address + kSubsBytes;         // the bne follows: no branch
  lookAgain();
  emu_.setReg(UC_ARM_REG_PC, (address + kSubsBytes) | 1);
}

namespace {
// Blocks of at least this many instructions keep the translation a split
// made when its hook goes.
constexpr std::uint32_t kLongBlock = 32;
}  // namespace

bool RunLoop::splitInside(std::uint32_t address, const BlockShape& shape) {
  // The block starts at clock_.cycles(); instruction k starts k cycles later.
  const std::uint64_t due = std::min(eventCycle_, jitter_.arrival());
  if (due <= clock_.cycles() || due >= clock_.cycles() + shape.instructions) return false;
  const auto k = static_cast<std::uint32_t>(due - clock_.cycles());
  // A block lies within one page of code: its bytes fit on the stack.
  std::array<std::uint8_t, 4096> bytes;
  const std::uint32_t size = std::min<std::uint32_t>(blockEnd_ - address, bytes.size());
  const std::span<std::uint8_t> code(bytes.data(), size);
  if (!blocks_.read(address, code)) return false;
  // The split goes at that instruction, or after the IT block it is in (a
  // PC written from a hook inside one is lost).
  std::uint32_t at = 0;
  for (std::uint32_t i = 0; at + 1 < size && (i < k || endsInsideItBlock(code.first(at))); ++i)
    at += startsWideInstruction(static_cast<std::uint16_t>(code[at] | code[at + 1] << 8)) ? 4 : 2;
  if (at + 1 >= size) return false;  // the block's end comes first
  split_.pc = address + at;
  split_.dropAfter = shape.instructions < kLongBlock;
  split_.hook = emu_.addCodeHook(&RunLoop::splitHook, this, split_.pc, split_.pc);
  emu_.dropCode(split_.pc, split_.pc + 1);
  return true;
}

void RunLoop::disarmSplit() {
  split_.hook = EmulatorHook{};
  // The translation with the hook's call goes too, so that a short loop does
  // not call it at every pass. A long block keeps it (one call of a hook
  // that is gone, about as much as a few of its instructions) until its next
  // split translates it again: translating it twice per split cost more.
  if (split_.dropAfter) emu_.dropCode(split_.pc, split_.pc + 1);
}

bool RunLoop::attend(std::uint32_t address) {
  attention_ = false;
  regate();
  if (failure_.failed()) {
    emu_.stop();
    return false;
  }
  if (sleep_.asleep()) {  // asleep on an exception return: the run loop sleeps
    resumeAt_ = address;
    emu_.stop();
    return false;
  }
  if (bus_.recheckDue()) bus_.unmapUnclocked();
  if (mpu_ != nullptr && mpu_->due() && mpu_->update()) {
    // New protections: the block runs afresh under them (the emulator
    // looks it up again, and a fetch they refuse faults there).
    lookAgain();
    emu_.setReg(UC_ARM_REG_PC, address | 1);
    return false;
  }
  if (!catchUp(address)) return false;
  if ((stackCheckDue_ || stackCheckAlways_) && stackCheck_) [[unlikely]] {
    stackCheckDue_ = false;
    if (!stackChecked(address, 0)) return false;
  }
  // Resuming inside a block that a debugger stopped is no block boundary:
  // at block granularity the interrupt waits for the block's end, as it
  // would have without the stop; by time, one that an event pended since the
  // block began comes here, at the instruction where it fell due, as it
  // would have (the split); between instructions it is a boundary.
  const bool midBlock = resumeMidBlock_;
  if (!midBlock) pendedByTime_ = false;
  if (nvic_.anyPending()) {
    lookAgain();  // masked now, perhaps not at the next block
    const bool boundary = !midBlock || granularity_ == IrqGranularity::Instruction ||
                          (granularity_ == IrqGranularity::Time && pendedByTime_);
    if (boundary && interruptArrived()) {
      if (stopsBeforeEntry(address, false)) return false;
      const ExceptionOutcome taken = exceptions_.takePending(address);
      if (taken.kind != ExceptionOutcome::Kind::None) {
        apply(taken, true);
        return false;
      }
    }
  }
  return true;
}

bool RunLoop::stackChecked(std::uint32_t address, std::uint32_t drop) {
  StackAnswer answer = stackCheck_(address, drop);
  if (answer.stop) {
    stopAt(address, std::move(*answer.stop));
    return false;
  }
  if (answer.restart) {
    // The emulator forgets a removed hook only when it stops: until then, and
    // in the translations made with it, every load and store still pays.
    codeDropDue_ = true;
    resumeAt_ = address;
    emu_.stop();
    return false;
  }
  return true;
}

bool RunLoop::special(std::uint32_t address, std::uint32_t size, const BlockShape& shape) {
  // SEV runs as a no-op in the emulator; the block that holds it sets the
  // event register.
  if (shape.sendsEvent) sleep_.sendEvent();
  if (shape.kind == BlockKind::SelfBranch && exceptions_.currentException() != 0) {
    stuckInHandler(address);
    return false;
  }
  if (fastForward_ && shape.kind != BlockKind::Plain) {
    // The deadline must be fresh: catch up with the scheduler first.
    if (!attend(address)) return false;
    if (!skipCheck_ || skipCheck_(address, address + size)) skipPasses(shape);
  }
  return true;
}

void RunLoop::onInstruction(std::uint32_t address, std::uint32_t size) {
  if (address == blockStart_ && instructionsRun_ == 1) return;  // the block hook has just looked
  // The instructions of the block before this one have run. Counted from
  // the block's bytes: the emulator calls no code hook for an IT block's
  // instruction whose condition fails, so the hook calls fall short. The
  // instruction right after the one counted last is one more (instructions
  // are numbered from the block's start, whichever pass it is).
  const std::uint32_t before = counted_.block == blockStart_ && address == counted_.next
                                   ? counted_.before + 1
                                   : blocks_.instructionsBetween(blockStart_, address);
  counted_.block = blockStart_;
  counted_.next = address + size;
  counted_.before = before;
  if (before > chargedInBlock_) {
    clock_.advance(before - chargedInBlock_);
    chargedInBlock_ = before;
    repeat_.limit = 0;
  }
  if (clock_.cycles() >= eventCycle_) advanceScheduler(clock_.now());
  refreshDeadline();
  if (!nvic_.anyPending() || !interruptArrived()) return;
  // Not between the instructions of an IT block: there the emulator loses a
  // PC written from this hook (it goes on with the block's next instruction,
  // under a frame already stacked), and the frame would not carry the IT
  // state. The interrupt comes after the block's last conditional instruction.
  if (blocks_.insideItBlock(blockStart_, address)) {
    lookAgain();
    return;
  }
  // A debugger's stop asked for since the last instruction (a watch hit by
  // it, a halt) comes first, as at a block boundary: the core halts here and
  // the interrupt is taken when it resumes, at this same cycle.
  if (requestedResult_ && requestedResult_->reason == StopReason::Debug && exceptions_.wouldTakePending()) {
    RunResult r = *requestedResult_;
    if (stopBefore(address, std::move(r))) return;
  }
  if (stopsBeforeEntry(address, true)) return;
  const ExceptionOutcome taken = exceptions_.takePending(address);
  if (taken.kind == ExceptionOutcome::Kind::None) return;
  // The interrupted block's part that ran is the interrupted code's, not
  // the handler's: it ends before the entry.
  if (profile_ != nullptr) {
    profile_->cutBlock(before);
    profile_->endBlock(clock_.cycles());
  }
  blockInstructions_ = chargedInBlock_ = 0;
  apply(taken, true);
}

bool RunLoop::stopsBeforeEntry(std::uint32_t pc, bool midBlock) {
  if (!entryStop_ || stop_ || !exceptions_.wouldTakePending() || !entryStop_(clock_.cycles())) return false;
  RunResult r{StopReason::Debug, {}, 0, std::nullopt};
  r.debug = DebugStop{DebugStop::Kind::Step};
  if (midBlock) return stopBefore(pc, std::move(r));
  stopAt(pc, std::move(r));
  return true;
}

bool RunLoop::interruptArrived() {
  if (!jitter_.on()) return true;
  if (jitter_.arrived(nvic_.highestPending(), clock_.cycles())) return true;
  attentionCycle_ = std::min(attentionCycle_, jitter_.arrival());
  regate();
  return false;
}

std::uint32_t RunLoop::accessPc(std::uint32_t address, bool write) {
  const std::uint32_t pc = exactPc_.accessPc(address, write, blockStart_, blockEnd_);
  if (exactPc_.due()) lookAgain();  // the block hook places the code hook
  return pc;
}

bool RunLoop::catchUp(std::uint32_t address) {
  if (scheduler_.nextEventTime() != knownNextEvent_ || clock_.generation() != knownGeneration_) refreshDeadline();
  if (clock_.cycles() >= eventCycle_) {
    advanceScheduler(clock_.now());
    refreshDeadline();
  }
  if (stopRequested_) {
    stopAt(address, takeRequestedStop());
    return false;
  }
  if (clock_.cycles() >= untilCycle_) {
    stopAt(address, {StopReason::TimeLimit, {}, 0, std::nullopt});
    return false;
  }
  return true;
}

void RunLoop::advanceScheduler(SimTime to) {
  const std::uint64_t pendings = nvic_.pendings();
  scheduler_.advanceTo(to);
  if (nvic_.pendings() != pendings) pendedByTime_ = true;
}

void RunLoop::refreshDeadline(bool newLimit) {
  knownNextEvent_ = scheduler_.nextEventTime();
  if (newLimit || clock_.generation() != knownGeneration_) untilCycle_ = clock_.cycleAt(until_);
  knownGeneration_ = clock_.generation();
  eventCycle_ = knownNextEvent_ ? clock_.cycleAt(*knownNextEvent_) : kNever;
  attentionCycle_ = std::min(eventCycle_, untilCycle_);
  attentionCycle_ = std::min(attentionCycle_, jitter_.arrival());
  regate();
}

void RunLoop::skipPasses(const BlockShape& shape) {
  // catchUp() leaves both the next event and the limit in the future.
  const std::uint64_t deadline = nvic_.anyPending() ? attentionCycle_ : std::min(eventCycle_, untilCycle_);
  if (deadline <= clock_.cycles()) return;
  const std::uint64_t budget = deadline - clock_.cycles();
  if (shape.kind == BlockKind::Countdown) {
    const int reg = UC_ARM_REG_R0 + shape.counter;
    const LoopSkip skip = skipCountdown(emu_.reg(reg), budget);
    if (skip.passes == 0) return;
    emu_.setReg(reg, skip.counter);
    clock_.advance(skip.cycles);
    skippedCycles_ += skip.cycles;
    if (profile_ != nullptr) profile_->skipped(2 * skip.passes);  // subs, bne
  } else {
    const LoopSkip skip = skipSelfBranch(budget);
    clock_.advance(skip.cycles);
    skippedCycles_ += skip.cycles;
    if (profile_ != nullptr) profile_->skipped(skip.passes);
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
  r.mmfar = f.mmfar;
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

void RunLoop::apply(const ExceptionOutcome& outcome, bool inHook, bool stacked) {
  switch (outcome.kind) {
    case ExceptionOutcome::Kind::None: return;
    case ExceptionOutcome::Kind::Taken:
      clock_.advance(outcome.cycles);
      blockEnd_ = outcome.pc;
      blockInstructions_ = chargedInBlock_ = 0;
      jitter_.taken();
      pendedByTime_ = false;
      lookAgain();  // what is pending now may preempt where this goes on
      // The frame went onto a stack, at most an FP frame aligned down.
      if (stacked && outcome.mainStack && stackFloor_ != 0) {
        // On the main stack, counted: the room is known again.
        if (*outcome.mainStack < stackFloor_) stackCheckDue_ = true;
        stackRoom_ = *outcome.mainStack < stackFloor_ ? 0 : *outcome.mainStack - stackFloor_;
      } else if (stacked) {
        if (stackRoom_ < kEntryFrameBytes) stackCheckDue_ = true;
        stackRoom_ -= std::min(stackRoom_, kEntryFrameBytes);
      }
      if (profile_ != nullptr)
        if (const ExceptionEntry* e = exceptions_.currentEntry(); e != nullptr && (e->handler & ~1u) == outcome.pc)
          profile_->enterException(outcome.pc);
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
  repeat_.limit = 0;
  clock_.advance(blockInstructions_ - chargedInBlock_);
  blockInstructions_ = chargedInBlock_ = 0;
  blockEnd_ = pc;
  switch (intno) {
    case kEmulatorExceptionExit:
      // PC holds EXC_RETURN without bit 0. In thread mode it is only a branch
      // into the never-execute system region.
      if (exceptions_.currentException() == 0) return apply(exceptions_.fault(Fault::ExecuteNever, pc), true);
      sleep_.sendEvent();  // an exception return sets the event register
      if (profile_ != nullptr) profile_->leaveException();
      {
        const ExceptionOutcome back = exceptions_.returnFrom(pc | 1);
        apply(back, true, false);
        // SCR.SLEEPONEXIT: back in thread mode, the core sleeps as after a
        // WFI, before the code it returned to (the frame is unstacked); the
        // block hook stops there.
        if (back.kind == ExceptionOutcome::Kind::Taken && exceptions_.currentException() == 0 && scs_.sleepOnExit())
          sleep_.sleep(CoreSleep::Kind::Wfi);
        return;
      }
    case kEmulatorSvc: return apply(exceptions_.supervisorCall(pc), true);
    case kEmulatorPrefetchAbort: return apply(exceptions_.fault(Fault::ExecuteNever, pc), true);
    case kEmulatorDataAbort: return apply(exceptions_.fault(Fault::Unaligned, pc), true);
    case kEmulatorBreakpoint:
      if (semihosting_ != nullptr && semihostingCall(pc)) return;
      if (haltingDebug_) {
        // The debug event halts the core at the BKPT (ARMv7-M C1.5); PC
        // stays on it.
        exceptions_.noteBreakpoint();
        RunResult r{StopReason::Debug, {}, 0, std::nullopt};
        r.debug = DebugStop{DebugStop::Kind::Breakpoint};
        return stopAt(pc, std::move(r));
      }
      return apply(exceptions_.debugEvent(pc), true);
    case kEmulatorNoCoprocessor: return apply(exceptions_.fault(Fault::NoCoprocessor, pc), true);
    default:
      stopHere(errorResult(fmt::format("the emulator raised its exception {} at 0x{:08x}", intno, pc)));
  }
}

bool RunLoop::semihostingCall(std::uint32_t pc) {
  // BKPT #0xAB, the Thumb semihosting trap (ARM's semihosting, M profile).
  constexpr std::uint16_t kSemihostingBkpt = 0xBEAB;
  std::array<std::uint8_t, 2> b{};
  if (!emu_.tryRead(pc, b) || (b[0] | b[1] << 8) != kSemihostingBkpt) return false;
  // A stop from this hook takes effect only once the emulator gets round to
  // it, so an exit leaves PC on the BKPT, which runs again until then; the
  // run resumes after it.
  if (stop_) {
    emu_.stop();
    return true;
  }
  const std::uint32_t next = pc + 2;
  if (semihosting_->serve()) {
    stopAt(next, {StopReason::Requested, "the firmware asked to exit", 0, std::nullopt});
    return true;
  }
  // On after the BKPT, as a debugger resumes a core it served.
  emu_.setReg(UC_ARM_REG_PC, next | 1);
  blockEnd_ = next;
  repeat_.limit = 0;
  return true;
}

std::uint64_t RunLoop::cyclesAt(std::uint32_t pc) const {
  // As chargeUpTo() would charge them.
  const std::uint32_t before =
      pc >= blockStart_ && pc < blockEnd_ ? blocks_.instructionsBetween(blockStart_, pc) : blockInstructions_;
  return clock_.cycles() + (before > chargedInBlock_ ? before - chargedInBlock_ : 0);
}

void RunLoop::chargeUpTo(std::uint32_t pc) {
  const std::uint32_t before =
      pc >= blockStart_ && pc < blockEnd_ ? blocks_.instructionsBetween(blockStart_, pc) : blockInstructions_;
  if (before > chargedInBlock_) clock_.advance(before - chargedInBlock_);
  if (profile_ != nullptr) profile_->cutBlock(before);
  blockInstructions_ = chargedInBlock_ = 0;
  repeat_.limit = 0;
}

SimTime RunLoop::syncToInstruction(std::uint32_t pc) {
  if (pc > blockStart_ && pc < blockEnd_) {
    const std::uint32_t before = blocks_.instructionsBetween(blockStart_, pc);
    if (before > chargedInBlock_) {
      clock_.advance(before - chargedInBlock_);
      chargedInBlock_ = before;
    }
  }
  repeat_.limit = 0;
  const SimTime now = clock_.now();
  advanceScheduler(now);
  lookAgain();  // the access may pend an interrupt, gate a clock or schedule an event
  return now;
}

namespace {
constexpr std::uint16_t kWfi = 0xBF30, kWfe = 0xBF20;
constexpr std::uint16_t kWideHint = 0xF3AF, kWideWfi = 0x8003, kWideWfe = 0x8002;
}  // namespace

// The WFI or WFE that ends just before `pc` (0 if none), as its narrow
// encoding.
std::uint32_t RunLoop::sleepInstructionBefore(std::uint32_t pc) const {
  // The four bytes before PC in one read where they can be read (each read
  // looks the memory up afresh; every fault of an undefined instruction
  // asks), else the two.
  std::array<std::uint8_t, 4> b{};
  if (pc >= 4 && emu_.tryRead(pc - 4, b)) {
    const std::uint16_t hw1 = static_cast<std::uint16_t>(b[0] | b[1] << 8);
    const std::uint16_t hw2 = static_cast<std::uint16_t>(b[2] | b[3] << 8);
    if (hw2 == kWfi || hw2 == kWfe) return hw2;
    if (hw1 == kWideHint && hw2 == kWideWfi) return kWfi;
    if (hw1 == kWideHint && hw2 == kWideWfe) return kWfe;
    return 0;
  }
  if (pc >= 2 && emu_.tryRead(pc - 2, std::span(b).first(2))) {
    const std::uint16_t hw = static_cast<std::uint16_t>(b[0] | b[1] << 8);
    if (hw == kWfi || hw == kWfe) return hw;
  }
  return 0;
}

bool RunLoop::sleepUntilWake() {
  // Time jumps from event to event: nothing runs while the core sleeps.
  for (;;) {
    if (sleep_.wakeEvent()) break;
    if (stopRequested_ || failure_.failed()) return false;
    refreshDeadline();
    const std::uint64_t wake = std::min(eventCycle_, untilCycle_);
    if (wake > clock_.cycles()) {
      skippedCycles_ += wake - clock_.cycles();
      clock_.advance(wake - clock_.cycles());
    }
    if (clock_.cycles() >= untilCycle_ && clock_.cycles() < eventCycle_) return false;
    scheduler_.advanceTo(clock_.now());
  }
  sleep_.wake();
  lookAgain();
  return true;
}

void RunLoop::afterEmulatorStop(uc_err err) {
  if (sleep_.asleep()) return;  // put to sleep on an exception return (SLEEPONEXIT)
  const std::uint32_t pc = emu_.reg(UC_ARM_REG_PC);
  if (const auto refused = mpu_ != nullptr ? mpu_->takeViolation() : std::nullopt) {
    // The MPU refused the access; the instruction has not run, those
    // before it in its block have.
    bus_.takeFault();  // a refused fetch reaches the bus's hook too
    chargeUpTo(refused->pc);
    const Fault kind = refused->access == MemoryAccess::Fetch ? Fault::MpuFetch : Fault::MpuData;
    return apply(exceptions_.fault(kind, refused->pc, refused->address), false);
  }
  if (const auto trap = traps_ != nullptr ? traps_->take() : std::nullopt) {
    // A check stopped the core at the instruction, before it ran.
    chargeUpTo(trap->pc);
    return apply(exceptions_.fault(trap->fault, trap->pc), false);
  }
  switch (err) {
    case UC_ERR_READ_UNMAPPED:
    case UC_ERR_WRITE_UNMAPPED:
    case UC_ERR_FETCH_UNMAPPED:
    case UC_ERR_FETCH_PROT: {  // a fetch from a bit-band alias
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
      // The emulator ends the run by itself after WFI.
      if (sleepInstructionBefore(pc) == kWfi) {
        chargeUpTo(blockEnd_);
        sleep_.sleep(CoreSleep::Kind::Wfi);
        sleepUntilWake();
        return;
      }
      break;
    case UC_ERR_INSN_INVALID: {
      if (pc >= undefined_.begin && pc < undefined_.end && undefined_.check) {
        chargeUpTo(pc);
        stop_ = undefined_.check(pc);  // PC stays on the instruction
        return;
      }
      // After WFE the emulator reports an invalid instruction, with PC after it.
      if (sleepInstructionBefore(pc) == kWfe) {
        chargeUpTo(blockEnd_);
        emu_.setReg(UC_ARM_REG_PC, pc | 1);
        // A set event register is cleared and WFE goes straight on.
        if (sleep_.consumeEvent()) return;
        sleep_.sleep(CoreSleep::Kind::Wfe);
        sleepUntilWake();
        return;
      }
      chargeUpTo(pc);
      const bool thumb = (emu_.reg(UC_ARM_REG_XPSR) & kXpsrThumb) != 0;
      return apply(exceptions_.fault(thumb ? Fault::Undefined : Fault::InvalidState, pc), false);
    }
    default: break;
  }
  stop_ = errorResult(err == UC_ERR_OK ? fmt::format("the emulator stopped by itself at 0x{:08x}", pc)
                                       : fmt::format("emulator error at 0x{:08x}: {}", pc, uc_strerror(err)));
}

void RunLoop::state(StateIo& io) {
  StateIo::Group g(io, "run");
  io.field("skippedCycles", skippedCycles_);
  io.field("resumeMidBlock", resumeMidBlock_);
  io.field("resumeAt", resumeAt_);
  io.field("blockStart", blockStart_);
  jitter_.state(io);
  sleep_.state(io);
  io.field("pendedByTime", pendedByTime_);
  if (io.loading()) {
    halted_.reset();
    stop_.reset();
    counted_.block = 1;
    lookAgain();
    stackCheckDue_ = true;  // SP is the snapshot's
  }
}

}  // namespace vandrel::sim
