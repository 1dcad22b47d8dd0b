// The system control space at 0xE000E000: a dispatcher, by address range,
// over its five parts: SysTick (0x010..0x01F), the NVIC's registers
// (0x100..0x4EF, STIR at 0xF00, ICTR at 0x004), the system control block
// (0xD00..0xD8F with ACTLR at 0x008 and the debug registers), the MPU
// (0xD90..0xDBB) and the FPU's context control (0xF34..0xF3F). Always clocked; unprivileged code may not
// touch it (a bus fault), except a write of STIR when CCR.USERSETMPEND
// allows.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "driverlib/hw/hw_memmap.h"
#include "driverlib/hw/hw_nvic.h"
#include "sim/core/peripheral.h"
#include "sim/core/scheduler.h"
#include "sim/cpu/cycle_clock.h"
#include "sim/cpu/fpu_control.h"
#include "sim/cpu/mpu.h"
#include "sim/cpu/nvic.h"
#include "sim/cpu/nvic_registers.h"
#include "sim/cpu/system_control_block.h"
#include "sim/cpu/systick.h"

namespace vandrel::sim {

class SystemControlSpace : public Peripheral {
 public:
  static constexpr std::uint32_t kBase = NVIC_BASE;
  static constexpr std::uint32_t kCpuidValue = SystemControlBlock::kCpuidValue;

  // `currentException` gives IPSR; `unprivileged` says whether the access
  // in progress comes from unprivileged code (never, if empty).
  SystemControlSpace(Nvic& nvic, Scheduler& scheduler, std::function<unsigned()> currentException,
                     std::function<bool()> unprivileged = {});

  std::string_view name() const override { return "SCS"; }
  std::uint32_t read(std::uint32_t offset) override;
  std::uint32_t peek(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value) override;
  // A narrow store to a register that acts on the ones written (the
  // set-enable and clear-enable words, the fault status) writes its lanes
  // alone; the others merge.
  void writeLanes(std::uint32_t offset, std::uint32_t value, std::uint32_t mask) override;

  void reset(std::uint32_t systemClockHz);
  // The core's reset, with the system clock at its reset rate.
  void reset() override { reset(CycleClock::kResetHz); }
  // SysTick, the SCB, the MPU and the FPU's context control (the NVIC's state is the
  // Nvic's own, saved with the core).
  void state(StateIo& io) override;
  void setSystemClockHz(std::uint32_t hz) { sysTick_.setSystemClockHz(hz); }
  // The one access unprivileged code may make (for the bus, which otherwise
  // keeps the block unmapped for it: a bus fault): a write of STIR, when
  // CCR.USERSETMPEND is set.
  bool unprivilegedMayAccess(std::uint32_t offset, bool write) const {
    return write && (offset & ~3u) == NVIC_O_STIR && scb_.userSetsPending();
  }
  // Accesses that unprivileged code made while the block was mapped, which
  // had no effect (after the bus mapped the block for a privileged access
  // or an unprivileged STIR write in the same block; from the next block on
  // they bus-fault).
  std::uint64_t refusedAccesses() const { return refused_; }

  SystemControlBlock& scb() { return scb_; }
  const SystemControlBlock& scb() const { return scb_; }
  FpuControl& fpu() { return fpu_; }
  Mpu& mpu() { return mpu_; }
  const Mpu& mpu() const { return mpu_; }
  const FpuControl& fpu() const { return fpu_; }

  std::uint32_t vtor() const { return scb_.vtor(); }
  bool stackAlignment() const { return scb_.stackAlignment(); }
  std::uint32_t cpacr() const { return scb_.cpacr(); }
  std::uint32_t fpccr() const { return fpu_.read(NVIC_O_FPCCR); }
  bool debugMonitorEnabled() const { return scb_.debugMonitorEnabled(); }
  // SCR.SEVONPEND: an exception entering the pending state is a wake-up event.
  bool sevOnPend() const { return scb_.sevOnPend(); }
  // SCR.SLEEPONEXIT: a return to thread mode puts the core to sleep.
  bool sleepOnExit() const { return scb_.sleepOnExit(); }
  FaultStatus& faults() { return scb_.faults(); }
  const FaultStatus& faults() const { return scb_.faults(); }

  void onSystemResetRequest(std::function<void()> listener) { scb_.onSystemResetRequest(std::move(listener)); }

 private:
  bool refuses(std::uint32_t offset, bool write);

  NvicRegisters nvicRegisters_;
  SystemControlBlock scb_;
  FpuControl fpu_;
  Mpu mpu_;
  SysTick sysTick_;
  std::function<bool()> unprivileged_;
  std::uint64_t refused_ = 0;
};

}  // namespace vandrel::sim
