/*
 * Keeps the FP context control state in three stored words and answers the two feature registers
 * with constants. Program writes are masked to the bits kept here, and one listener hears of a
 * changed ASPEN or LSPEN. beginLazyState records a reserved frame in FPCAR and FPCCR, where reads
 * show it as pending until LSPACT is cleared.
 */
#include "sim/cpu/fpu_control.h"

#include "sim/cpu/special_registers.h"

namespace vandrel::sim {
namespace {

}  // namespace

bool FpuControl::holds(std::uint32_t offset) { return offset >= NVIC_O_FPCCR && offset <= NVIC_O_MVFR1; }

void FpuControl::reset() {
  fpccr_ = kFpccrReset;
  fpcar_ = fpdscr_ = 0;
}

std::uint32_t FpuControl::read(std::uint32_t offset) const {
  switch (offset) {
    case NVIC_O_FPCCR: return fpccr_;
    case NVIC_O_FPCAR: return fpcar_;
    case NVIC_O_FPDSCR: return fpdscr_;
    case NVIC_O_MVFR0: return NVIC_MVFR0_CORTEX_M4F;
    case NVIC_O_MVFR1: return NVIC_MVFR1_CORTEX_M4F;
    default: return 0;
  }
}

void FpuControl::write(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case NVIC_O_FPCCR: {
      const std::uint32_t before = fpccr_;
      fpccr_ = value & (NVIC_FPCCR_ASPEN | NVIC_FPCCR_LSPEN | kLazyStateBits);
      constexpr std::uint32_t kSettings = NVIC_FPCCR_ASPEN | NVIC_FPCCR_LSPEN;
      // Runs after fpccr_ is stored, so a listener that asks automaticSave or lazySave gets the
      // new settings. A write that alters only lazy-state bits calls nobody.
      if (((before ^ fpccr_) & kSettings) != 0 && settingsChanged_) settingsChanged_();
      break;
    }
    case NVIC_O_FPCAR: fpcar_ = value & NVIC_FPCAR_ADDRESS_M; break;
    case NVIC_O_FPDSCR: fpdscr_ = value & kDefaultBits; break;
    default: break;
  }
}

bool FpuControl::contextActive(std::uint32_t control) const {
  if ((control & kControlFpca) == 0) return false;
  return (fpccr_ & NVIC_FPCCR_ASPEN) != 0 || (control & kControlEmulatorFpMark) == 0;
}

void FpuControl::beginLazyState(std::uint32_t address, bool thread, bool user, bool memManageReady,
                                bool busFaultReady) {
  fpcar_ = address & NVIC_FPCAR_ADDRESS_M;
  // Clearing the whole group first keeps THREAD or USER of an earlier entry out of this one; ASPEN
  // and LSPEN pass through.
  fpccr_ = (fpccr_ & ~kLazyStateBits) | NVIC_FPCCR_LSPACT | NVIC_FPCCR_HFRDY | (thread ? NVIC_FPCCR_THREAD : 0) |
           (user ? NVIC_FPCCR_USER : 0) | (memManageReady ? NVIC_FPCCR_MMRDY : 0) |
           (busFaultReady ? NVIC_FPCCR_BFRDY : 0);
}

void FpuControl::state(StateIo& io) {
  StateIo::Group g(io, "FPU");
  io.field("fpccr", fpccr_);
  io.field("fpcar", fpcar_);
  io.field("fpdscr", fpdscr_);
}

}  // namespace vandrel::sim
