// The system control space at 0xE000E000: SysTick (not modelled, reads 0),
// the NVIC's registers over the Nvic state, the SCB (CPUID, ICSR, VTOR,
// AIRCR, SCR, CCR, SHPR1..3, SHCSR, the fault status registers, CPACR) and
// the FPU's context control. Always clocked.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "sim/core/peripheral.h"
#include "sim/cpu/nvic.h"

namespace vandrel::sim {

// Fault status bits (CFSR, HFSR).
namespace fault_bits {
inline constexpr std::uint32_t kIaccviol = 1u << 0;
inline constexpr std::uint32_t kIbuserr = 1u << 8;
inline constexpr std::uint32_t kPreciserr = 1u << 9;
inline constexpr std::uint32_t kBfarvalid = 1u << 15;
inline constexpr std::uint32_t kUndefinstr = 1u << 16;
inline constexpr std::uint32_t kInvstate = 1u << 17;
inline constexpr std::uint32_t kInvpc = 1u << 18;
inline constexpr std::uint32_t kNocp = 1u << 19;
inline constexpr std::uint32_t kVecttbl = 1u << 1;  // HFSR
inline constexpr std::uint32_t kForced = 1u << 30;  // HFSR
}  // namespace fault_bits

struct FaultStatus {
  std::uint32_t cfsr = 0;
  std::uint32_t hfsr = 0;
  std::uint32_t bfar = 0;
  std::uint32_t mmfar = 0;
};

class SystemControlSpace : public Peripheral {
 public:
  static constexpr std::uint32_t kBase = 0xE000E000;
  static constexpr std::uint32_t kCpuidValue = 0x410FC241;  // Cortex-M4 r0p1

  // `currentException` gives IPSR, for ICSR.VECTACTIVE and RETTOBASE.
  SystemControlSpace(Nvic& nvic, std::function<unsigned()> currentException);

  std::string_view name() const override { return "SCS"; }
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value) override;

  void reset();

  std::uint32_t vtor() const { return vtor_; }
  bool stackAlignment() const { return (ccr_ & kCcrStkalign) != 0; }
  std::uint32_t cpacr() const { return cpacr_; }
  std::uint32_t fpccr() const { return fpccr_; }
  FaultStatus& faults() { return faults_; }
  const FaultStatus& faults() const { return faults_; }
  // SCR.SEVONPEND: an exception entering the pending state is a wake-up event.
  bool sevOnPend() const { return (scr_ & (1u << 4)) != 0; }

  // Called when the firmware writes AIRCR.SYSRESETREQ with the right key.
  void onSystemResetRequest(std::function<void()> listener) { resetRequest_ = std::move(listener); }

 private:
  static constexpr std::uint32_t kCcrStkalign = 1u << 9;

  std::uint32_t readIcsr() const;
  void writeIcsr(std::uint32_t value);
  std::uint32_t readShcsr() const;
  void writeShcsr(std::uint32_t value);
  void writeAircr(std::uint32_t value);
  // Four priority bytes of exceptions first..first+3, as one register word.
  std::uint32_t priorityWord(unsigned first) const;
  void setPriorityWord(unsigned first, std::uint32_t value);

  Nvic& nvic_;
  std::function<unsigned()> currentException_;
  std::function<void()> resetRequest_;

  std::uint32_t actlr_ = 0;
  std::uint32_t vtor_ = 0;
  std::uint32_t scr_ = 0;
  std::uint32_t ccr_ = kCcrStkalign;
  std::uint32_t cpacr_ = 0;
  std::uint32_t fpccr_ = 0;
  std::uint32_t fpcar_ = 0;
  std::uint32_t fpdscr_ = 0;
  std::uint32_t dfsr_ = 0;
  std::uint32_t afsr_ = 0;
  FaultStatus faults_;
};

}  // namespace vandrel::sim
