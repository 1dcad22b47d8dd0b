// The floating-point extension's context control in the system control
// space: FPCCR (automatic and lazy state preservation), FPCAR (where the
// lazily reserved FP state goes), FPDSCR (the handlers' default FPSCR), and
// the feature registers MVFR0 and MVFR1.
#pragma once

#include <cstdint>
#include <functional>

#include "driverlib/hw/hw_nvic.h"
#include "sim/core/state.h"

namespace vandrel::sim {

class FpuControl {
 public:
  static bool holds(std::uint32_t offset);
  std::uint32_t read(std::uint32_t offset) const;
  void write(std::uint32_t offset, std::uint32_t value);
  void reset();
  // FPCCR, FPCAR and FPDSCR, for a snapshot.
  void state(StateIo& io);

  // Whether CONTROL (as the emulator shows it) holds an FP context to stack.
  // The emulator raises FPCA at every first FP instruction whatever ASPEN
  // says, together with a mark of its own (bit 3); with ASPEN clear only an
  // FPCA the program set itself, without that mark, counts.
  bool contextActive(std::uint32_t control) const;
  // FPCCR.ASPEN: an FP instruction sets CONTROL.FPCA.
  bool automaticSave() const { return (fpccr_ & NVIC_FPCCR_ASPEN) != 0; }
  // FPCCR.LSPEN: the extended frame's FP part is reserved, written later.
  bool lazySave() const { return (fpccr_ & NVIC_FPCCR_LSPEN) != 0; }
  // FPCCR.LSPACT: reserved at FPCAR and not written yet.
  bool lazyStatePending() const { return (fpccr_ & NVIC_FPCCR_LSPACT) != 0; }
  std::uint32_t fpcar() const { return fpcar_; }
  // FPSCR's fields a new FP context takes from FPDSCR: AHP, DN, FZ, RMode.
  static constexpr std::uint32_t kDefaultBits =
      NVIC_FPDSCR_AHP | NVIC_FPDSCR_DN | NVIC_FPDSCR_FZ | NVIC_FPDSCR_RMODE_M;
  std::uint32_t defaultFpscr() const { return fpdscr_; }
  // Called when ASPEN or LSPEN change (which FP instructions need checks).
  void onSettingsChange(std::function<void()> listener) { settingsChanged_ = std::move(listener); }
  // The entry that reserved the space: its address and the context it
  // interrupted (for FPCCR.THREAD, USER, MMRDY, BFRDY; HFRDY is always set).
  void beginLazyState(std::uint32_t address, bool thread, bool user, bool memManageReady, bool busFaultReady);
  void endLazyState() { fpccr_ &= ~NVIC_FPCCR_LSPACT; }
  // What the entry recorded: the context was unprivileged (FPCCR.USER), and
  // MemManage could be pended then (MMRDY).
  bool lazyUser() const { return (fpccr_ & NVIC_FPCCR_USER) != 0; }
  bool lazyMemManageReady() const { return (fpccr_ & NVIC_FPCCR_MMRDY) != 0; }

 private:
  // What an entry that reserves the space records about it.
  static constexpr std::uint32_t kLazyStateBits = NVIC_FPCCR_LSPACT | NVIC_FPCCR_USER | NVIC_FPCCR_THREAD |
                                                  NVIC_FPCCR_HFRDY | NVIC_FPCCR_MMRDY | NVIC_FPCCR_BFRDY |
                                                  NVIC_FPCCR_MONRDY;
  static constexpr std::uint32_t kFpccrReset = NVIC_FPCCR_ASPEN | NVIC_FPCCR_LSPEN;

  std::uint32_t fpccr_ = kFpccrReset;
  std::uint32_t fpcar_ = 0;
  std::uint32_t fpdscr_ = 0;
  std::function<void()> settingsChanged_;
};

}  // namespace vandrel::sim
