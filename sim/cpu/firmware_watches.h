// The simulator's watches for faults that the chip lets pass in silence:
// - the main stack growing below its region (from the image's symbols
//   __stack and __STACK_END), which on the chip overwrites whatever lies
//   below (.bss, in this image);
// - a call into a slot of the ROM's routine tables that the ROM stand-in
//   leaves empty, which on the stand-in would run a routine it does not have;
// - a store to flash or ROM, which the chip ignores.
// The first two stop the run as a fault does (StopReason::Fault, with the
// report's `watch`); the third is reported once.
//
// They cost nothing measurable on code that does none of these. A hook on
// memory would: the emulator sends every load and store of code translated
// while one exists, anywhere, down its slow path (the memory bench ran at
// half speed). So the stack watch hooks the 256 bytes of SRAM below the
// stack's bottom only while the stack may reach them. Far from the bottom,
// the run loop counts the most each block may move SP down (its shape's
// stackDrop: pushes, SUB SP, VPUSH, ...) against the room SP had when last
// looked at (an exception entry counts as its largest frame), and asks again
// before a block that may need more; SP set to a value the code does not
// bound (MOV SP, MSR MSP, ...) is looked at after its block if nothing is
// stored after the write, else the hook goes in before it. Near the bottom the
// hook is in: a store there by the main stack (MSP at or below the address,
// or a push that moves MSP down to it) stops the run at the end of its block,
// naming the store, and SP is looked at wherever the run loop looks beyond
// time (after a peripheral access, at an event, after an exception entry):
// below the bottom, a frame that jumped past the guarded bytes, the run
// stops there; far above again, the hook goes, and every translation made
// with it is made afresh (64 times until the next reset, after which it
// stays). A firmware whose own variables in those bytes take thousands of
// stores would pay for each: the hook then goes until the next reset, and
// the look at SP alone remains. The ROM watch needs no hook: each trap of
// the stand-in's empty slots is an undefined instruction, at which the
// emulator stops, and the run loop asks the watch there before the core
// takes the usage fault (a code hook, even bounded to the traps, would make
// the hook over every instruction of --irq-granularity instruction go
// through the emulator's slower dispatch). The store
// watch lives in the write-protection hook that drops the store anyway.
//
// The process stack is not watched: the start-up never uses it, and an
// image that does (an RTOS's threads) gives every thread a stack of its own,
// bounds that change at each context switch and that no symbol of the image
// describes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "sim/cpu/elf_image.h"
#include "sim/cpu/emulator.h"
#include "sim/cpu/fault_report.h"
#include "sim/cpu/run_loop.h"

namespace vandrel::sim {

// The main stack's region, [bottom, top): it grows down from top.
struct StackBounds {
  std::uint32_t bottom = 0;
  std::uint32_t top = 0;
};

// A store that the chip ignored.
struct IgnoredStore {
  std::uint32_t pc = 0;
  std::uint32_t address = 0;
  bool rom = false;  // the ROM, else flash
};

class FirmwareWatches {
 public:
  FirmwareWatches(Emulator& emu, RunLoop& loop);
  FirmwareWatches(const FirmwareWatches&) = delete;
  FirmwareWatches& operator=(const FirmwareWatches&) = delete;

  // The main stack's bounds from `image`'s symbols (none: no stack watch).
  void watchStackOf(const ElfImage& image);
  void setStackWatch(bool on);
  const std::optional<StackBounds>& stack() const { return stack_; }
  // Whether the stores below the stack's bottom are watched one by one now.
  bool guardArmed() const { return guard_ == Guard::Armed; }
  // How many times the guard's hook was put in since the last reset.
  unsigned guardsArmed() const { return guardsArmed_; }
  // A stack overflow is reported once until the next reset, which calls this.
  void rearm();

  // The ROM stand-in's empty slots: the entries of its tables that point at
  // its traps (__rom_empty_slots .. __rom_empty_slots_end).
  void watchRom(const ElfImage& rom);
  // The empty slots found, by trap address: for tests and messages.
  struct Slot {
    unsigned table = 0;
    unsigned slot = 0;
    std::string tableName;
  };
  const std::map<std::uint32_t, Slot>& emptySlots() const { return slots_; }

 private:
  static void onStackWrite(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t, void* self);
  void stackWrite(std::uint32_t address);
  // The stop for the trap at `address`, an undefined instruction.
  RunResult emptySlot(std::uint32_t address) const;
  // The stack watch's state: off; SP far from the bottom, the moves blocks
  // may make counted against the room left; near it, every store to the
  // guarded bytes seen; the guard given up, SP looked at.
  enum class Guard { Off, Far, Armed, GivenUp };
  void arm();
  void setGuard(Guard g);
  RunLoop::StackAnswer stackCheck(std::uint32_t pc, std::uint32_t drop);
  void ordinaryStore();
  RunResult overflow(WatchReport w);

  Emulator& emu_;
  RunLoop& loop_;
  bool stackOn_ = true;
  bool reported_ = false;
  Guard guard_ = Guard::Off;
  unsigned guardsArmed_ = 0;  // since the last reset
  bool codeDropDue_ = false;  // translations made with the hook remain
  bool lookAfterArming_ = false;  // the next look only tells whether the hook may go
  std::uint32_t guardHits_ = 0;
  std::optional<StackBounds> stack_;
  EmulatorHook stackHook_;
  std::map<std::uint32_t, Slot> slots_;
};

}  // namespace vandrel::sim
