#include "sim/cpu/firmware_watches.h"

#include <fmt/format.h>

#include <array>

#include "sim/cpu/memory.h"

namespace vandrel::sim {
namespace {

// The bytes below the stack's bottom whose every store the watch sees. The
// rest of SRAM below it (.bss) is not hooked, so that code storing there
// pays nothing; a stack that jumps past these bytes (a large frame) is seen
// by its SP instead, at the run loop's next look.
constexpr std::uint32_t kGuardBytes = 256;

// Ordinary stores into the guarded bytes (the firmware's own variables there)
// after which the guard is given up as too costly (see ordinaryStore).
constexpr std::uint32_t kHotGuard = 4096;

// The guard's hook is put in when SP may come within kNearRoom bytes of the
// bottom, and goes when SP is kFarRoom or more above it at a look; after
// kMostArmings it stays, as a firmware that goes back and forth would pay
// more for the translations made afresh each time than for the hook.
constexpr std::uint32_t kNearRoom = 64;
constexpr std::uint32_t kFarRoom = 256;
constexpr unsigned kMostArmings = 64;

// The furthest below SP that one instruction stores before it writes SP
// back: VPUSH of all sixteen doubleword registers (STMDB of every core
// register reaches 56 bytes).
constexpr std::uint32_t kBelowSpReach = 16 * 8;

// Whether the Thumb instruction hw1:hw2 stores below SP and then moves SP
// down to it: PUSH, STMDB SP!, STR/STRB/STRH Rt, [SP, #-n]!, STRD with
// SP pre-indexed and written back, VPUSH (ARMv7-M A7.7, A7.7.101, A7.7.160,
// A7.7.163, A7.7.167, A7.7.249).
bool pushesBelowSp(std::uint16_t hw1, std::uint16_t hw2) {
  if ((hw1 & 0xFE00) == 0xB400) return true;  // PUSH (T1)
  if (hw1 == 0xE92D) return true;              // STMDB SP!, <registers> (T2: PUSH)
  if ((hw1 == 0xF84D || hw1 == 0xF80D || hw1 == 0xF82D) && (hw2 & 0x0F00) == 0x0D00)
    return true;  // STR, STRB, STRH (T4) with P = 1, U = 0, W = 1
  if (hw1 == 0xE96D) return true;  // STRD Rt, Rt2, [SP, #-n]!
  if (hw1 == 0xED2D && (hw2 & 0x0E00) == 0x0A00) return true;  // VPUSH
  return false;
}

}  // namespace

FirmwareWatches::FirmwareWatches(Emulator& emu, RunLoop& loop) : emu_(emu), loop_(loop) {
  loop_.setStackCheck([this](std::uint32_t pc, std::uint32_t drop) { return stackCheck(pc, drop); });
}

void FirmwareWatches::watchStackOf(const ElfImage& image) {
  stack_.reset();
  const auto bottom = image.symbol("__stack");
  const auto top = image.symbol("__STACK_END");
  // The region must lie in SRAM with something of SRAM below it to guard.
  if (bottom && top && *bottom < *top && *bottom > kSram.base && kSram.holds(*bottom, *top - *bottom))
    stack_ = StackBounds{*bottom, *top};
  arm();
}

void FirmwareWatches::setStackWatch(bool on) {
  stackOn_ = on;
  arm();
}

void FirmwareWatches::rearm() {
  reported_ = false;
  guardsArmed_ = 0;
  arm();
}

void FirmwareWatches::arm() {
  setGuard(stackOn_ && stack_ && !reported_ ? Guard::Far : Guard::Off);
  loop_.checkStackNext();
}

void FirmwareWatches::setGuard(Guard g) {
  const bool hooked = guard_ == Guard::Armed;
  guard_ = g;
  guardHits_ = 0;
  if (g == Guard::Armed) {
    const std::uint32_t bottom = stack_->bottom;
    const std::uint32_t guard = bottom - kSram.base < kGuardBytes ? kSram.base : bottom - kGuardBytes;
    stackHook_ = emu_.addMemoryHook(UC_HOOK_MEM_WRITE, &FirmwareWatches::onStackWrite, this, guard, bottom - 1);
    ++guardsArmed_;
  } else {
    stackHook_ = EmulatorHook{};
    // The translations made while the hook was there pay on every load and
    // store until they are made again.
    if (hooked) codeDropDue_ = true;
  }
  // Counted only far from the bottom; near it, or once the guard is given
  // up, SP is looked at wherever the run loop looks beyond time.
  loop_.setStackRoom(RunLoop::kUnlimitedStackRoom);
  loop_.setStackFloor(g == Guard::Far ? stack_->bottom : 0);
  loop_.setStackCheckAtEveryLook(g == Guard::Armed || g == Guard::GivenUp);
}

RunLoop::StackAnswer FirmwareWatches::stackCheck(std::uint32_t pc, std::uint32_t drop) {
  RunLoop::StackAnswer answer;
  answer.restart = std::exchange(codeDropDue_, false);
  if (guard_ != Guard::Far) loop_.setStackRoom(RunLoop::kUnlimitedStackRoom);
  if (guard_ == Guard::Off) return answer;
  const std::uint32_t msp = emu_.privilegedReg(UC_ARM_REG_MSP);
  // The look just after the block the hook was put in for only tells
  // whether the hook may go: below the bottom, the hook sees the stores.
  const bool afterArming = std::exchange(lookAfterArming_, false);
  if (msp < stack_->bottom && afterArming) return answer;
  if (msp < stack_->bottom) {
    WatchReport w;
    w.kind = WatchReport::Kind::StackOverflow;
    w.pc = pc;
    w.sp = msp;
    w.address = msp;
    w.bySp = true;
    answer.stop = overflow(w);
    setGuard(Guard::Off);
    return answer;
  }
  const std::uint32_t room = msp - stack_->bottom;
  switch (guard_) {
    case Guard::Far:
      if (drop == kStackSetByBlock && room >= kNearRoom) {
        // SP is set anew and nothing is stored after: looked at after it.
        loop_.setStackRoom(0);
        loop_.checkStackNext();
        break;
      }
      if (drop <= room && room >= kNearRoom) {
        loop_.setStackRoom(room);
        break;
      }
      // The block may take SP below the bottom: its stores, and those after
      // it, are watched one by one, and SP looked at after it.
      // (A store hook reaches the stores of code translated before it.)
      setGuard(Guard::Armed);
      lookAfterArming_ = true;
      loop_.checkStackNext();
      break;
    case Guard::Armed:
      // Far from the bottom again: the hook goes (a number of times a run,
      // after which it stays).
      if (room >= kFarRoom && guardsArmed_ < kMostArmings) {
        setGuard(Guard::Far);
        loop_.setStackRoom(room);
        answer.restart = std::exchange(codeDropDue_, false) || answer.restart;
      }
      break;
    default: break;
  }
  return answer;
}

RunResult FirmwareWatches::overflow(WatchReport w) {
  // Once until the next reset: a debugger that goes on lets the firmware run.
  reported_ = true;
  w.stackBottom = stack_->bottom;
  FaultReport r;
  r.pc = w.pc;
  r.watch = w;
  return RunResult{StopReason::Fault, "main stack overflow", 0, std::move(r)};
}

void FirmwareWatches::onStackWrite(uc_engine*, uc_mem_type, uint64_t address, int, int64_t, void* self) {
  static_cast<FirmwareWatches*>(self)->stackWrite(static_cast<std::uint32_t>(address));
}

void FirmwareWatches::stackWrite(std::uint32_t address) {
  if (guard_ != Guard::Armed) return;
  // Below the stack's bottom: the main stack's only if the stack reaches it,
  // that is if MSP is at or below the address, or just above it with an
  // instruction that stores below SP before moving SP down.
  // (MSP as privileged code has it: unprivileged thread code reads it as 0.)
  const std::uint32_t msp = emu_.privilegedReg(UC_ARM_REG_MSP);
  if (address < msp && address + kBelowSpReach < msp) return ordinaryStore();
  const std::uint32_t pc = loop_.accessPc(address, true);
  if (address < msp) {
    std::array<std::uint8_t, 4> b{};
    if (!emu_.tryRead(pc, b)) return;
    if (!pushesBelowSp(static_cast<std::uint16_t>(b[0] | b[1] << 8), static_cast<std::uint16_t>(b[2] | b[3] << 8)))
      return ordinaryStore();
  }
  WatchReport w;
  w.kind = WatchReport::Kind::StackOverflow;
  w.pc = pc;
  w.sp = msp;
  w.address = address;
  // Never from a memory callback: the run stops at the next block boundary.
  loop_.requestStop(overflow(w));
  setGuard(Guard::Off);
}

void FirmwareWatches::ordinaryStore() {
  // Variables of the firmware's own right below the stack that it stores to
  // all the time: the guard would cost on every store. It goes (until the
  // next reset); the look at MSP remains. (The emulator drops a hook deleted
  // from its own callback once the callback has returned.)
  if (++guardHits_ < kHotGuard) return;
  setGuard(Guard::GivenUp);
  loop_.lookAgain();  // where the translations made with the hook are dropped
}

void FirmwareWatches::watchRom(const ElfImage& rom) {
  slots_.clear();
  loop_.setUndefinedCheck(0, 0, {});
  const auto begin = rom.symbol("__rom_empty_slots");
  const auto end = rom.symbol("__rom_empty_slots_end");
  if (!begin || !end || *begin >= *end) return;
  const auto word = [&](std::uint32_t address) -> std::optional<std::uint32_t> {
    std::array<std::uint8_t, 4> b{};
    if (!emu_.tryRead(address, b)) return std::nullopt;
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
  };
  // Table t's address is word t of the table of tables; its size is its
  // symbol's.
  for (unsigned t = 0; t < MEMORY_ROM_APITABLE_WORDS; ++t) {
    const auto table = word(MEMORY_ROM_APITABLE + 4 * t);
    if (!table || *table == 0) continue;
    for (const ElfSymbol& s : rom.symbols()) {
      if (s.function || s.absolute || s.value != *table || s.size == 0) continue;
      for (unsigned slot = 0; slot < s.size / 4; ++slot) {
        const auto entry = word(*table + 4 * slot);
        if (entry && (*entry & ~1u) >= *begin && (*entry & ~1u) < *end) slots_[*entry & ~1u] = Slot{t, slot, s.name};
      }
      break;
    }
  }
  loop_.setUndefinedCheck(*begin, *end, [this](std::uint32_t pc) { return emptySlot(pc); });
}

RunResult FirmwareWatches::emptySlot(std::uint32_t address) const {
  WatchReport w;
  w.kind = WatchReport::Kind::EmptyRomSlot;
  w.pc = emu_.reg(UC_ARM_REG_LR);
  if (const auto s = slots_.find(address); s != slots_.end()) {
    w.table = s->second.table;
    w.slot = s->second.slot;
    w.tableName = s->second.tableName;
  } else {
    w.tableName = "a trap no slot names";
  }
  FaultReport r;
  r.pc = address;
  r.watch = w;
  return RunResult{StopReason::Fault, "call into an empty ROM slot", 0, std::move(r)};
}

}  // namespace vandrel::sim
