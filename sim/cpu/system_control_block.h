// The system control block in the system control space: CPUID, ICSR, VTOR,
// AIRCR, SCR, CCR, the system handlers' priorities and SHCSR, the fault
// status and address registers, CPACR, the auxiliary control register, and
// of the debug registers DFSR and DEMCR (the debug monitor's enable).
#pragma once

#include <cstdint>
#include <functional>

#include "driverlib/hw/hw_nvic.h"
#include "sim/core/state.h"
#include "sim/cpu/nvic.h"

namespace vandrel::sim {

// The fault status and address registers, set by the core's exception
// logic (bits: NVIC_CFSR_*, NVIC_HFSR_*, NVIC_DFSR_* in driverlib/hw/hw_nvic.h).
struct FaultStatus {
  std::uint32_t cfsr = 0;
  std::uint32_t hfsr = 0;
  std::uint32_t bfar = 0;
  std::uint32_t mmfar = 0;
  std::uint32_t dfsr = 0;
};

class SystemControlBlock {
 public:
  static constexpr std::uint32_t kCpuidValue = NVIC_CPUID_CORTEX_M4_R0P1;

  // `currentException` gives IPSR, for ICSR.VECTACTIVE and RETTOBASE.
  SystemControlBlock(Nvic& nvic, std::function<unsigned()> currentException);

  static bool holds(std::uint32_t offset);
  std::uint32_t read(std::uint32_t offset) const;
  void write(std::uint32_t offset, std::uint32_t value);
  void reset();
  // Every register it holds, for a snapshot.
  void state(StateIo& io);
  // The registers that act on the ones written: ICSR's set and clear bits
  // and the fault status registers, written one to clear.
  static bool actsOnOnes(std::uint32_t offset);

  std::uint32_t vtor() const { return vtor_; }
  bool stackAlignment() const { return (ccr_ & NVIC_CCR_STKALIGN) != 0; }
  bool unalignedTrap() const { return (ccr_ & NVIC_CCR_UNALIGN_TRP) != 0; }
  bool divideByZeroTrap() const { return (ccr_ & NVIC_CCR_DIV0_TRP) != 0; }
  // CCR.USERSETMPEND: unprivileged code may write STIR.
  bool userSetsPending() const { return (ccr_ & NVIC_CCR_USERSETMPEND) != 0; }
  bool sevOnPend() const { return (scr_ & NVIC_SCR_SEVONPEND) != 0; }
  bool sleepOnExit() const { return (scr_ & NVIC_SCR_SLEEPONEXIT) != 0; }
  std::uint32_t cpacr() const { return cpacr_; }
  // CPACR grants the FPU (CP10 and CP11) to code of this privilege.
  bool fpuAccess(bool privileged) const;
  bool debugMonitorEnabled() const { return (demcr_ & NVIC_DEMCR_MON_EN) != 0; }
  // DEMCR.TRCENA: the DWT and the ITM work.
  bool traceEnabled() const { return (demcr_ & NVIC_DEMCR_TRCENA) != 0; }
  // Called before a write of DEMCR changes TRCENA.
  void onTraceEnableChange(std::function<void()> listener) { traceChange_ = std::move(listener); }
  FaultStatus& faults() { return faults_; }
  const FaultStatus& faults() const { return faults_; }

  // Called when the firmware writes AIRCR.SYSRESETREQ with the right key.
  void onSystemResetRequest(std::function<void()> listener) { resetRequest_ = std::move(listener); }
  // Called when CCR's traps or CPACR change.
  void onTrapSettingsChange(std::function<void()> listener) { trapsChanged_ = std::move(listener); }

 private:
  std::uint32_t readIcsr() const;
  void writeIcsr(std::uint32_t value);
  std::uint32_t readShcsr() const;
  void writeShcsr(std::uint32_t value);
  void writeAircr(std::uint32_t value);

  Nvic& nvic_;
  std::function<unsigned()> currentException_;
  std::function<void()> resetRequest_;
  std::function<void()> trapsChanged_;
  std::function<void()> traceChange_;

  std::uint32_t actlr_ = 0;
  std::uint32_t vtor_ = 0;
  std::uint32_t scr_ = 0;
  std::uint32_t ccr_ = NVIC_CCR_STKALIGN;
  std::uint32_t cpacr_ = 0;
  std::uint32_t demcr_ = 0;
  std::uint32_t afsr_ = 0;
  FaultStatus faults_;
};

}  // namespace vandrel::sim
