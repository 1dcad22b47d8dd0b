// The chip's CPU side as one object: the core on the emulator, its memories,
// the bus with the peripheral blocks attached by the board, the system
// control space and NVIC, exceptions, faults and virtual time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "sim/core/peripheral.h"
#include "sim/core/scheduler.h"
#include "sim/cpu/bus.h"
#include "sim/cpu/callback_failure.h"
#include "sim/cpu/cycle_clock.h"
#include "sim/cpu/elf_image.h"
#include "sim/cpu/emulator.h"
#include "sim/cpu/exception_engine.h"
#include "sim/cpu/firmware_watches.h"
#include "sim/cpu/instruction_traps.h"
#include "sim/cpu/itm.h"
#include "sim/cpu/memory.h"
#include "sim/cpu/mpu_guard.h"
#include "sim/cpu/nvic.h"
#include "sim/cpu/page_rights.h"
#include "sim/cpu/run_control.h"
#include "sim/cpu/run_loop.h"
#include "sim/cpu/dwt.h"
#include "sim/cpu/system_control_space.h"
#include "sim/cpu/thumb_block.h"
#include "sim/cpu/tpiu.h"

namespace vandrel::sim {

enum class CoreRegister {
  R0, R1, R2, R3, R4, R5, R6, R7, R8, R9, R10, R11, R12,
  Sp, Lr, Pc, Xpsr, Msp, Psp, Primask, Basepri, Faultmask, Control,
};

class Machine {
 public:
  explicit Machine(Scheduler& scheduler);
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Into flash and SRAM; the stack watch takes the image's stack bounds.
  void loadImage(const ElfImage& image);
  // Into the ROM; the ROM watch takes the stand-in's empty slots.
  void loadRom(const ElfImage& image);
  // The watches for silent faults (see FirmwareWatches).
  FirmwareWatches& watches() { return watches_; }
  // The stack watch from `image`'s symbols, as after a debugger's load.
  void watchImage(const ElfImage& image) { watches_.watchStackOf(image); }
  // The first store to flash or ROM of the run, which the chip ignores.
  void onIgnoredStore(std::function<void(const IgnoredStore&)> observer) { ignoredStore_ = std::move(observer); }

  void attach(std::uint32_t base, Peripheral& peripheral, std::function<bool()> clocked = {});
  // Accesses to peripheral addresses with no block attached end the run
  // (StopReason::Unmodelled) instead of faulting; `known` names the chip's
  // blocks there.
  void reportUnmodelled(std::vector<UnmodelledBlock> known) { bus_.reportUnmodelled(std::move(known)); }
  // The access that ended the last run with StopReason::Unmodelled.
  const std::optional<UnmodelledAccess>& lastUnmodelled() const { return bus_.lastUnmodelled(); }
  // The firmware's accesses to registers that their model does not
  // implement; with strict, the first ends the run (StopReason::Unmodelled,
  // after the accessing instruction).
  void setStrictRegisters(bool strict);
  const std::vector<UnimplementedRegister>& unimplementedRegisters() const { return bus_.unimplementedRegisters(); }
  // The NVIC input of IRQ `irq` (0..111), for a peripheral's interrupt line.
  IrqLine irqLine(unsigned irq);
  // Pends the NMI (a watchdog's time-out with INTTYPE).
  void pendNmi();
  // A model's request to reset the whole chip (a watchdog's second
  // time-out): the run stops with Requested and resetRequested(), as after
  // AIRCR.SYSRESETREQ.
  void requestSystemReset(std::string why);
  // From a model's register access: the feature it selected is not
  // modelled; the run ends with StopReason::Unmodelled at the block's end.
  void stopUnsupported(std::string block, std::uint32_t base, std::uint32_t address, bool write,
                       std::string feature);

  // The core's reset: NVIC and SCB to their reset state, 16 MHz, MSP from
  // word 0 and PC from word 1 of the vector table at 0.
  void reset();

  // Runs unless the core is halted for a debugger (see RunControl).
  RunResult run(SimTime until);
  void requestStop() { loop_.requestStop(); }
  // Halt, step, resume, breakpoints and watchpoints.
  RunControl& control() { return control_; }

  // The system clock: the core's and SysTick's when it counts that clock.
  void setClockHz(std::uint32_t hz);
  std::uint32_t clockHz() const { return clock_.hz(); }
  std::uint64_t cycles() const { return clock_.cycles(); }
  SimTime now() const { return clock_.now(); }

  std::uint32_t readWord(std::uint32_t address) const { return memory_.readWord(address); }
  std::vector<std::uint8_t> readMemory(std::uint32_t address, std::size_t length) const {
    return memory_.read(address, length);
  }
  // Code written this way runs as written: its old translations are dropped.
  void writeMemory(std::uint32_t address, std::span<const std::uint8_t> bytes);
  // A debugger programming flash (gdb's `load`), between runs: erasing sets
  // whole erase blocks (MEMORY_FLASH_ERASE_BLOCK) to 0xFF, programming writes
  // the bytes. Each is false, with nothing done, for a range outside flash or
  // an erase that is not of whole blocks.
  bool eraseFlash(std::uint32_t address, std::uint32_t length);
  bool programFlash(std::uint32_t address, std::span<const std::uint8_t> bytes);
  // The programming is done: the code hooks placed for the old code go too,
  // and the new code finds its own.
  void flashProgrammed();
  // A debugger's access to any address: memories, and peripheral registers
  // through their models (reads without side effects, writes as the core's).
  // Empty or false if a byte has nothing behind it.
  std::optional<std::vector<std::uint8_t>> debugRead(std::uint32_t address, std::size_t length);
  bool debugWrite(std::uint32_t address, std::span<const std::uint8_t> bytes);

  void onMmio(MmioObserver observer) { bus_.onAccess(std::move(observer)); }
  void setFastForward(bool on) { loop_.setFastForward(on); }
  void setIrqGranularity(IrqGranularity g) { loop_.setIrqGranularity(g); }
  void setIrqJitter(IrqJitter jitter) { loop_.setIrqJitter(jitter); }
  const IrqJitter& irqJitter() const { return loop_.irqJitter(); }
  void setHaltingDebug(bool on) { loop_.setHaltingDebug(on); }
  void setSemihosting(SemihostingHost* host) { loop_.setSemihosting(host); }
  // Tells `observer` of every block the core runs (its address and size in
  // bytes), through a block hook of its own that exists only while one is
  // set (coverage). Set it before the run: code translated without it
  // reaches it only once dropped.
  using BlockObserver = std::function<void(std::uint32_t address, std::uint32_t size)>;
  void onBlockRun(BlockObserver observer);
  void setProfile(Profile* profile) { loop_.setProfile(profile); }
  // Every exception entry, tail-chain, return, escalation and lockup, with
  // the time it happened at (empty: none, at no cost).
  void onExceptionEvent(std::function<void(SimTime, const ExceptionEvent&)> listener);
  // Where the bytes written to the ITM's enabled stimulus ports go (dropped
  // while none is set).
  void setItmSink(Itm::Sink sink) { itm_.setSink(std::move(sink)); }
  std::uint64_t skippedCycles() const { return loop_.skippedCycles(); }
  // The firmware wrote AIRCR.SYSRESETREQ, or a model asked for a reset; the
  // run stopped with Requested.
  bool resetRequested() const { return resetRequested_; }

  std::uint32_t reg(CoreRegister r) const;
  void setReg(CoreRegister r, std::uint32_t value);
  // The FPU's s0..s31 and FPSCR.
  std::uint32_t singleReg(unsigned n) const;
  void setSingleReg(unsigned n, std::uint32_t value);
  std::uint32_t fpscr() const;
  void setFpscr(std::uint32_t value);

  // The core's registers (the FPU's and the special ones too), every memory,
  // the NVIC and the system control space, the active exceptions, the clock
  // and what the run loop carries between runs. Taken between runs.
  void state(StateIo& io);

  const Nvic& nvic() const { return nvic_; }
  const SystemControlSpace& scs() const { return scs_; }
  const ExceptionEngine& exceptions() const { return exceptions_; }

 private:
  Scheduler& scheduler_;
  CallbackFailure failure_;
  Emulator emu_;
  PageRights rights_;
  Memory memory_;
  Nvic nvic_;
  ExceptionEngine exceptions_;
  SystemControlSpace scs_;
  BlockCache blocks_;
  Bus bus_;
  RunLoop loop_;
  CycleClock& clock_;  // the run loop's
  RunControl control_;
  InstructionTraps traps_;
  FirmwareWatches watches_;
  Dwt dwt_;
  Itm itm_;
  Tpiu tpiu_;
  MpuGuard mpuGuard_;
  std::function<void(const IgnoredStore&)> ignoredStore_;
  bool storeIgnored_ = false;  // reported once a run
  bool resetRequested_ = false;
  BlockObserver blockObserver_;
  EmulatorHook blockObserverHook_;
};

}  // namespace vandrel::sim
