// The checks the architecture makes on some instructions and the emulator
// does not, at no cost to code that has none of those instructions:
//
// - LDM, STM, LDRD, STRD, VLDM, VSTM, VLDR and VSTR need a word-aligned
//   address whatever CCR.UNALIGN_TRP says; with UNALIGN_TRP set, so do word
//   and halfword loads and stores (halfword-aligned): UsageFault UNALIGNED.
// - With CCR.DIV_0_TRP set, SDIV and UDIV by 0: UsageFault DIVBYZERO.
// - While CPACR does not grant the FPU to the code running, an FP
//   instruction: UsageFault NOCP.
// - With FPCCR.ASPEN or LSPEN set, the first FP instruction of each block
//   (and those an IT makes conditional): lazy FP state preservation and a
//   new FP context happen there (ExceptionEngine::executeFpCheck).
// - After MSR CONTROL the core may have become unprivileged, and after
//   CPSID f, CPSIE f or MSR FAULTMASK its priority may have gone below 0 or
//   back (what the MPU checks depends on both).
// - LDREX and STREX (and their byte and halfword forms): a STREX after an
//   exception entry or return, with no LDREX since, fails (the emulator's
//   own monitor compares only the memory's value).
// - After MSR BASEPRI and BASEPRI_MAX, BASEPRI keeps the implemented
//   priority bits only (7:5), as it reads back on the chip.
// - MRS CONTROL must not show the emulator's own bit 3, nor the FPCA it
//   sets with it while FPCCR.ASPEN is clear.
//
// Each block is decoded once, the first time it runs (seen by address); an
// instruction that needs a check under the current settings gets a code hook
// of its own, bounded to its address, and the block is translated again with
// it. Only those instructions pay for a callback. The base register of an
// SP-relative multiple or doubleword access is always word-aligned (SP's
// bits 1:0 are zero), so those get none.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "sim/core/scheduler.h"
#include "sim/cpu/emulator.h"
#include "sim/cpu/exception_engine.h"
#include "sim/cpu/fpu_control.h"
#include "sim/cpu/system_control_block.h"
#include "sim/cpu/thumb_block.h"

namespace vandrel::sim {

class InstructionTraps {
 public:
  // `privileged` says whether the code running now is privileged;
  // `privilegeMayHaveDropped` is called after an MSR CONTROL. `blocks` is
  // the run loop's cache of blocks seen: only a block missing from it
  // reaches armFirstRun.
  InstructionTraps(Emulator& emu, Scheduler& scheduler, BlockCache& blocks, const SystemControlBlock& scb,
                   const FpuControl& fpu, std::function<bool()> privileged,
                   std::function<void()> privilegeMayHaveDropped);
  InstructionTraps(const InstructionTraps&) = delete;
  InstructionTraps& operator=(const InstructionTraps&) = delete;

  // From the block hook, for the block about to run: true if this is its
  // first run and it needed hooks, which it has now; the caller must then
  // run it afresh from `address` (a PC write), translated with them.
  bool armFirstRun(std::uint32_t address, std::uint32_t size) {
    const std::size_t slot = slotOf(address);
    if (slot >= seen_.size() || seen_[slot]) return false;
    seen_[slot] = true;
    return arm(address, size);
  }

  // The fault the last stop was for (the emulator stopped at the
  // instruction, which has not run).
  struct Trap {
    Fault fault;
    std::uint32_t pc;
  };
  std::optional<Trap> take() { return std::exchange(trap_, std::nullopt); }

  // At an FP instruction about to run: true if it must run afresh.
  void onFpInstruction(std::function<bool(std::uint32_t)> check) { fpCheck_ = std::move(check); }

  // An exception entry or return cleared the local exclusive monitor.
  void clearExclusiveMonitor() { monitorCleared_ = true; }

  // CCR, CPACR or FPCCR's ASPEN and LSPEN changed: every block, those that ran before included, is
  // decoded again under the new settings from the next block boundary on
  // (the architecture asks for them after a DSB and an ISB; the ISB ends
  // the block).
  void settingsChanged();
  // After the host rewrites code, and at reset.
  void clear();

  // After a snapshot's load, which dropped every pending event: nothing
  // armed, no re-arm due (the blocks are armed afresh as they run).
  void restored() {
    rearmDue_ = false;
    clear();
  }

 private:
  // The instruction after an MSR or MRS of CONTROL gets a site of its own.
  enum class After : std::uint8_t { None, Msr, Mrs, MsrBasepri };
  struct Site {
    std::uint16_t hw1, hw2;
    After after;
  };

  // One flag per halfword of flash, ROM and SRAM.
  static std::size_t slotOf(std::uint32_t address);
  bool arm(std::uint32_t address, std::uint32_t size);
  void rearm();
  static void onSite(uc_engine*, uint64_t address, uint32_t size, void* self);
  void check(std::uint32_t pc, const Site& site);
  bool conditionPasses() const;

  Emulator& emu_;
  Scheduler& scheduler_;
  BlockCache& blocks_;
  const SystemControlBlock& scb_;
  const FpuControl& fpu_;
  std::function<bool()> privileged_;
  std::function<void()> privilegeMayHaveDropped_;
  std::function<bool(std::uint32_t)> fpCheck_;
  std::vector<bool> seen_;
  std::map<std::uint32_t, Site> sites_;
  std::vector<EmulatorHook> hooks_;
  std::optional<Trap> trap_;
  bool rearmDue_ = false;
  bool monitorCleared_ = false;
  std::uint32_t hiddenControlBits_ = 0;
};

}  // namespace vandrel::sim
