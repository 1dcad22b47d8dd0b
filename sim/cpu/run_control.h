// Run control for a debugger and the runner: halt, single step, resume,
// breakpoints and watchpoints, on top of the run loop.
//
// It costs nothing while nothing is set: no hook exists until a breakpoint,
// a watchpoint or a step asks for one.
// - A breakpoint is a code hook bounded to its one address: only that
//   instruction is instrumented, and the hook stops before it runs.
// - A step is a code hook over every address: it lets the first instruction
//   run and stops before the next one (or at once, before the first
//   instruction of a handler that exception entry went to). The hook stays
//   between consecutive steps (a debugger stepping pays for one flush of the
//   translations, not one a step) and goes at the next resume or clear, when
//   only the code it ran under it is translated again.
// - A watchpoint is a memory hook bounded to its range, but for a write
//   watch on SRAM: its pages lose WRITE (PageRights), so that only the
//   stores to them come to a hook, where a store hook over any range would
//   send every store of the program through the emulator's slow path. A
//   memory callback must never stop the emulator (the block would replay
//   its accesses), so a hit is only noted there; a code hook stops before
//   the next instruction, and the block hook stops at the next block when
//   the access was the block's last. While a watchpoint is set, that code
//   hook is only on the instructions after the loads (a read watched) and
//   stores (a write watched) in the blocks, put there as each block first
//   runs (the run loop's block watcher): code that makes no such access,
//   such as a loop on registers, runs as fast as without a watchpoint.
//   Those a few bytes apart share a range; past 64 ranges, one hook covers
//   all code. While every watch of stores is one by pages, a block with one
//   store (outside an IT block) gets no hook until that store first hits:
//   the hit is refused then, and the run loop runs the instruction again
//   (the block's earlier instructions stay done) with the hook after it in
//   place, where it hits again and stops; a copy loop that never hits pays
//   nothing. Memory written between runs (a load, a debugger's write) over
//   a block looked at sends every block to be looked at afresh, from its
//   new bytes, and takes the hooks placed for the old code away.
// - The run loop's busy-wait fast-forward (whole passes of a delay loop
//   accounted for at once) skips nothing while a step or a seek runs, nor in
//   a loop that holds a breakpoint: each stops at its exact instruction, with
//   only the cycles of the instructions run before it. Any other loop a
//   continue meets is skipped as without a debugger.
// - No stop falls between the instructions of an IT block (the emulator
//   cannot resume there): a step ends after the block, a breakpoint inside
//   one stops at the next block boundary, a watch hit at the next
//   instruction after it.
// Hooks change only between runs. Adding the hook over every address drops
// the translations of all code, so that it applies to all of it; removing it
// drops those of the code that ran under it (a page at a time), and a
// breakpoint's change those of its one instruction.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "sim/cpu/emulator.h"
#include "sim/cpu/page_rights.h"
#include "sim/cpu/run_loop.h"

namespace vandrel::sim {

class RunControl {
 public:
  RunControl(Emulator& emu, PageRights& rights, RunLoop& loop, const CycleClock& clock);
  RunControl(const RunControl&) = delete;
  RunControl& operator=(const RunControl&) = delete;

  // Runs like RunLoop::run unless halted (then returns a Halt stop at once).
  // A Debug stop leaves the core halted.
  RunResult run(SimTime until);

  bool halted() const { return halted_; }
  // Between runs the core halts at once; from inside a run (a scheduler event
  // or an access observer), at the next block boundary.
  void halt();
  // Runs on from where the core stands; the breakpoint there, if any, does
  // not stop it before the instruction has run.
  void resume();
  // Runs on from where the core stands as a run that never stopped there: a
  // breakpoint there stops it before its instruction (re-execution from a
  // snapshot).
  void proceed();
  // Resumes for exactly one instruction.
  void step();
  // Whether the hook over every address is there (for a test of its cost).
  bool instructionHooked() const { return static_cast<bool>(instructionHook_); }

  // Re-execution to an exact point: runs on, through every breakpoint and
  // watchpoint, and stops (a Step stop) before the first instruction whose
  // cycle count reaches `cycles`. `passed`, if given, hears the cycle count
  // of every instruction boundary before it where a step could stop.
  void seek(std::uint64_t cycles, std::function<void(std::uint64_t)> passed = {});
  // While on, breakpoints and watchpoints stop nothing (re-execution up to
  // a point); their hooks stay.
  void suspendStops(bool on) { suspended_ = on; }

  // Each returns false when there was nothing to add or remove.
  bool addBreakpoint(std::uint32_t address);
  bool removeBreakpoint(std::uint32_t address);
  bool addWatchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind);
  bool removeWatchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind);
  // Memory in [begin, end) was written between runs (a debugger's write, a
  // load into flash): the blocks looked at for watchpoints there may hold
  // their loads and stores elsewhere now.
  void codeRewritten(std::uint32_t begin, std::uint32_t end);
  // Every breakpoint and watchpoint and a step not yet run, as a debugger
  // leaving.
  void clear();

 private:
  struct Watchpoint {
    std::uint32_t address;
    std::uint32_t length;
    WatchKind kind;
    EmulatorHook hook;  // none for a write watch by pages
  };

  static void onBreakpoint(uc_engine*, uint64_t address, uint32_t, void* self);
  static void onInstruction(uc_engine*, uint64_t address, uint32_t, void* self);
  static void onAccess(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* self);
  // The code hook of the blocks that hold a load or a store, while a
  // watchpoint is set: the stop after a hit.
  static void onWatchedInstruction(uc_engine*, uint64_t address, uint32_t, void* self);

  // The run loop's block watcher while a watchpoint is set.
  bool onWatchedBlock(std::uint32_t address, std::uint32_t size);
  void watchRange(std::uint32_t first, std::uint32_t last);
  // One code hook a range of watchRanges_.
  void hookWatchRanges();
  bool hookedAt(std::uint32_t pc) const;
  // A store to a watched page: false refuses it, to be made again once the
  // hook after its instruction is in place (see above).
  bool onPageStore(std::uint32_t address, std::uint32_t size);
  // The run loop's call before it makes the refused store again.
  void armLoneStore(std::uint32_t pc);
  // After a watchpoint came or went: the blocks are looked at afresh if the
  // kinds of access watched changed (none: no block watcher).
  void watchBlocksAgain();
  void stopWatchingBlocks();
  // The pages of the write watches without a hook lose WRITE, and only they.
  void watchPages();

  // The watchpoint that an access hits (stops not suspended, no hit yet), or nullptr.
  const Watchpoint* hitBy(bool write, std::uint32_t address, std::uint32_t size) const;
  void noteAccess(bool write, std::uint32_t address, std::uint32_t size);
  void seekAt(std::uint32_t pc);
  bool stopBefore(std::uint32_t pc, DebugStop stop);
  // The run loop's skip check: whether passes of the loop [address, end) may
  // be skipped.
  bool maySkip(std::uint32_t address, std::uint32_t end) const;
  // Adds or drops the hook over every address that steps and watch hits need.
  void updateInstructionHook();
  // Tells the run loop whether any of the hooks above is in place.
  void tellLoop();
  // Where the core resumes; a continue also ends the steps' hook.
  void resumeHere();
  void noteRan(std::uint32_t pc);
  void dropCodeAt(std::uint32_t address);
  void dropAllCode();
  void dropRanCode();
  std::uint32_t pc() const;

  Emulator& emu_;
  PageRights& rights_;
  RunLoop& loop_;
  const CycleClock& clock_;
  bool halted_ = false;
  bool inRun_ = false;

  std::map<std::uint32_t, EmulatorHook> breakpoints_;
  // The breakpoint at the address the core resumed from lets its instruction
  // run once.
  std::optional<std::uint32_t> passOnce_;

  std::vector<Watchpoint> watchpoints_;
  std::optional<DebugStop> watchHit_;
  // The blocks looked at while a watchpoint is set, by (address, size),
  // with the one store of a block whose hook waits for its first hit (pc 0:
  // none), and the code ranges (first to last byte) whose instructions have
  // the hook.
  struct LoneStore {
    std::uint32_t pc = 0;
    std::uint32_t after = 0;  // the next instruction, where the hook goes
    bool operator==(const LoneStore&) const = default;
  };
  // The watched loads and stores of a block, from its bytes.
  struct Access {
    std::uint32_t pc, after;
    bool load, store;
  };
  struct BlockAccesses {
    std::vector<Access> accesses;
    unsigned stores = 0;
    bool storeInIt = false;
  };
  BlockAccesses accessesOf(std::uint32_t address, std::uint32_t size) const;
  // The block's one store whose hook waits for its first hit, if it has one
  // (pc 0: none).
  LoneStore loneStoreOf(const BlockAccesses& b, std::uint32_t end) const;
  std::map<std::pair<std::uint32_t, std::uint32_t>, LoneStore> watchedBlocks_;
  std::map<std::uint32_t, std::uint32_t> watchRanges_;
  std::vector<EmulatorHook> watchRangeHooks_;
  bool watchesLoads_ = false, watchesStores_ = false;
  // Every watch of stores is by pages: lone stores wait for their hit.
  bool lazyStores_ = false;
  LoneStore retrying_;

  bool suspended_ = false;
  bool seeking_ = false;
  std::uint64_t seekTo_ = 0;
  std::function<void(std::uint64_t)> seekPassed_;

  bool stepping_ = false;
  std::uint32_t stepFrom_ = 0;
  bool stepStarted_ = false;
  // Set by a step, cleared by a continue or a clear: keeps the hook over
  // every address between steps.
  bool keepForSteps_ = false;
  EmulatorHook instructionHook_;
  // The pages (address >> kPageShift) of code that ran while the hook was
  // there: translated with its calls, they are dropped when it goes.
  std::set<std::uint32_t> ranPages_;
  std::uint32_t lastRanPage_ = ~0u;
};

}  // namespace vandrel::sim
