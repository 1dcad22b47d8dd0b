// The system control block in the system control space: CPUID, ICSR, VTOR,
// AIRCR, SCR, CCR, the system handlers' priorities and SHCSR, the fault
// status and address registers, CPACR, the auxiliary control register, and
// of the debug registers DFSR and DEMCR (the debug monitor's enable).
#pragma once

#include <cstdint>
#include <functional>

#include "sim/cpu/nvic.h"

namespace vandrel::sim {

// Fault status bits (CFSR, HFSR, DFSR).
namespace fault_bits {
inline constexpr std::uint32_t kIaccviol = 1u << 0;
inline constexpr std::uint32_t kIbuserr = 1u << 8;
inline constexpr std::uint32_t kPreciserr = 1u << 9;
inline constexpr std::uint32_t kBfarvalid = 1u << 15;
inline constexpr std::uint32_t kUndefinstr = 1u << 16;
inline constexpr std::uint32_t kInvstate = 1u << 17;
inline constexpr std::uint32_t kInvpc = 1u << 18;
inline constexpr std::uint32_t kNocp = 1u << 19;
inline constexpr std::uint32_t kUnaligned = 1u << 24;
inline constexpr std::uint32_t kDivbyzero = 1u << 25;
inline constexpr std::uint32_t kVecttbl = 1u << 1;     // HFSR
inline constexpr std::uint32_t kForced = 1u << 30;     // HFSR
inline constexpr std::uint32_t kDebugevt = 1u << 31;   // HFSR
inline constexpr std::uint32_t kDfsrBkpt = 1u << 1;    // DFSR
}  // namespace fault_bits

struct FaultStatus {
  std::uint32_t cfsr = 0;
  std::uint32_t hfsr = 0;
  std::uint32_t bfar = 0;
  std::uint32_t mmfar = 0;
  std::uint32_t dfsr = 0;
};

class SystemControlBlock {
 public:
  static constexpr std::uint32_t kCpuidValue = 0x410FC241;  // Cortex-M4 r0p1

  // `currentException` gives IPSR, for ICSR.VECTACTIVE and RETTOBASE.
  SystemControlBlock(Nvic& nvic, std::function<unsigned()> currentException);

  static bool holds(std::uint32_t offset);
  std::uint32_t read(std::uint32_t offset) const;
  void write(std::uint32_t offset, std::uint32_t value);
  void reset();

  std::uint32_t vtor() const { return vtor_; }
  bool stackAlignment() const { return (ccr_ & kCcrStkalign) != 0; }
  bool unalignedTrap() const { return (ccr_ & kCcrUnalignTrp) != 0; }
  bool divideByZeroTrap() const { return (ccr_ & kCcrDiv0Trp) != 0; }
  // CCR.USERSETMPEND: unprivileged code may write STIR.
  bool userSetsPending() const { return (ccr_ & kCcrUsersetmpend) != 0; }
  bool sevOnPend() const { return (scr_ & kScrSevonpend) != 0; }
  std::uint32_t cpacr() const { return cpacr_; }
  // CPACR grants the FPU (CP10 and CP11) to code of this privilege.
  bool fpuAccess(bool privileged) const;
  bool debugMonitorEnabled() const { return (demcr_ & kDemcrMonEn) != 0; }
  FaultStatus& faults() { return faults_; }
  const FaultStatus& faults() const { return faults_; }

  // Called when the firmware writes AIRCR.SYSRESETREQ with the right key.
  void onSystemResetRequest(std::function<void()> listener) { resetRequest_ = std::move(listener); }
  // Called when CCR's traps or CPACR change.
  void onTrapSettingsChange(std::function<void()> listener) { trapsChanged_ = std::move(listener); }

 private:
  static constexpr std::uint32_t kCcrUsersetmpend = 1u << 1;
  static constexpr std::uint32_t kCcrUnalignTrp = 1u << 3;
  static constexpr std::uint32_t kCcrDiv0Trp = 1u << 4;
  static constexpr std::uint32_t kCcrStkalign = 1u << 9;
  static constexpr std::uint32_t kScrSevonpend = 1u << 4;
  static constexpr std::uint32_t kDemcrMonEn = 1u << 16;

  std::uint32_t readIcsr() const;
  void writeIcsr(std::uint32_t value);
  std::uint32_t readShcsr() const;
  void writeShcsr(std::uint32_t value);
  void writeAircr(std::uint32_t value);

  Nvic& nvic_;
  std::function<unsigned()> currentException_;
  std::function<void()> resetRequest_;
  std::function<void()> trapsChanged_;

  std::uint32_t actlr_ = 0;
  std::uint32_t vtor_ = 0;
  std::uint32_t scr_ = 0;
  std::uint32_t ccr_ = kCcrStkalign;
  std::uint32_t cpacr_ = 0;
  std::uint32_t demcr_ = 0;
  std::uint32_t afsr_ = 0;
  FaultStatus faults_;
};

}  // namespace vandrel::sim
