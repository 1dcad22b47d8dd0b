// Runs the core: the emulator's block, code and interrupt hooks, virtual time,
// the busy-wait fast-forward, exception delivery (at block boundaries; with
// IrqGranularity::Time one raised by time at the instruction where its time
// falls; with IrqGranularity::Instruction between instructions; never inside
// an IT block), sleep, faults, and the reasons a run ends.
//
// Two facts about the emulator shape it. A stop requested from inside a
// memory callback restarts the block, replaying its peripheral accesses; so
// nothing stops from there: stops, interrupts and events are all dealt with
// in the block hook, at a block boundary, where PC is exact. And the emulator
// has no exception entry or return of its own; ExceptionEngine does them from
// the block hook and from the interrupt hook (which sees EXC_RETURN loaded
// into PC).
//
// Time: one cycle per instruction, counted from each block's bytes, plus one
// when a block ends in a taken branch (the next block does not start where it
// ended). The scheduler is brought up to the core's time at every block whose
// start reaches the next event, and to the exact instruction before every
// peripheral access.
//
// The hot path is the block hook: it charges the block that ran and compares
// the clock with one precomputed cycle, the gate (the next event, the run's
// limit or a delayed interrupt, whichever is first; 0 while a peripheral
// access, a stop request or a pending exception wants a look); only then
// does it look further. A loop of one block passing again untouched costs
// the hook one comparison of the block and one of the clock. No code hook runs on code that has never touched a peripheral: the
// emulator then gives the block's start as PC, so a peripheral access finds
// its instruction from the block's bytes and the registers (ExactPc), with a
// code hook on that one instruction only where the bytes leave a doubt.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/core/scheduler.h"
#include "sim/cpu/bus.h"
#include "sim/cpu/callback_failure.h"
#include "sim/cpu/core_sleep.h"
#include "sim/cpu/cycle_clock.h"
#include "sim/cpu/emulator.h"
#include "sim/cpu/exact_pc.h"
#include "sim/cpu/exception_engine.h"
#include "sim/cpu/fault_report.h"
#include "sim/cpu/instruction_traps.h"
#include "sim/cpu/interrupt_jitter.h"
#include "sim/cpu/mpu_guard.h"
#include "sim/cpu/profile.h"
#include "sim/cpu/thumb_block.h"

namespace vandrel::sim {

enum class StopReason {
  TimeLimit,  // the core's time reached the limit
  Requested,  // requestStop(), or the firmware asked for a system reset
  Fault,      // stuck in a handler, or locked up: see RunResult::fault
  Error,      // the emulator or a simulator callback failed: see message
  Debug,      // a breakpoint, watchpoint, single step or halt: see RunResult::debug
  Unmodelled, // the firmware touched a block the board does not model: see message
};

enum class WatchKind { Write, Read, Access };

// Why the core stopped for a debugger, and where.
struct DebugStop {
  enum class Kind { Halt, Breakpoint, Step, Watchpoint };
  Kind kind = Kind::Halt;
  std::uint32_t dataAddress = 0;  // a watchpoint's: the watched address the access touched
  WatchKind watch = WatchKind::Write;
};

// Where interrupts are taken. Block: at block boundaries (fastest). Time:
// one raised by time (an event, a delayed arrival) at the instruction where
// its time falls, one that the code raised itself (a register write, an
// unmasking) at the end of its block. Instruction: every one at the next
// instruction boundary, as on the chip (a code hook on every instruction).
enum class IrqGranularity { Block, Time, Instruction };

struct RunResult {
  StopReason reason = StopReason::TimeLimit;
  std::string message;
  SimTime time = 0;  // the core's time at the stop
  std::optional<FaultReport> fault;
  std::optional<DebugStop> debug = std::nullopt;
};

// The host side of semihosting: a `bkpt 0xab` asks it to serve the call that
// r0 (the operation) and r1 (its parameter) describe; it leaves the result in
// r0, and the core goes on after the BKPT.
class SemihostingHost {
 public:
  virtual ~SemihostingHost() = default;
  // True if the firmware asked to end the run.
  virtual bool serve() = 0;
};

class RunLoop {
 public:
  // Runs never go past this time (about 106 days), so that cycle counts and
  // times stay far from overflowing.
  static constexpr SimTime kLatestTime = SimTime{1} << 63;

  RunLoop(Emulator& emu, Scheduler& scheduler, Nvic& nvic, SystemControlSpace& scs, ExceptionEngine& exceptions,
          Bus& bus, BlockCache& blocks, CallbackFailure& failure);

  // The core's cycle count, kept here: the block hook charges it without
  // reaching it through another object.
  CycleClock& clock() { return clock_; }
  const CycleClock& clock() const { return clock_; }

  // Runs until the core's time reaches `until` (at the first block boundary
  // at or after it), a stop request, a fault that ends the program, or an
  // error. With TimeLimit the scheduler stands at `until` afterwards; the
  // core may be up to a block ahead of it.
  RunResult run(SimTime until);

  // Honoured at the next block boundary; callable from scheduler events and
  // access observers.
  void requestStop(std::string why = "stop requested");
  // The same with the result to report (a debugger's stop, which also comes
  // before an exception entry between instructions).
  void requestStop(RunResult result);
  // From a code hook: stops before the instruction at `pc`, with the
  // instructions before it in the block charged. Resuming there is no block
  // boundary: interrupts wait for the block's real end, as without the stop.
  // False, and no stop, between the instructions of an IT block: the
  // emulator would run the rest of the IT block before stopping, and the IT
  // state would not survive the stop; the caller stops at a later instruction.
  bool stopBefore(std::uint32_t pc, RunResult result);
  // Whether a stop is already on its way (a second hook at the same
  // instruction leaves it alone).
  bool stopping() const { return stop_.has_value(); }
  // From a store's protection hook, which refuses it (the emulator then ends
  // its run with the block's earlier instructions done): the instruction at
  // `pc` of the block in progress runs again, from its start, once
  // `listener` (set with onStoreRetry) has been told, between two runs of
  // the emulator, as after a stop before it (stopBefore): no block boundary.
  void retryStore(std::uint32_t pc) { retryStoreAt_ = pc; }
  void onStoreRetry(std::function<void(std::uint32_t pc)> listener) { storeRetry_ = std::move(listener); }
  // The block in progress, [start, end).
  std::pair<std::uint32_t, std::uint32_t> currentBlock() const { return {blockStart_, blockEnd_}; }
  // From a code hook: the core's cycle count before the instruction at `pc`
  // of the block in progress (the clock is charged block by block), and
  // whether a stop can be made there (not between the instructions of an IT
  // block).
  std::uint64_t cyclesAt(std::uint32_t pc) const;
  bool canStopBefore(std::uint32_t pc) const { return !blocks_.insideItBlock(blockStart_, pc); }

  // Re-execution's stop before an exception entry (RunControl::seek): asked,
  // with the cycle count there, before the core takes an exception at an
  // instruction boundary; true stops the run there (a Step stop) with the
  // exception still pending, as a halt there would. Empty: never asked.
  using EntryStop = std::function<bool(std::uint64_t cycles)>;
  void setEntryStop(EntryStop stop) { entryStop_ = std::move(stop); }

  // An undefined instruction in [begin, end) stops the run there with what
  // `check` gives, instead of the usage fault (the emulator stopped at it;
  // it has not run). A watch that needs no code hook, which would cost
  // every instruction under --irq-granularity instruction (see
  // sim/cpu/README.md). Empty: none.
  using UndefinedCheck = std::function<RunResult(std::uint32_t pc)>;
  void setUndefinedCheck(std::uint32_t begin, std::uint32_t end, UndefinedCheck check) {
    undefined_ = {begin, end, std::move(check)};
  }

  // Skipping of busy-wait passes (on by default); off runs them one by one.
  void setFastForward(bool on) { fastForward_ = on; }
  // Asked before passes of the busy-wait loop whose block is [address, end)
  // are skipped; false runs them one by one: a debugger's step or seek stops
  // at an exact instruction, and a breakpoint in the loop at every pass.
  // Empty: always skipped.
  using SkipCheck = std::function<bool(std::uint32_t address, std::uint32_t end)>;
  void setSkipCheck(SkipCheck check) { skipCheck_ = std::move(check); }
  // The cycles that skipping has accounted for instead of running them.
  std::uint64_t skippedCycles() const { return skippedCycles_; }

  // After a reset: the core starts afresh at its reset vector.
  void restart();

  void setIrqGranularity(IrqGranularity g);
  void setIrqJitter(IrqJitter jitter);
  const IrqJitter& irqJitter() const { return jitter_.settings(); }
  // Halting debug (DHCSR.C_DEBUGEN), on while a debugger is attached: a BKPT
  // then halts the core before it, as a debug stop, instead of escalating.
  void setHaltingDebug(bool on) { haltingDebug_ = on; }
  // A debugger's code hooks are in place (breakpoints, steps, watchpoints):
  // every instruction runs in the emulator, none is run by the loop itself.
  void setDebugHooks(bool on) { debugHooks_ = on; }
  // `bkpt 0xab` goes to `host` (nullptr: off, it is a debug event like any BKPT).
  void setSemihosting(SemihostingHost* host) { semihosting_ = host; }
  // Counts every block into `profile` from now on (nullptr: off).
  void setProfile(Profile* profile) {
    profile_ = profile;
    regate();
  }
  // The code was rewritten (a debugger's load): the code hooks placed for the
  // peripheral accesses of the old code go.
  void forgetCode();
  // Instructions that have been given a code hook for their peripheral accesses.
  std::size_t preciseSites() const { return exactPc_.sites(); }

  // For the bus: the exact time of the instruction at `pc` in the current block.
  SimTime syncToInstruction(std::uint32_t pc);
  // For the bus: the instruction making a data access to `address` now.
  std::uint32_t accessPc(std::uint32_t address, bool write);

  // What a run carries to the next: sleep, the event register, where to
  // resume, the jitter's generator and delay, the skipped cycles. Taken
  // between runs only.
  void state(StateIo& io);

  // The checks of single instructions that the emulator does not make.
  void attachTraps(InstructionTraps& traps) { traps_ = &traps; }
  // The MPU's page protections, brought in line at block boundaries; its
  // refusals become MemManage faults.
  void attachMpu(MpuGuard& mpu) { mpu_ = &mpu; }
  // The next block boundary looks beyond time (a model's state changed from
  // a callback).
  void lookAgain() {
    attention_ = true;
    gate_ = 0;
    repeat_.limit = 0;
  }
  // While set, told of each block the block cache decodes at its run (a
  // block's first run, or its first since the cache forgot it); true when
  // the watcher gave the block hooks and dropped its translation: it then
  // runs afresh, translated with them.
  using BlockWatcher = std::function<bool(std::uint32_t address, std::uint32_t size)>;
  void watchBlocks(BlockWatcher watcher) {
    blockWatcher_ = std::move(watcher);
    if (blockWatcher_) blocks_.clear();  // every block is decoded again at its next run
  }
  // The stack watch's checks of SP (see FirmwareWatches). A block moves SP
  // down by at most its shape's stackDrop; the run loop counts that against
  // the room the watch gives, and asks `check` (given the block's address and
  // its drop) before a block that may move SP down by more than is left, at
  // the next block boundary after checkStackNext() or an exception entry
  // that does not fit in the room, and wherever the block hook looks beyond
  // time while the watch wants that (the drop 0 there).
  struct StackAnswer {
    std::optional<RunResult> stop;  // the run stops before the block
    bool restart = false;  // the emulator stops before the block, every translation is dropped
                           // and it goes on (a memory hook removed: only then is it gone)
  };
  using StackCheck = std::function<StackAnswer(std::uint32_t pc, std::uint32_t drop)>;
  void setStackCheck(StackCheck check) { stackCheck_ = std::move(check); }
  static constexpr std::uint64_t kUnlimitedStackRoom = ~std::uint64_t{0};
  void setStackRoom(std::uint64_t room) { stackRoom_ = room; }
  // While the room is counted: the stack's bottom, from which an exception
  // entry onto the main stack gives the room anew (0: not counted).
  void setStackFloor(std::uint32_t bottom) { stackFloor_ = bottom; }
  void setStackCheckAtEveryLook(bool on) { stackCheckAlways_ = on; }
  void checkStackNext() {
    stackCheckDue_ = true;
    lookAgain();
  }

 private:
  static void blockHook(uc_engine*, uint64_t address, uint32_t size, void* self);
  static void plainBlockHook(uc_engine*, uint64_t address, uint32_t size, void* self);
  static void instructionHook(uc_engine*, uint64_t address, uint32_t size, void* self);
  static void splitHook(uc_engine*, uint64_t address, uint32_t size, void* self);
  static void interruptHook(uc_engine*, uint32_t intno, void* self);
  // The part of a hook past its fast path: `Work` under the failure guard,
  // and the run stopped if it threw.
  template <auto Work, class... Args>
  [[gnu::noinline]] static void guarded(RunLoop& loop, Args... args) {
    loop.failure_.guard(
        [&] {
          (loop.*Work)(args...);
          return true;
        },
        false);
    if (loop.failure_.failed()) loop.emu_.stop();
  }

  void onBlock(std::uint32_t address, std::uint32_t size);
  // The slow part of the block hook; false if the block must not run.
  bool attend(std::uint32_t address);
  bool special(std::uint32_t address, std::uint32_t size, const BlockShape& shape);
  // The instruction hook's part past its fast path.
  [[gnu::noinline]] void lookAtInstruction(std::uint32_t address, std::uint32_t size);
  void onInstruction(std::uint32_t address, std::uint32_t size);
  // Something falls due inside the block about to run (an event's time, a
  // delayed interrupt's arrival): true if it must run afresh with a code hook
  // at the instruction where it falls (the split), where an interrupt is
  // then taken.
  bool splitInside(std::uint32_t address, const BlockShape& shape);
  // The same at a countdown's bne, without a hook.
  void countdownToBranch(std::uint32_t address, const BlockShape& shape);
  void disarmSplit();
  // The scheduler brought to `to`; notes whether its events pended an exception.
  void advanceScheduler(SimTime to);
  // An interrupt is pending; false while its jitter delay lasts.
  bool interruptArrived();
  // Sleeps until a wake-up event or the run's limit; true if it woke.
  bool sleepUntilWake();
  std::uint32_t sleepInstructionBefore(std::uint32_t pc) const;
  void onInterrupt(std::uint32_t intno);
  // A BKPT at `pc` that is a semihosting call; false if it is not one.
  bool semihostingCall(std::uint32_t pc);
  void afterEmulatorStop(uc_err err);

  bool catchUp(std::uint32_t address);
  // The cycle counts of the next event and (when the limit or the rate
  // changed) of the limit.
  void refreshDeadline(bool newLimit = false);
  void skipPasses(const BlockShape& shape);
  void stuckInHandler(std::uint32_t address);
  // `stacked`: a frame may have gone onto a stack (an entry, not a return or
  // its tail-chain).
  void apply(const ExceptionOutcome& outcome, bool inHook, bool stacked = true);
  // Stops at the block starting at `address` (from the block hook).
  void stopAt(std::uint32_t address, RunResult result);
  // The stop that requestStop() asked for, taken.
  RunResult takeRequestedStop();
  void stopHere(RunResult result);
  void chargeUpTo(std::uint32_t pc);
  FaultReport report() const;

  Emulator& emu_;
  Scheduler& scheduler_;
  CycleClock clock_;
  Nvic& nvic_;
  SystemControlSpace& scs_;
  ExceptionEngine& exceptions_;
  Bus& bus_;
  BlockCache& blocks_;
  CallbackFailure& failure_;

  bool fastForward_ = true;
  SkipCheck skipCheck_;
  std::uint64_t skippedCycles_ = 0;
  bool stopRequested_ = false;
  std::string stopMessage_;
  std::optional<RunResult> requestedResult_;  // a debugger's stop, reported as it is
  // The run resumes inside a block that a code hook stopped (stopBefore).
  bool resumeMidBlock_ = false;
  std::optional<RunResult> stop_;
  std::optional<RunResult> halted_;  // a lockup: nothing runs any more
  // Where the next run resumes after a stop in the block hook: the emulator
  // may leave PC elsewhere in the block it did not run (pinned by a test).
  std::optional<std::uint32_t> resumeAt_;
  // A store refused to be made again (retryStore), and who arms for it.
  std::optional<std::uint32_t> retryStoreAt_;
  std::function<void(std::uint32_t)> storeRetry_;

  // The block in progress: [blockStart_, blockEnd_), its instructions and how
  // many of them a peripheral access has already charged to the clock.
  std::uint32_t blockStart_ = 0;
  std::uint32_t blockEnd_ = 0;
  std::uint32_t blockInstructions_ = 0;
  std::uint32_t chargedInBlock_ = 0;
  std::uint32_t instructionsRun_ = 0;  // code hook calls in the block in progress
  ExactPc exactPc_;
  // The split of the block in progress: a one-shot code hook at one
  // instruction, and the block running afresh to reach it.
  struct Split {
    EmulatorHook hook;
    std::uint32_t pc = 0;
    bool rerun = false;  // the block hook sees the split block again: it runs as it is
    bool dropAfter = false;  // its translation goes with the hook (a short block)
  };
  Split split_;
  // The instruction counted last by a code hook: its block, the address after
  // it, and the instructions of the block before it.
  struct Counted {
    std::uint32_t block = 1, next = 0, before = 0;
  };
  Counted counted_;
  bool restart_ = false;  // the emulator's run ended only to start afresh
  bool pendedByTime_ = false;  // an event pended an exception since the block began

  // The cycle counts of the next event and of the run's limit.
  SimTime until_ = 0;
  std::optional<SimTime> knownNextEvent_;
  std::uint64_t knownGeneration_ = 0;
  std::uint64_t eventCycle_ = 0;
  std::uint64_t untilCycle_ = 0;

  // The block hook's look beyond time: set by every peripheral access (it may
  // pend an interrupt, gate a clock or move the next event), a stop request,
  // a pending exception and a range to instrument (through lookAgain()).
  bool attention_ = true;
  // min(eventCycle_, untilCycle_, a delayed interrupt's arrival).
  std::uint64_t attentionCycle_ = 0;
  // The block hook's one comparison: a block whose end the clock would pass
  // it at goes the slow way. attentionCycle_, or 0 (every block goes the
  // slow way) while attention_ is set or a profile counts blocks.
  std::uint64_t gate_ = 0;
  void regate() {
    gate_ = attention_ || profile_ != nullptr ? 0 : attentionCycle_;
    repeat_.limit = 0;
  }
  // A loop of one block: the block in progress (blockStart_, with
  // blockInstructions_), untouched since it began (nothing charged of it,
  // nothing looked at), runs again. Its pass costs its instructions and the
  // branch back to its start; it may run again while the clock after the
  // pass stays at or below `limit` (gate_ less its instructions; 0: not to
  // be taken, the block in progress was touched or gate_ moved).
  struct Repeat {
    std::uint32_t size = 0;  // the block's
    std::uint64_t limit = 0;
    std::uint64_t mask = ~std::uint64_t{0};  // 0: never taken
  };
  Repeat repeat_;


  IrqGranularity granularity_ = IrqGranularity::Block;
  bool haltingDebug_ = false;
  bool debugHooks_ = false;
  EmulatorHook instructionHook_;
  InterruptJitter jitter_;
  CoreSleep sleep_;

  Profile* profile_ = nullptr;
  SemihostingHost* semihosting_ = nullptr;

  EmulatorHook blockHook_;
  EmulatorHook interruptHook_;
  InstructionTraps* traps_ = nullptr;
  MpuGuard* mpu_ = nullptr;
  BlockWatcher blockWatcher_;
  StackCheck stackCheck_;
  std::uint64_t stackRoom_ = kUnlimitedStackRoom;
  std::uint32_t stackFloor_ = 0;
  bool stackCheckDue_ = true;
  bool stackCheckAlways_ = false;
  bool codeDropDue_ = false;  // before the emulator starts again
  // Counts `drop` against the room; false if it does not fit.
  bool takeStackRoom(std::uint32_t drop) {
    if (drop > stackRoom_) return false;
    stackRoom_ -= drop;
    return true;
  }
  // Asks stackCheck_ before the block at `address`; false if it must not run.
  bool stackChecked(std::uint32_t address, std::uint32_t drop);
  EntryStop entryStop_;
  struct {
    std::uint32_t begin = 0, end = 0;
    UndefinedCheck check;
  } undefined_;
  // Asks entryStop_ before an entry; true if the run stops instead.
  bool stopsBeforeEntry(std::uint32_t pc, bool midBlock);
};

}  // namespace vandrel::sim
