/*
 * Register writes change plain stored state, and the system clock rate is worked out afresh from
 * that state whenever a change may affect it, so no step has to adjust an earlier rate. Two
 * delayed events carry the analog parts: the end of the oscillator's start-up lets a waiting PLL
 * lock begin, and the end of the lock lets the PLL drive the clock. Clock listeners hear only real
 * changes of rate, gate listeners only bits that flip. Code that alters state must do so before it
 * calls the update, because both the calculation and the listeners look at the stored values.
 */
#include "sim/models/system_control.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <utility>

namespace vandrel::sim {

namespace {

constexpr std::uint32_t kMoscCtlBits = SYSCTL_MOSCCTL_CVAL | SYSCTL_MOSCCTL_MOSCIM | SYSCTL_MOSCCTL_NOXTAL |
                                       SYSCTL_MOSCCTL_PWRDN | SYSCTL_MOSCCTL_OSCRNG;
constexpr std::uint32_t kRisBits = SYSCTL_RIS_PLLLRIS | SYSCTL_RIS_MOSCPUPRIS;
constexpr std::uint32_t kPllFreq0Bits = SYSCTL_PLLFREQ0_PLLPWR | SYSCTL_PLLFREQ0_MFRAC_M | SYSCTL_PLLFREQ0_MINT_M;
constexpr std::uint32_t kPllFreq1Bits = SYSCTL_PLLFREQ1_Q_M | SYSCTL_PLLFREQ1_N_M;

// The four per-peripheral register groups each span 0x100 bytes from their base.
constexpr bool inGroup(std::uint32_t offset, std::uint32_t base) {
  // Callers subtract the base only after this holds, so the unsigned difference cannot wrap.
  return offset >= base && offset < base + SYSCTL_PERIPH_GROUP_SIZE;
}

}  // namespace

SystemControl::SystemControl(Scheduler& scheduler, std::uint32_t crystalHz, std::vector<GateGroup> groups)
    : crystalHz_(crystalHz), moscStartup_(scheduler), pllLock_(scheduler) {
  // Reset and gate bits start at 0. If two entries share an offset, group() finds only the first.
  for (const GateGroup& g : groups) groups_.push_back({g.offset, g.present});
}

void SystemControl::recordReset(std::uint32_t cause) { resc_ |= cause & SYSCTL_RESC_M; }

void SystemControl::reset() {
  // RESC keeps its bits across a reset: recordReset adds the new cause.
  moscStartup_.cancel();
  // Both events go before the state is cleared; a lock left pending would later set pllLocked_ and
  // RIS on the freshly reset block.
  pllLock_.cancel();
  ris_ = 0;
  moscCtl_ = SYSCTL_MOSCCTL_RESET;
  rsClkCfg_ = memTim0_ = appliedMemTim0_ = pllFreq0_ = pllFreq1_ = 0;
  moscRunning_ = false;
  pll_ = {};
  pllLockWanted_ = false;
  pllLocked_ = false;
  for (Group& g : groups_) {
    g.reset = 0;
    // Closing through writeGate, not by assignment, is what tells the gate listeners about each
    // bit that was on.
    writeGate(g, 0);
  }
  updateSystemClock();
}

void SystemControl::onSystemClockChange(std::function<void(std::uint32_t)> listener) {
  clockListeners_.push_back(std::move(listener));
}

void SystemControl::onClockGateChange(ClockGateListener listener) {
  gateListeners_.push_back(std::move(listener));
}

bool SystemControl::clocked(std::uint32_t groupOffset, unsigned bit) const {
  const Group* g = group(groupOffset);
  // The range test comes before the shift, since shifting a 32-bit value by 32 or more is
  // undefined.
  return g != nullptr && bit < 32 && ((g->gate >> bit) & 1u) != 0;
}

SystemControl::Group* SystemControl::group(std::uint32_t offset) {
  for (auto& g : groups_)
    if (g.offset == offset) return &g;
  return nullptr;
}

const SystemControl::Group* SystemControl::group(std::uint32_t offset) const {
  for (const auto& g : groups_)
    if (g.offset == offset) return &g;
  return nullptr;
}

bool SystemControl::implements(std::uint32_t offset) const {
  for (const std::uint32_t base : {SYSCTL_O_PP_GROUP, SYSCTL_O_SR_GROUP, SYSCTL_O_RCGC_GROUP, SYSCTL_O_PR_GROUP})
    if (inGroup(offset, base)) return group(offset - base) != nullptr;
  switch (offset) {
    case SYSCTL_O_RIS: case SYSCTL_O_MISC: case SYSCTL_O_MOSCCTL: case SYSCTL_O_RSCLKCFG: case SYSCTL_O_MEMTIM0:
    case SYSCTL_O_PLLFREQ0: case SYSCTL_O_PLLFREQ1: case SYSCTL_O_PLLSTAT: case SYSCTL_O_RESC:
      return true;
    default: return false;
  }
}

std::uint32_t SystemControl::read(std::uint32_t offset) {
  if (inGroup(offset, SYSCTL_O_PP_GROUP)) {
    const Group* g = group(offset - SYSCTL_O_PP_GROUP);
    return g ? g->present : 0;
  }
  if (inGroup(offset, SYSCTL_O_SR_GROUP)) {
    const Group* g = group(offset - SYSCTL_O_SR_GROUP);
    return g ? g->reset : 0;
  }
  if (inGroup(offset, SYSCTL_O_RCGC_GROUP)) {
    const Group* g = group(offset - SYSCTL_O_RCGC_GROUP);
    return g ? g->gate : 0;
  }
  if (inGroup(offset, SYSCTL_O_PR_GROUP)) {
    // A clocked peripheral is ready at once.
    const Group* g = group(offset - SYSCTL_O_PR_GROUP);
    return g ? g->gate : 0;
  }
  switch (offset) {
    case SYSCTL_O_RIS:
      return ris_;
    case SYSCTL_O_MISC:
      return 0;  // no interrupt mask is modelled, so nothing is enabled
    case SYSCTL_O_MOSCCTL:
      return moscCtl_;
    case SYSCTL_O_RSCLKCFG:
      return rsClkCfg_;
    case SYSCTL_O_MEMTIM0:
      return memTim0_;
    case SYSCTL_O_PLLFREQ0:
      return pllFreq0_;
    case SYSCTL_O_PLLFREQ1:
      return pllFreq1_;
    case SYSCTL_O_PLLSTAT:
      return pllLocked_ ? SYSCTL_PLLSTAT_LOCK : 0;
    case SYSCTL_O_RESC:
      return resc_;
    default:
      return 0;
  }
}

void SystemControl::write(std::uint32_t offset, std::uint32_t value) {
  if (inGroup(offset, SYSCTL_O_SR_GROUP)) {
    if (Group* g = group(offset - SYSCTL_O_SR_GROUP)) g->reset = value & g->present;
    return;
  }
  if (inGroup(offset, SYSCTL_O_RCGC_GROUP)) {
    if (Group* g = group(offset - SYSCTL_O_RCGC_GROUP)) writeGate(*g, value);
    return;
  }
  switch (offset) {
    case SYSCTL_O_MISC:
      // Writing 1 clears a bit: with both bits of RIS set, writing only the PLL lock bit leaves
      // the oscillator bit standing, and writing 0 changes nothing.
      ris_ &= ~(value & kRisBits);
      break;
    case SYSCTL_O_MOSCCTL:
      writeMoscCtl(value);
      break;
    case SYSCTL_O_RSCLKCFG:
      writeRsClkCfg(value);
      break;
    case SYSCTL_O_MEMTIM0:
      memTim0_ = value;
      break;
    case SYSCTL_O_PLLFREQ0:
      writePllFreq0(value);
      break;
    case SYSCTL_O_PLLFREQ1:
      // A PLL that is locked or locking is not disturbed, as it works from the copy in pll_ until
      // the next NEWFREQ.
      pllFreq1_ = value & kPllFreq1Bits;
      break;
    case SYSCTL_O_RESC:
      resc_ &= value;  // a bit written 0 clears; none is set by a write
      break;
    default:
      break;  // read-only or not modelled
  }
}

void SystemControl::writeGate(Group& g, std::uint32_t value) {
  const std::uint32_t old = g.gate;
  // Stored before the listeners run, so one that asks clocked() gets the new state. Example: gate
  // 0b0011, present 0b0111 and value 0b0110 give gate 0b0110 and changed 0b0101, so bit 0 is
  // reported off, then bit 2 on.
  g.gate = value & g.present;
  const std::uint32_t changed = old ^ g.gate;
  for (unsigned bit = 0; bit < 32; ++bit) {
    if (((changed >> bit) & 1u) == 0) continue;
    const bool on = ((g.gate >> bit) & 1u) != 0;
    // A listener must not register another one from here: growing the vector would invalidate this
    // loop.
    for (auto& l : gateListeners_) l(g.offset, bit, on);
  }
}

void SystemControl::writeMoscCtl(std::uint32_t value) {
  moscCtl_ = value & kMoscCtlBits;
  const bool powered = (moscCtl_ & (SYSCTL_MOSCCTL_PWRDN | SYSCTL_MOSCCTL_NOXTAL)) == 0;
  if (powered) {
    // Writing the same setting again during start-up does not restart the delay, and a running
    // oscillator is left alone.
    if (!moscRunning_ && !moscStartup_.pending()) moscStartup_.after(kMoscStartupTime, [this] { moscStarted(); });
    return;
  }
  moscStartup_.cancel();
  if (!moscRunning_) return;
  moscRunning_ = false;
  // The source latched in pll_ decides, not the PLLSRC now in the register. A PLL fed from PIOSC
  // keeps its lock.
  if (pll_.source == SYSCTL_CLKSRC_MOSC && (pllLocked_ || pllLockWanted_)) {
    // The PLL lost its reference: it relocks once the oscillator runs again.
    pllLock_.cancel();
    pllLocked_ = false;
    pllLockWanted_ = true;
  }
  updateSystemClock();
}

void SystemControl::moscStarted() {
  moscRunning_ = true;
  ris_ |= SYSCTL_RIS_MOSCPUPRIS;
  // Needs moscRunning_ already set, or sourceHz would still report no input and the waiting lock
  // would never be timed.
  schedulePllLock();
  updateSystemClock();
}

void SystemControl::writeRsClkCfg(std::uint32_t value) {
  rsClkCfg_ = value & ~(SYSCTL_RSCLKCFG_NEWFREQ | SYSCTL_RSCLKCFG_MEMTIMU);
  if (value & SYSCTL_RSCLKCFG_MEMTIMU) appliedMemTim0_ = memTim0_;
  // startPllLock reads PLLSRC from rsClkCfg_, so the register is stored first. The lock is dropped
  // at once, and the clock runs from OSCSRC until the new lock completes.
  if ((value & SYSCTL_RSCLKCFG_NEWFREQ) && (pllFreq0_ & SYSCTL_PLLFREQ0_PLLPWR)) startPllLock();
  updateSystemClock();
}

void SystemControl::writePllFreq0(std::uint32_t value) {
  pllFreq0_ = value & kPllFreq0Bits;
  if (pllFreq0_ & SYSCTL_PLLFREQ0_PLLPWR) return;
  // Powered down: the PLL stops at once and forgets any lock in progress.
  pllLock_.cancel();
  pllLockWanted_ = false;
  if (pllLocked_) {
    pllLocked_ = false;
    updateSystemClock();
  }
}

void SystemControl::startPllLock() {
  // Without this, schedulePllLock would see the old event pending and the new lock would end at
  // the old lock's time.
  pllLock_.cancel();
  pll_ = {pllFreq0_, pllFreq1_, kCfgPllSrc.get(rsClkCfg_)};
  pllLocked_ = false;
  pllLockWanted_ = true;
  schedulePllLock();
}

void SystemControl::schedulePllLock() {
  if (!pllLockWanted_ || pllLock_.pending()) return;
  // The numerator is also 0 when MINT and MFRAC are both 0. The request stays wanted, but with
  // that multiplier only a further NEWFREQ with other values can lead to a lock.
  if (!sourceHz(pll_.source) || vcoNumerator() == 0) return;
  pllLock_.after(kPllLockTime, [this] { pllLockDone(); });
}

void SystemControl::pllLockDone() {
  pllLockWanted_ = false;
  pllLocked_ = true;
  ris_ |= SYSCTL_RIS_PLLLRIS;
  updateSystemClock();
}

std::optional<std::uint32_t> SystemControl::sourceHz(std::uint32_t code) const {
  if (code == SYSCTL_CLKSRC_PIOSC) return kPioscHz;
  if (code == SYSCTL_CLKSRC_MOSC && moscRunning_) return crystalHz_;
  return std::nullopt;
}

std::uint64_t SystemControl::vcoNumerator() const {
  const auto in = sourceHz(pll_.source);
  if (!in) return 0;
  // The multiplier in 1024ths: MINT 96 and MFRAC 512 give 98816, which is 96.5 × 1024. The product
  // with the input frequency needs 64 bits.
  const std::uint64_t m = kPllMint.get(pll_.freq0) * 1024ull + kPllMfrac.get(pll_.freq0);
  return *in * m;
}

std::uint32_t SystemControl::computeSystemClock() const {
  std::uint64_t hz;
  if ((rsClkCfg_ & SYSCTL_RSCLKCFG_USEPLL) && pllLocked_) {
    // f_VCO = f_in × (MINT + MFRAC/1024) / ((Q+1)(N+1)), then / (PSYSDIV+1).
    const std::uint64_t div = 1024ull * (kPllQ.get(pll_.freq1) + 1) * (kPllN.get(pll_.freq1) + 1) *
                              (kCfgPsysDiv.get(rsClkCfg_) + 1);
    // Dividing once at the end rounds down only once. With 25 MHz in, MINT 96, MFRAC 0, Q 0, N 4
    // and PSYSDIV 3: 25,000,000 × 98304 / (1024 × 1 × 5 × 4) = 120 MHz.
    hz = vcoNumerator() / div;
  } else {
    const std::uint32_t src = sourceHz(kCfgOscSrc.get(rsClkCfg_)).value_or(kPioscHz);
    hz = src / (kCfgOsysDiv.get(rsClkCfg_) + 1);
  }
  // Settings far outside the chip's range are held to what a uint32 can say,
  // and never 0 Hz, which nothing that runs from this clock could use.
  return static_cast<std::uint32_t>(
      std::clamp<std::uint64_t>(hz, 1, std::numeric_limits<std::uint32_t>::max()));
}

void SystemControl::updateSystemClock() {
  const std::uint32_t hz = computeSystemClock();
  if (hz == systemClockHz_) return;
  // Set before the calls, so a listener reading systemClockHz() sees the same rate it is handed.
  systemClockHz_ = hz;
  for (auto& l : clockListeners_) l(hz);
}

void SystemControl::state(StateIo& io) {
  StateIo::Group g(io, "SYSCTL");
  io.field("ris", ris_);
  io.field("moscCtl", moscCtl_);
  io.field("rsClkCfg", rsClkCfg_);
  io.field("memTim0", memTim0_);
  io.field("appliedMemTim0", appliedMemTim0_);
  io.field("pllFreq0", pllFreq0_);
  io.field("pllFreq1", pllFreq1_);
  io.field("resc", resc_);
  io.field("moscRunning", moscRunning_);
  io.event("moscStartup", moscStartup_, [this] { moscStarted(); });
  io.field("pll.freq0", pll_.freq0);
  io.field("pll.freq1", pll_.freq1);
  io.field("pll.source", pll_.source);
  io.field("pllLockWanted", pllLockWanted_);
  io.field("pllLocked", pllLocked_);
  // The callback matches the one in schedulePllLock, so a lock resumed from saved state ends the
  // same way; keep the two alike.
  io.event("pllLock", pllLock_, [this] { pllLockDone(); });
  io.field("systemClockHz", systemClockHz_);
  for (Group& group : groups_) {
    // The offset names the entry, so 0x8 becomes "group008". Offsets and present bits are not
    // saved, so a state belongs in a model built with the same groups.
    StateIo::Group at(io, fmt::format("group{:03x}", group.offset));
    io.field("reset", group.reset);
    // Goes straight to the field, not through writeGate, so gate listeners are not called.
    io.field("gate", group.gate);
  }
}

}  // namespace vandrel::sim
