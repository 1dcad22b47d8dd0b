// The floating-point extension's context control in the system control
// space: FPCCR (automatic and lazy state preservation), FPCAR (where the
// lazily reserved FP state goes) and FPDSCR (the handlers' default FPSCR).
#pragma once

#include <cstdint>

namespace vandrel::sim {

class FpuControl {
 public:
  static bool holds(std::uint32_t offset);
  std::uint32_t read(std::uint32_t offset) const;
  void write(std::uint32_t offset, std::uint32_t value);
  void reset();

  // Whether CONTROL (as the emulator shows it) holds an FP context to stack.
  // The emulator raises FPCA at every first FP instruction whatever ASPEN
  // says, together with a mark of its own (bit 3); with ASPEN clear only an
  // FPCA the program set itself, without that mark, counts.
  bool contextActive(std::uint32_t control) const;
  // FPCCR.ASPEN: an FP instruction sets CONTROL.FPCA.
  bool automaticSave() const { return (fpccr_ & kAspen) != 0; }
  // FPCCR.LSPEN: the extended frame's FP part is reserved, written later.
  bool lazySave() const { return (fpccr_ & kLspen) != 0; }
  // FPCCR.LSPACT: reserved at FPCAR and not written yet.
  bool lazyStatePending() const { return (fpccr_ & kLspact) != 0; }
  std::uint32_t fpcar() const { return fpcar_; }
  // The entry that reserved the space: its address and the context it
  // interrupted (for FPCCR.THREAD, USER, MMRDY, BFRDY; HFRDY is always set).
  void beginLazyState(std::uint32_t address, bool thread, bool user, bool memManageReady, bool busFaultReady);
  void endLazyState() { fpccr_ &= ~kLspact; }

 private:
  static constexpr std::uint32_t kLspact = 1u << 0;
  static constexpr std::uint32_t kUser = 1u << 1;
  static constexpr std::uint32_t kThread = 1u << 3;
  static constexpr std::uint32_t kHfrdy = 1u << 4;
  static constexpr std::uint32_t kMmrdy = 1u << 5;
  static constexpr std::uint32_t kBfrdy = 1u << 6;
  static constexpr std::uint32_t kMonrdy = 1u << 8;
  static constexpr std::uint32_t kLspen = 1u << 30;
  static constexpr std::uint32_t kAspen = 1u << 31;
  static constexpr std::uint32_t kReadyBits = kLspact | kUser | kThread | kHfrdy | kMmrdy | kBfrdy | kMonrdy;

  std::uint32_t fpccr_ = kAspen | kLspen;
  std::uint32_t fpcar_ = 0;
  std::uint32_t fpdscr_ = 0;
};

}  // namespace vandrel::sim
