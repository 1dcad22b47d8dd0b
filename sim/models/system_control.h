// The system-control block (0x400FE000): the clock tree (PIOSC, the main
// oscillator, the PLL and the system clock divider), memory timing, and the
// run-mode clock gating with its present and ready bits.
//
// Timing of the analog parts, in virtual time:
// - the main oscillator (a 25 MHz crystal) runs kMoscStartupTime after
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
// Reads of offsets that are not modelled give 0 and writes to them are
// ignored. RIS, PLLSTAT, PPxxx and PRxxx are read-only. RSCLKCFG's NEWFREQ and
// MEMTIMU are actions and read back as 0. Only present peripherals have
// gating, reset and ready bits; the other bits read 0.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "sim/core/clock_tree.h"
#include "sim/core/peripheral.h"
#include "sim/core/scheduler.h"
#include "sim/core/time.h"
#include "sim/models/field.h"

namespace vandrel::sim {

class SystemControl : public Peripheral, public ClockTree {
 public:
  static constexpr std::uint32_t kPioscHz = 16'000'000;
  static constexpr std::uint32_t kMoscHz = 25'000'000;
  static constexpr SimTime kMoscStartupTime = 100 * kMicrosecond;
  static constexpr SimTime kPllLockTime = 500 * kMicrosecond;

  enum class Reg : std::uint32_t {
    Ris = 0x050,
    Misc = 0x058,
    MoscCtl = 0x07C,
    RsClkCfg = 0x0B0,
    MemTim0 = 0x0C0,
    PllFreq0 = 0x160,
    PllFreq1 = 0x164,
    PllStat = 0x168,
    Pp = 0x300,    // + group: present
    Sr = 0x500,    // + group: software reset
    Rcgc = 0x600,  // + group: run-mode clock gating
    Pr = 0xA00,    // + group: ready
  };

  // Peripheral groups: the offset r within each of PP, SR, RCGC and PR.
  static constexpr std::uint32_t kGroupGpio = 0x08;  // ports A..Q, bits 0..14
  static constexpr std::uint32_t kGroupUart = 0x18;  // UART0..7, bits 0..7
  static constexpr std::uint32_t kGroupPwm = 0x40;   // PWM0, bit 0

  // RIS / MISC
  static constexpr std::uint32_t kIntPllLock = 1u << 6;      // PLLLRIS
  static constexpr std::uint32_t kIntMoscPowerUp = 1u << 8;  // MOSCPUPRIS
  // MOSCCTL
  static constexpr std::uint32_t kMoscCtlCval = 1u << 0;
  static constexpr std::uint32_t kMoscCtlMoscIm = 1u << 1;
  static constexpr std::uint32_t kMoscCtlNoXtal = 1u << 2;
  static constexpr std::uint32_t kMoscCtlPwrDn = 1u << 3;
  static constexpr std::uint32_t kMoscCtlOscRng = 1u << 4;
  static constexpr std::uint32_t kMoscCtlReset = kMoscCtlNoXtal | kMoscCtlPwrDn;
  // RSCLKCFG
  static constexpr std::uint32_t kCfgMemTimU = 1u << 31;
  static constexpr std::uint32_t kCfgNewFreq = 1u << 30;
  static constexpr std::uint32_t kCfgAcg = 1u << 29;
  static constexpr std::uint32_t kCfgUsePll = 1u << 28;
  static constexpr Field kCfgPllSrc{24, 4};
  static constexpr Field kCfgOscSrc{20, 4};
  static constexpr Field kCfgOsysDiv{10, 10};
  static constexpr Field kCfgPsysDiv{0, 10};
  static constexpr std::uint32_t kSourcePiosc = 0;
  static constexpr std::uint32_t kSourceMosc = 3;
  // PLLFREQ0 / PLLFREQ1 / PLLSTAT
  static constexpr std::uint32_t kPllPwr = 1u << 23;
  static constexpr Field kPllMfrac{10, 10};
  static constexpr Field kPllMint{0, 10};
  static constexpr Field kPllQ{8, 5};
  static constexpr Field kPllN{0, 5};
  static constexpr std::uint32_t kPllStatLock = 1u << 0;

  // group is kGroupGpio, kGroupUart or kGroupPwm; clocked is the new state.
  using ClockGateListener = std::function<void(std::uint32_t group, unsigned bit, bool clocked)>;

  explicit SystemControl(Scheduler& scheduler);
  ~SystemControl() override;
  SystemControl(const SystemControl&) = delete;
  SystemControl& operator=(const SystemControl&) = delete;

  // Peripheral
  std::string_view name() const override { return "SYSCTL"; }
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value) override;

  // ClockTree
  std::uint32_t systemClockHz() const override { return systemClockHz_; }
  std::uint32_t pioscHz() const override { return kPioscHz; }
  void onSystemClockChange(std::function<void(std::uint32_t)> listener) override;

  // Whether the run-mode clock of peripheral `bit` of `group` is on. False
  // for unknown groups and absent peripherals.
  bool clocked(std::uint32_t group, unsigned bit) const;
  // Called once for every gating bit that changes, after the register write.
  void onClockGateChange(ClockGateListener listener);

  bool moscRunning() const { return moscRunning_; }
  bool pllLocked() const { return pllLocked_; }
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
    std::uint32_t source = kSourcePiosc;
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
  void cancelPllLock();
  void moscStarted();
  void updateSystemClock();
  std::uint32_t computeSystemClock() const;

  Scheduler& scheduler_;
  std::uint32_t ris_ = 0;
  std::uint32_t moscCtl_ = kMoscCtlReset;
  std::uint32_t rsClkCfg_ = 0;
  std::uint32_t memTim0_ = 0;
  std::uint32_t appliedMemTim0_ = 0;
  std::uint32_t pllFreq0_ = 0;
  std::uint32_t pllFreq1_ = 0;

  bool moscRunning_ = false;
  std::optional<Scheduler::EventId> moscStartup_;

  PllSetting pll_;              // latched by the NEWFREQ write that started the lock
  bool pllLockWanted_ = false;  // a lock was started and has not completed
  bool pllLocked_ = false;
  std::optional<Scheduler::EventId> pllLock_;

  std::uint32_t systemClockHz_ = kPioscHz;
  std::vector<std::function<void(std::uint32_t)>> clockListeners_;

  std::array<Group, 3> groups_{{
      {kGroupGpio, 0x7FFF},
      {kGroupUart, 0xFF},
      {kGroupPwm, 0x1},
  }};
  std::vector<ClockGateListener> gateListeners_;
};

}  // namespace vandrel::sim
