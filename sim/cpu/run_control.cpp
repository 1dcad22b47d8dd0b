#include "sim/cpu/run_control.h"

#include <algorithm>

#include "sim/cpu/memory.h"
#include "sim/cpu/thumb_block.h"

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

RunControl::RunControl(Emulator& emu, PageRights& rights, RunLoop& loop, const CycleClock& clock)
    : emu_(emu), rights_(rights), loop_(loop), clock_(clock) {
  loop_.setSkipCheck([this](std::uint32_t address, std::uint32_t end) { return maySkip(address, end); });
  rights_.onWatchedStore([this](std::uint32_t address, std::uint32_t size) { return onPageStore(address, size); });
  loop_.onStoreRetry([this](std::uint32_t pc) { armLoneStore(pc); });
}

bool RunControl::maySkip(std::uint32_t address, std::uint32_t end) const {
  if (stepping_ || seeking_) return false;
  if (suspended_) return true;
  const auto next = breakpoints_.lower_bound(address);
  return next == breakpoints_.end() || next->first >= end;
}

// Bit 0 is cleared here as in addBreakpoint, so that the two addresses compare equal.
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
  tellLoop();
  return true;
}

bool RunControl::removeBreakpoint(std::uint32_t address) {
  address &= ~1u;
  if (breakpoints_.erase(address) == 0) return false;
  dropCodeAt(address);
  if (passOnce_ == address) passOnce_.reset();
  tellLoop();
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
  EmulatorHook hook;
  if (kind != WatchKind::Write || !PageRights::watchable(address, length))
    hook = emu_.addMemoryHook(types, &RunControl::onAccess, this, begin, end);
  watchpoints_.push_back({address, length, kind, std::move(hook)});
  watchPages();
  watchBlocksAgain();
  dropAllCode();
  tellLoop();
  return true;
}

bool RunControl::removeWatchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind) {
  const auto it = std::find_if(watchpoints_.begin(), watchpoints_.end(), [&](const Watchpoint& w) {
    return w.address == address && w.length == length && w.kind == kind;
  });
  if (it == watchpoints_.end()) return false;
  watchpoints_.erase(it);
  watchPages();
  watchBlocksAgain();
  dropAllCode();
  tellLoop();
  return true;
}

void RunControl::codeRewritten(std::uint32_t begin, std::uint32_t end) {
  const bool stale = std::any_of(watchedBlocks_.begin(), watchedBlocks_.end(), [&](const auto& block) {
    const auto [address, size] = block.first;
    return address < end && begin < address + std::uint64_t{size};
  });
  if (!stale) return;
  // Every block is looked at afresh as it next runs, from its new bytes; the
  // hooks placed after the old code's accesses go.
  stopWatchingBlocks();
  watchBlocksAgain();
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
  watchPages();
  if (watched) stopWatchingBlocks();
  updateInstructionHook();
  if (watched) dropAllCode();
  tellLoop();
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

void RunControl::onWatchedInstruction(uc_engine*, uint64_t address, uint32_t, void* self) {
  RunControl& rc = *static_cast<RunControl*>(self);
  // With the hook over every address there, that hook does it.
  if (!rc.watchHit_ || rc.instructionHook_ || rc.loop_.stopping()) return;
  rc.stopBefore(static_cast<std::uint32_t>(address), *rc.watchHit_);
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

const RunControl::Watchpoint* RunControl::hitBy(bool write, std::uint32_t address, std::uint32_t size) const {
  if (watchHit_ || suspended_ || seeking_) return nullptr;
  for (const Watchpoint& w : watchpoints_) {
    const bool overlaps = address < w.address + std::uint64_t{w.length} && w.address < address + std::uint64_t{size};
    if (overlaps && watches(w.kind, write)) return &w;
  }
  return nullptr;
}

void RunControl::noteAccess(bool write, std::uint32_t address, std::uint32_t size) {
  const Watchpoint* w = hitBy(write, address, size);
  if (w == nullptr) return;
  watchHit_ = DebugStop{DebugStop::Kind::Watchpoint, std::max(address, w->address), w->kind};
  // Stopping here would replay the block: the instruction hook stops before
  // the next instruction, or the block hook at the next block.
  loop_.requestStop(debugResult(*watchHit_));
}

bool RunControl::onPageStore(std::uint32_t address, std::uint32_t size) {
  // A hit by a lone store whose hook waits: refused, and made again with it.
  if (lazyStores_ && !instructionHook_ && !loop_.stopping() && hitBy(true, address, size) != nullptr) {
    const auto [start, end] = loop_.currentBlock();
    const auto it = watchedBlocks_.find({start, end - start});
    // Its bytes are looked at again: code rewritten since the block was
    // looked at may hold its store elsewhere, or several.
    if (it != watchedBlocks_.end() && it->second.pc != 0 && !hookedAt(it->second.after) &&
        loneStoreOf(accessesOf(start, end - start), end) == it->second) {
      retrying_ = it->second;
      loop_.retryStore(it->second.pc);
      return false;
    }
  }
  noteAccess(true, address, size);
  return true;
}

void RunControl::armLoneStore(std::uint32_t pc) {
  if (retrying_.pc != pc) return;
  watchRange(retrying_.after, retrying_.after);
  hookWatchRanges();
  // Every translation that holds the next instruction is made again with
  // the hook.
  emu_.dropCode(pc, retrying_.after + 2);
  retrying_ = {};
}

bool RunControl::stopBefore(std::uint32_t pc, DebugStop stop) { return loop_.stopBefore(pc, debugResult(stop)); }

void RunControl::tellLoop() {
  loop_.setDebugHooks(!breakpoints_.empty() || !watchpoints_.empty() || static_cast<bool>(instructionHook_));
}

void RunControl::updateInstructionHook() {
  const bool needed = stepping_ || keepForSteps_ || seeking_;
  if (needed == static_cast<bool>(instructionHook_)) return;
  struct Tell {
    RunControl& rc;
    ~Tell() { rc.tellLoop(); }
  } tell{*this};
  if (needed) {
    instructionHook_ = emu_.addCodeHook(&RunControl::onInstruction, this);
    dropAllCode();
  } else {
    instructionHook_ = EmulatorHook{};
    dropRanCode();
  }
}

void RunControl::watchBlocksAgain() {
  bool loads = false, stores = false, hookedStores = false;
  for (const Watchpoint& w : watchpoints_) {
    loads = loads || watches(w.kind, false);
    stores = stores || watches(w.kind, true);
    hookedStores = hookedStores || (w.hook && watches(w.kind, true));
  }
  const bool lazy = stores && !hookedStores;
  if (!watchpoints_.empty() && loads == watchesLoads_ && stores == watchesStores_ && lazy == lazyStores_ &&
      !watchedBlocks_.empty())
    return;
  stopWatchingBlocks();
  watchesLoads_ = loads;
  watchesStores_ = stores;
  lazyStores_ = lazy;
  if (watchpoints_.empty()) return;
  loop_.watchBlocks([this](std::uint32_t address, std::uint32_t size) { return onWatchedBlock(address, size); });
}

void RunControl::watchPages() {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
  for (const Watchpoint& w : watchpoints_)
    if (!w.hook) ranges.emplace_back(w.address, w.address + (w.length - 1));
  rights_.watchStores(ranges);
}

void RunControl::stopWatchingBlocks() {
  loop_.watchBlocks({});
  watchRangeHooks_.clear();
  for (const auto& [first, last] : watchRanges_) emu_.dropCode(first, last == 0xFFFFFFFFu ? last : last + 1);
  watchRanges_.clear();
  watchedBlocks_.clear();
  retrying_ = {};
}

RunControl::BlockAccesses RunControl::accessesOf(std::uint32_t address, std::uint32_t size) const {
  BlockAccesses out;
  std::vector<std::uint8_t> code(size);
  if (!emu_.tryRead(address, code)) return out;
  // Whether an instruction accesses memory does not depend on the registers.
  const ReadRegister none = [](unsigned) { return 0u; };
  for (std::uint32_t at = 0; at + 1 < size;) {
    const std::uint16_t hw1 = static_cast<std::uint16_t>(code[at] | code[at + 1] << 8);
    const bool wide = startsWideInstruction(hw1);
    const std::uint16_t hw2 =
        wide && at + 3 < size ? static_cast<std::uint16_t>(code[at + 2] | code[at + 3] << 8) : std::uint16_t{0};
    const auto form = dataAccessOf(hw1, hw2, address + at, none);
    const std::uint32_t begin = at;
    at += wide ? 4 : 2;
    // Only an access that some watchpoint's kind watches can hit.
    const bool load = form && form->load && watchesLoads_, store = form && form->store && watchesStores_;
    if (!load && !store) continue;
    if (store) {
      ++out.stores;
      out.storeInIt = out.storeInIt || endsInsideItBlock(std::span(code).first(begin));
    }
    out.accesses.push_back({address + begin, address + at, load, store});
  }
  return out;
}

RunControl::LoneStore RunControl::loneStoreOf(const BlockAccesses& b, std::uint32_t end) const {
  // The run loop cannot run a store again inside an IT block, nor tell
  // which of several made the access.
  if (!lazyStores_ || b.stores != 1 || b.storeInIt) return {};
  for (const Access& a : b.accesses)
    if (a.store && !a.load && a.after < end) return {a.pc, a.after};
  return {};
}

bool RunControl::onWatchedBlock(std::uint32_t address, std::uint32_t size) {
  if (size == 0 || watchedBlocks_.contains({address, size})) return false;
  LoneStore& lone = watchedBlocks_[{address, size}];
  const BlockAccesses b = accessesOf(address, size);
  // The instructions after the block's loads and stores are where a hit
  // stops; after its last instruction, the block hook stops at the next. A
  // lone store waits for its first hit.
  lone = loneStoreOf(b, address + size);
  bool hooked = false;
  for (const Access& a : b.accesses) {
    if (a.after >= address + size || (lone.pc != 0 && a.pc == lone.pc)) continue;
    watchRange(a.after, a.after);
    hooked = true;
  }
  if (!hooked) return false;
  hookWatchRanges();
  emu_.dropCode(address, address + size);
  return true;
}

void RunControl::hookWatchRanges() {
  // Code already translated under the old ranges calls the hooks as they
  // now stand, which cover it still.
  watchRangeHooks_.clear();
  for (const auto& [first, last] : watchRanges_)
    watchRangeHooks_.push_back(emu_.addCodeHook(&RunControl::onWatchedInstruction, this, first, last));
}

bool RunControl::hookedAt(std::uint32_t pc) const {
  auto it = watchRanges_.upper_bound(pc);
  return it != watchRanges_.begin() && std::prev(it)->second >= pc;
}

void RunControl::watchRange(std::uint32_t first, std::uint32_t last) {
  // Sites a few instructions apart share a range (the instructions between
  // get the hook too); past kMaxRanges ranges, one covers all code (each
  // call of a code hook looks at every hook).
  constexpr std::uint32_t kNear = 8;
  constexpr std::size_t kMaxRanges = 64;
  if (watchRanges_.size() == 1 && watchRanges_.begin()->first == 0 && watchRanges_.begin()->second == 0xFFFFFFFFu)
    return;
  auto it = watchRanges_.upper_bound(first);
  if (it != watchRanges_.begin()) {
    const auto before = std::prev(it);
    if (before->second + std::uint64_t{kNear} >= first) {
      first = before->first;
      last = std::max(last, before->second);
      it = watchRanges_.erase(before);
    }
  }
  while (it != watchRanges_.end() && it->first <= last + std::uint64_t{kNear}) {
    last = std::max(last, it->second);
    it = watchRanges_.erase(it);
  }
  watchRanges_.emplace(first, last);
  if (watchRanges_.size() > kMaxRanges) {
    watchRanges_.clear();
    watchRanges_.emplace(0, 0xFFFFFFFFu);
    // Code translated before without the hook is translated again with it.
    dropAllCode();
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

void RunControl::dropAllCode() { sim::dropAllCode(emu_); }

}  // namespace vandrel::sim
