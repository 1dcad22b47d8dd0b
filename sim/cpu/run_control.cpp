#include "sim/cpu/run_control.h"

#include <algorithm>

#include "sim/cpu/memory.h"

namespace vandrel::sim {
namespace {

// The widest single access the core makes (LDRD and LDM are word accesses).
constexpr std::uint32_t kWidestAccess = 4;
// Code that ran under the hook over every address is dropped in pages of this
// size (the emulator's own).
constexpr unsigned kPageShift = 12;

RunResult debugResult(DebugStop stop) {
  RunResult r{StopReason::Debug, {}, 0, std::nullopt};
  r.debug = stop;
  return r;
}

bool watches(WatchKind kind, bool write) {
  switch (kind) {
    case WatchKind::Write: return write;
    case WatchKind::Read: return !write;
    case WatchKind::Access: return true;
  }
  return false;
}

}  // namespace

RunControl::RunControl(Emulator& emu, RunLoop& loop, const CycleClock& clock)
    : emu_(emu), loop_(loop), clock_(clock) {}

std::uint32_t RunControl::pc() const { return emu_.reg(UC_ARM_REG_PC) & ~1u; }

RunResult RunControl::run(SimTime until) {
  if (halted_) {
    RunResult r = debugResult({DebugStop::Kind::Halt});
    r.time = clock_.now();
    return r;
  }
  inRun_ = true;
  RunResult r = loop_.run(until);
  inRun_ = false;
  // A block the block hook stopped before is translated and has not run.
  if (instructionHook_) noteRan(pc());
  watchHit_.reset();
  if (r.reason == StopReason::Debug) halted_ = true;
  if (r.reason != StopReason::TimeLimit && r.reason != StopReason::Requested) {
    // The step ended, one way or another.
    if (stepping_ || seeking_) {
      if (seeking_) loop_.setEntryStop({});
      stepping_ = seeking_ = false;
      seekPassed_ = nullptr;
      updateInstructionHook();
    }
    passOnce_.reset();
  }
  return r;
}

void RunControl::halt() {
  if (inRun_) {
    loop_.requestStop(debugResult({DebugStop::Kind::Halt}));
  } else {
    halted_ = true;
  }
}

void RunControl::resume() {
  keepForSteps_ = false;
  updateInstructionHook();
  resumeHere();
}

void RunControl::resumeHere() {
  halted_ = false;
  const std::uint32_t here = pc();
  passOnce_.reset();
  if (breakpoints_.contains(here)) passOnce_ = here;
}

void RunControl::proceed() {
  halted_ = false;
  passOnce_.reset();
}

void RunControl::step() {
  resumeHere();
  keepForSteps_ = true;
  stepping_ = true;
  stepFrom_ = pc();
  stepStarted_ = false;
  updateInstructionHook();
}

void RunControl::seek(std::uint64_t cycles, std::function<void(std::uint64_t)> passed) {
  halted_ = false;
  passOnce_.reset();
  seeking_ = true;
  seekTo_ = cycles;
  seekPassed_ = std::move(passed);
  // The point before an exception entry is one too: where the interrupted
  // instruction waits, as a halt there leaves it.
  loop_.setEntryStop([this](std::uint64_t at) {
    if (at >= seekTo_) return true;
    if (seekPassed_) seekPassed_(at);
    return false;
  });
  updateInstructionHook();
}

bool RunControl::addBreakpoint(std::uint32_t address) {
  address &= ~1u;
  if (breakpoints_.contains(address)) return false;
  breakpoints_.emplace(address, emu_.addCodeHook(&RunControl::onBreakpoint, this, address, address));
  dropCodeAt(address);
  return true;
}

bool RunControl::removeBreakpoint(std::uint32_t address) {
  address &= ~1u;
  if (breakpoints_.erase(address) == 0) return false;
  dropCodeAt(address);
  if (passOnce_ == address) passOnce_.reset();
  return true;
}

bool RunControl::addWatchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind) {
  if (length == 0) return false;
  for (const Watchpoint& w : watchpoints_)
    if (w.address == address && w.length == length && w.kind == kind) return false;
  // The hook sees an access by its first byte: one that starts below the
  // range can still reach into it.
  const std::uint32_t begin = address >= kWidestAccess - 1 ? address - (kWidestAccess - 1) : 0;
  const std::uint32_t end = address + (length - 1);
  const int types = kind == WatchKind::Write  ? UC_HOOK_MEM_WRITE
                    : kind == WatchKind::Read ? UC_HOOK_MEM_READ
                                              : UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE;
  watchpoints_.push_back({address, length, kind, emu_.addMemoryHook(types, &RunControl::onAccess, this, begin, end)});
  updateInstructionHook();
  dropAllCode();
  return true;
}

bool RunControl::removeWatchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind) {
  const auto it = std::find_if(watchpoints_.begin(), watchpoints_.end(), [&](const Watchpoint& w) {
    return w.address == address && w.length == length && w.kind == kind;
  });
  if (it == watchpoints_.end()) return false;
  watchpoints_.erase(it);
  updateInstructionHook();
  dropAllCode();
  return true;
}

void RunControl::clear() {
  // Only the code the hooks instrumented is translated again: a debugger
  // that attaches and leaves without setting anything costs nothing.
  for (const auto& [address, hook] : breakpoints_) dropCodeAt(address);
  breakpoints_.clear();
  passOnce_.reset();
  // A step asked for and not yet run ends with the debugger that asked.
  stepping_ = false;
  keepForSteps_ = false;
  const bool watched = !watchpoints_.empty();
  watchpoints_.clear();
  updateInstructionHook();
  if (watched) dropAllCode();
}

void RunControl::onBreakpoint(uc_engine*, uint64_t address, uint32_t, void* self) {
  RunControl& rc = *static_cast<RunControl*>(self);
  const auto pc = static_cast<std::uint32_t>(address);
  if (rc.loop_.stopping() || rc.suspended_ || rc.seeking_) return;
  if (rc.passOnce_ == pc) {
    rc.passOnce_.reset();
    return;
  }
  // Inside an IT block, at the first block boundary after it.
  if (!rc.stopBefore(pc, {DebugStop::Kind::Breakpoint}))
    rc.loop_.requestStop(debugResult({DebugStop::Kind::Breakpoint}));
}

void RunControl::onInstruction(uc_engine*, uint64_t address, uint32_t, void* self) {
  RunControl& rc = *static_cast<RunControl*>(self);
  const auto pc = static_cast<std::uint32_t>(address);
  rc.noteRan(pc);
  if (rc.seeking_) return rc.seekAt(pc);
  if (rc.loop_.stopping() || (!rc.watchHit_ && !rc.stepping_)) return;
  // A stop that cannot be made inside an IT block is made at a later instruction.
  if (rc.watchHit_) {
    rc.stopBefore(pc, *rc.watchHit_);
    return;
  }
  // The first instruction runs. Any other first (exception entry went
  // elsewhere before it) is where the step ends.
  if (!rc.stepStarted_ && pc == rc.stepFrom_) {
    rc.stepStarted_ = true;
    return;
  }
  rc.stopBefore(pc, {DebugStop::Kind::Step});
}

void RunControl::onAccess(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* self) {
  static_cast<RunControl*>(self)->noteAccess(type == UC_MEM_WRITE, static_cast<std::uint32_t>(address),
                                             static_cast<std::uint32_t>(size));
}

void RunControl::seekAt(std::uint32_t pc) {
  if (loop_.stopping() || !loop_.canStopBefore(pc)) return;
  const std::uint64_t cycles = loop_.cyclesAt(pc);
  if (cycles < seekTo_) {
    if (seekPassed_) seekPassed_(cycles);
    return;
  }
  stopBefore(pc, {DebugStop::Kind::Step});
}

void RunControl::noteAccess(bool write, std::uint32_t address, std::uint32_t size) {
  if (watchHit_ || suspended_ || seeking_) return;
  for (const Watchpoint& w : watchpoints_) {
    const bool overlaps = address < w.address + std::uint64_t{w.length} && w.address < address + std::uint64_t{size};
    if (!overlaps || !watches(w.kind, write)) continue;
    watchHit_ = DebugStop{DebugStop::Kind::Watchpoint, std::max(address, w.address), w.kind};
    // Stopping here would replay the block: the instruction hook stops before
    // the next instruction, or the block hook at the next block.
    loop_.requestStop(debugResult(*watchHit_));
    return;
  }
}

bool RunControl::stopBefore(std::uint32_t pc, DebugStop stop) { return loop_.stopBefore(pc, debugResult(stop)); }

void RunControl::updateInstructionHook() {
  const bool needed = stepping_ || keepForSteps_ || seeking_ || !watchpoints_.empty();
  if (needed == static_cast<bool>(instructionHook_)) return;
  if (needed) {
    instructionHook_ = emu_.addCodeHook(&RunControl::onInstruction, this);
    dropAllCode();
  } else {
    instructionHook_ = EmulatorHook{};
    dropRanCode();
  }
}

void RunControl::noteRan(std::uint32_t pc) {
  const std::uint32_t page = pc >> kPageShift;
  if (page == lastRanPage_) return;
  lastRanPage_ = page;
  ranPages_.insert(page);
}

void RunControl::dropRanCode() {
  // A translation that reaches into the next page is dropped with either.
  for (const std::uint32_t page : ranPages_) {
    const std::uint32_t begin = page << kPageShift;
    const std::uint32_t end = begin + ((1u << kPageShift) - 1);
    emu_.dropCode(begin, end == 0xFFFFFFFFu ? end : end + 1);
  }
  ranPages_.clear();
  lastRanPage_ = ~0u;
}

void RunControl::dropCodeAt(std::uint32_t address) {
  // The instruction there, however long; the range ends inside the 32-bit
  // space even for one at its top.
  emu_.dropCode(address, address <= 0xFFFFFFFFu - 4 ? address + 4 : 0xFFFFFFFFu);
}

void RunControl::dropAllCode() {
  for (const MemoryRegion& r : {kFlash, kRom, kSram}) emu_.dropCode(r.base, r.base + r.size);
}

}  // namespace vandrel::sim
