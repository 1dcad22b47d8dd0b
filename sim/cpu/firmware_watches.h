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
// They cost nothing measurable on code that does none of these. The stack
// watch is a memory hook bounded to the 256 bytes of SRAM below the stack's
// bottom (only a store there calls it, and it reads MSP), and a look at MSP
// wherever the run loop looks beyond time anyway (after a peripheral access,
// at an event, after an exception entry), for a stack that jumps past those
// bytes. The first stops at the end of the block that stored, naming the
// store; the second where the run loop looked. A firmware whose own
// variables in those bytes take thousands of stores would pay for each: the
// hook then goes until the next reset, and the look at MSP alone remains. (A
// hook set again during a run would miss code translated without it.) The
// ROM watch is a code hook bounded to
// the stand-in's traps for empty slots, which nothing else executes. The
// store watch lives in the write-protection hook that drops the store anyway.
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
  static void onEmptySlot(uc_engine*, uint64_t address, uint32_t, void* self);
  void stackWrite(std::uint32_t address);
  void emptySlot(std::uint32_t address);
  void arm();
  void setGuard(bool on);
  std::optional<RunResult> stackLook(std::uint32_t pc, std::uint32_t msp);
  void ordinaryStore();
  RunResult overflow(WatchReport w);

  Emulator& emu_;
  RunLoop& loop_;
  bool stackOn_ = true;
  bool reported_ = false;
  std::uint32_t guardHits_ = 0;
  std::optional<StackBounds> stack_;
  EmulatorHook stackHook_;
  std::map<std::uint32_t, Slot> slots_;
  EmulatorHook romHook_;
};

}  // namespace vandrel::sim
