// The system-control block (0x400FE000): the clock tree (PIOSC, the main
// oscillator, the PLL and the system clock divider), memory timing, and the
// run-mode clock gating with its present and ready bits.
//
// Timing of the analog parts, in virtual time:
// - the main oscillator (the board's crystal) runs kMoscStartupTime after
//   MOSCCTL.PWRDN and NOXTAL are both 0; RIS.MOSCPUPRIS is then set;
// - a PLL lock started by RSCLKCFG.NEWFREQ (while PLLFREQ0.PLLPWR is 1)
//   completes kPllLockTime after it started and its input is running, so a PLL
//   fed from a main oscillator that is powered down locks only once that
//   oscillator runs (and never while it stays down). The PLL works with the
//   PLLFREQ0/1 values and the PLLSRC of the NEWFREQ write that started the lock.
//
// The system clock: with USEPLL = 1 and the PLL locked, f_VCO / (PSYSDIV + 1);
// otherwise the OSCSRC source / (OSYSDIV + 1). A source that is not running
// (the main oscillator while it is down, or a code other than 0 and 3) is not
// selected: the clock runs from PIOSC until it does.
//
// RESC: the causes of the resets since software last cleared them; a bit
// written 0 clears. Reads of offsets that are not modelled give 0 and writes
// to them are ignored. RIS, PLLSTAT, PPxxx and PRxxx are read-only. RSCLKCFG's NEWFREQ and
// MEMTIMU are actions and read back as 0. Only present peripherals have
// gating, reset and ready bits; the other bits read 0.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "driverlib/hw/hw_sysctl.h"
#include "sim/core/clock_tree.h"
#include "sim/core/peripheral.h"
#include "sim/core/scheduled_event.h"
#include "sim/core/scheduler.h"
#include "sim/core/time.h"
#include "sim/core/field.h"

namespace vandrel::sim {

class SystemControl : public Peripheral, public ClockTree {
 public:
  static constexpr std::uint32_t kPioscHz = SYSCTL_PIOSC_FREQ;
  static constexpr SimTime kMoscStartupTime = 100 * kMicrosecond;
  static constexpr SimTime kPllLockTime = 500 * kMicrosecond;

  // A peripheral group: the offset r within each of PP, SR, RCGC and PR,
  // and the bits of the peripherals present in it.
  struct GateGroup {
    std::uint32_t offset;
    std::uint32_t present;
  };

  // The model's names for the fields it decodes; offsets and bits are the
  // register header's (driverlib/hw/hw_sysctl.h).
  static constexpr Field kCfgPllSrc = Field::of(SYSCTL_RSCLKCFG_PLLSRC_M);
  static constexpr Field kCfgOscSrc = Field::of(SYSCTL_RSCLKCFG_OSCSRC_M);
  static constexpr Field kCfgOsysDiv = Field::of(SYSCTL_RSCLKCFG_OSYSDIV_M);
  static constexpr Field kCfgPsysDiv = Field::of(SYSCTL_RSCLKCFG_PSYSDIV_M);
  static constexpr Field kPllMfrac = Field::of(SYSCTL_PLLFREQ0_MFRAC_M);
  static constexpr Field kPllMint = Field::of(SYSCTL_PLLFREQ0_MINT_M);
  static constexpr Field kPllQ = Field::of(SYSCTL_PLLFREQ1_Q_M);
  static constexpr Field kPllN = Field::of(SYSCTL_PLLFREQ1_N_M);

  // group is a GateGroup's offset; clocked is the new state.
  using ClockGateListener = std::function<void(std::uint32_t group, unsigned bit, bool clocked)>;

  // `crystalHz`: the board's crystal on the main oscillator; `groups`: the
  // chip's clock-gating groups and the peripherals present in each.
  SystemControl(Scheduler& scheduler, std::uint32_t crystalHz, std::vector<GateGroup> groups);
  SystemControl(const SystemControl&) = delete;
  SystemControl& operator=(const SystemControl&) = delete;

  // Peripheral
  std::string_view name() const override { return "SYSCTL"; }
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value) override;
  bool implements(std::uint32_t offset) const override;

  // ClockTree
  std::uint32_t systemClockHz() const override { return systemClockHz_; }
  std::uint32_t pioscHz() const override { return kPioscHz; }
  void onSystemClockChange(std::function<void(std::uint32_t)> listener) override;

  // Whether the run-mode clock of peripheral `bit` of `group` is on. False
  // for unknown groups and absent peripherals.
  bool clocked(std::uint32_t group, unsigned bit) const;
  // Called once for every gating bit that changes, after the register write.
  void onClockGateChange(ClockGateListener listener);

  // The chip's reset: the clock tree back to PIOSC (listeners hear the
  // change), the PLL and the oscillator off, every gate closed (listeners
  // hear each), every register at its reset value.
  void reset() override;
  // Registers, oscillator and PLL state with their pending events, and the
  // system clock, set without telling its listeners (each loads its own
  // rate).
  void state(StateIo& io) override;

  // A reset of the chip for `cause` (SYSCTL_RESC_WDT0, _SW, ...): its bit
  // joins RESC's, which a reset leaves as they were. RESC reads POR after
  // power-on.
  void recordReset(std::uint32_t cause);

  // The MEMTIM0 value last applied by RSCLKCFG.MEMTIMU (0 until then).
  std::uint32_t appliedMemoryTiming() const { return appliedMemTim0_; }

 private:
  struct Group {
    std::uint32_t offset;
    std::uint32_t present;
    std::uint32_t reset = 0;  // SRxxx
    std::uint32_t gate = 0;   // RCGCxxx
  };
  struct PllSetting {
    std::uint32_t freq0 = 0;
    std::uint32_t freq1 = 0;
    std::uint32_t source = SYSCTL_CLKSRC_PIOSC;
  };

  Group* group(std::uint32_t offset);
  const Group* group(std::uint32_t offset) const;
  std::optional<std::uint32_t> sourceHz(std::uint32_t code) const;
  std::uint64_t vcoNumerator() const;  // f_VCO × 1024 × (Q+1)(N+1), or 0

  void writeMoscCtl(std::uint32_t value);
  void writeRsClkCfg(std::uint32_t value);
  void writePllFreq0(std::uint32_t value);
  void writeGate(Group& g, std::uint32_t value);
  void startPllLock();
  void schedulePllLock();
  void moscStarted();
  void pllLockDone();
  void updateSystemClock();
  std::uint32_t computeSystemClock() const;

  const std::uint32_t crystalHz_;
  std::uint32_t ris_ = 0;
  std::uint32_t moscCtl_ = SYSCTL_MOSCCTL_RESET;
  std::uint32_t rsClkCfg_ = 0;
  std::uint32_t memTim0_ = 0;
  std::uint32_t appliedMemTim0_ = 0;
  std::uint32_t pllFreq0_ = 0;
  std::uint32_t pllFreq1_ = 0;
  std::uint32_t resc_ = SYSCTL_RESC_POR;

  bool moscRunning_ = false;
  ScheduledEvent moscStartup_;

  PllSetting pll_;              // latched by the NEWFREQ write that started the lock
  bool pllLockWanted_ = false;  // a lock was started and has not completed
  bool pllLocked_ = false;
  ScheduledEvent pllLock_;

  std::uint32_t systemClockHz_ = kPioscHz;
  std::vector<std::function<void(std::uint32_t)>> clockListeners_;

  std::vector<Group> groups_;
  std::vector<ClockGateListener> gateListeners_;
};

}  // namespace vandrel::sim
