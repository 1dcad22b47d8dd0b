#include "sim/cpu/instruction_traps.h"

#include <fmt/format.h>

#include <utility>

#include "sim/cpu/memory.h"
#include "sim/cpu/sim_error.h"
#include "sim/cpu/special_registers.h"
#include "sim/cpu/thumb_block.h"

namespace vandrel::sim {
namespace {

constexpr unsigned kSp = 13, kPc = 15;

std::uint32_t bits(std::uint32_t v, unsigned high, unsigned low) { return (v >> low) & ((1u << (high - low + 1)) - 1); }

// What an instruction needs checked, from its encoding.
enum class Check : std::uint8_t {
  None,
  WordAlignedBase,   // LDM/STM/LDRD/STRD/VLDM/VSTM/VLDR/VSTR: Rn must be word-aligned
  SingleAccess,      // LDR/STR(H): aligned to its size when UNALIGN_TRP
  Divide,            // SDIV/UDIV: Rm != 0 when DIV_0_TRP
  Fpu,               // CP10/CP11: CPACR
  MsrControl,        // privilege, or the execution priority through FAULTMASK, may change
  MrsControl,        // reads CONTROL
  MsrBasepri,        // BASEPRI or BASEPRI_MAX: the emulator keeps all 8 bits
  LoadExclusive,     // LDREX(B, H): the monitor is set again
  StoreExclusive,    // STREX(B, H): fails once an exception has cleared the monitor
};

bool isFpu(std::uint16_t hw1, std::uint16_t hw2) {
  // Coprocessor space 1110 11xx (not the 1111 "2" forms), coprocessor 10 or 11.
  return (hw1 & 0xFC00) == 0xEC00 && bits(hw2, 11, 9) == 0b101;
}

Check classify(std::uint16_t hw1, std::uint16_t hw2, bool wide) {
  if (!wide) {
    if ((hw1 & 0xF000) == 0xC000) return Check::WordAlignedBase;  // LDM/STM r0-r7
    if ((hw1 & 0xF000) == 0x5000 && bits(hw1, 11, 9) != 2 && bits(hw1, 11, 9) != 3 && bits(hw1, 11, 9) != 6)
      return Check::SingleAccess;  // register offset, not the byte forms
    if ((hw1 & 0xF000) == 0x6000 || (hw1 & 0xF000) == 0x8000) return Check::SingleAccess;  // word, halfword imm5
    // CPSID f, CPSIE f: 1011 0110 011 im 0 0 I F, with F set.
    if ((hw1 & 0xFFEC) == 0xB660 && (hw1 & 1) != 0) return Check::MsrControl;
    return Check::None;
  }
  const unsigned rn = hw1 & 15;
  // LDREX 1110 1000 0101 Rn; STREX 1110 1000 0100 Rn, Rt Rd imm8; the byte
  // and halfword forms 1110 1000 110L Rn, Rt 1111 010x Rd (not TBB/TBH).
  if ((hw1 & 0xFFF0) == 0xE850) return Check::LoadExclusive;
  if ((hw1 & 0xFFF0) == 0xE840) return Check::StoreExclusive;
  if ((hw1 & 0xFFE0) == 0xE8C0 && (hw2 & 0x00E0) == 0x0040)
    return (hw1 & 0x10) != 0 ? Check::LoadExclusive : Check::StoreExclusive;
  // LDM/STM (IA, DB): 1110 100 op 0 W L Rn.
  if ((hw1 & 0xFE40) == 0xE800 && (bits(hw1, 8, 7) == 1 || bits(hw1, 8, 7) == 2))
    return rn == kSp ? Check::None : Check::WordAlignedBase;
  // LDRD/STRD (immediate): 1110 100P U1WL Rn with P or W set.
  if ((hw1 & 0xFE40) == 0xE840 && (hw1 & 0x0120) != 0)
    return rn == kSp || rn == kPc ? Check::None : Check::WordAlignedBase;
  if (isFpu(hw1, hw2)) return Check::Fpu;
  // Single loads and stores: 1111 100S xxxx Rn, size in bits 6:5.
  if ((hw1 & 0xFE00) == 0xF800 && bits(hw1, 6, 5) != 0 && bits(hw1, 6, 5) != 3) return Check::SingleAccess;
  // SDIV 1111 1011 1001 Rn / UDIV 1111 1011 1011 Rn, 1111 Rd 1111 Rm.
  if (((hw1 & 0xFFF0) == 0xFB90 || (hw1 & 0xFFF0) == 0xFBB0) && (hw2 & 0xF0F0) == 0xF0F0) return Check::Divide;
  // MSR spec_reg, Rn with SYSm = CONTROL (20) or FAULTMASK (19).
  if ((hw1 & 0xFFF0) == 0xF380 && (hw2 & 0xFF00) == 0x8800 && ((hw2 & 0xFF) == 20 || (hw2 & 0xFF) == 19))
    return Check::MsrControl;

  // MSR BASEPRI (17), BASEPRI_MAX (18).
  if ((hw1 & 0xFFF0) == 0xF380 && (hw2 & 0xFF00) == 0x8800 && ((hw2 & 0xFF) == 17 || (hw2 & 0xFF) == 18))
    return Check::MsrBasepri;
  // MRS Rd, CONTROL: 1111 0011 1110 1111, 1000 Rd SYSm.
  if (hw1 == 0xF3EF && (hw2 & 0xF000) == 0x8000 && (hw2 & 0xFF) == 20) return Check::MrsControl;
  return Check::None;
}

// The FP loads and stores (VLDR, VSTR, VLDM, VSTM, VPUSH, VPOP): 1110 110P
// UDWL Rn, coprocessor 10/11, other than the 64-bit VMOV (P U W all 0).
bool isFpLoadStore(std::uint16_t hw1) { return (hw1 & 0xFE00) == 0xEC00 && (hw1 & 0x01A0) != 0; }

}  // namespace

InstructionTraps::InstructionTraps(Emulator& emu, Scheduler& scheduler, BlockCache& blocks,
                                   const SystemControlBlock& scb, const FpuControl& fpu,
                                   std::function<bool()> privileged, std::function<void()> privilegeMayHaveDropped)
    : emu_(emu),
      scheduler_(scheduler),
      blocks_(blocks),
      scb_(scb),
      fpu_(fpu),
      privileged_(std::move(privileged)),
      privilegeMayHaveDropped_(std::move(privilegeMayHaveDropped)),
      seen_((kFlash.size + kRom.size + kSram.size) / 2, false) {}

std::size_t InstructionTraps::slotOf(std::uint32_t address) {
  for (std::size_t first = 0; const MemoryRegion& r : {kFlash, kRom, kSram}) {
    if (address - r.base < r.size) return first + (address - r.base) / 2;
    first += r.size / 2;
  }
  return ~std::size_t{0};
}

bool InstructionTraps::arm(std::uint32_t address, std::uint32_t size) {
  std::vector<std::uint8_t> code(size);
  if (!emu_.tryRead(address, code)) return false;
  const bool fpuDenied = !scb_.fpuAccess(false);
  const bool fpContext = fpu_.automaticSave() || fpu_.lazySave();
  bool fpSeen = false;        // an FP instruction the block always runs
  unsigned conditional = 0;   // instructions an IT still makes conditional
  bool added = false;
  const auto addSite = [&](std::uint32_t at, Site site) {
    if (!sites_.emplace(at, site).second) return;
    hooks_.push_back(emu_.addCodeHook(&InstructionTraps::onSite, this, at, at));
    added = true;
  };
  for (std::size_t at = 0; at + 1 < code.size();) {
    const std::uint16_t hw1 = static_cast<std::uint16_t>(code[at] | code[at + 1] << 8);
    const bool wide = startsWideInstruction(hw1);
    const std::uint16_t hw2 =
        wide && at + 3 < code.size() ? static_cast<std::uint16_t>(code[at + 2] | code[at + 3] << 8) : 0;
    const std::uint32_t pc = address + static_cast<std::uint32_t>(at);
    const Check c = classify(hw1, hw2, wide);
    const unsigned rn = hw1 & 15u;
    const bool firstFp = c == Check::Fpu && fpContext && !fpSeen;
    if (c == Check::Fpu && conditional == 0) fpSeen = true;
    const bool needed = c == Check::WordAlignedBase || c == Check::MsrControl || c == Check::MrsControl ||
                        c == Check::LoadExclusive || c == Check::StoreExclusive ||
                        (c == Check::SingleAccess && scb_.unalignedTrap()) ||
                        (c == Check::Divide && scb_.divideByZeroTrap()) ||
                        (c == Check::Fpu && (fpuDenied || firstFp || (isFpLoadStore(hw1) && rn != kSp && rn != kPc)));
    if (needed) addSite(pc, {hw1, hw2, After::None});
    if (c == Check::MsrControl) addSite(pc + (wide ? 4 : 2), {0, 0, After::Msr});
    if (c == Check::MrsControl) addSite(pc + 4, {0, 0, After::Mrs});
    if (c == Check::MsrBasepri) addSite(pc + 4, {0, 0, After::MsrBasepri});
    if (conditional > 0) --conditional;
    // IT: 1011 1111 firstcond mask; the mask's lowest set bit ends it.
    if (!wide && (hw1 & 0xFF00) == 0xBF00 && (hw1 & 0xF) != 0)
      conditional = 4 - static_cast<unsigned>(__builtin_ctz(hw1 & 0xFu));
    at += wide ? 4 : 2;
  }
  if (added) emu_.dropCode(address, address + size + 4);
  return added;
}

void InstructionTraps::onSite(uc_engine*, uint64_t address, uint32_t, void* self) {
  auto& traps = *static_cast<InstructionTraps*>(self);
  const auto site = traps.sites_.find(static_cast<std::uint32_t>(address));
  if (site != traps.sites_.end()) traps.check(site->first, site->second);
}

bool InstructionTraps::conditionPasses() const {
  // Inside an IT block the instruction runs only if its condition holds.
  const std::uint32_t xpsr = emu_.reg(UC_ARM_REG_XPSR);
  const std::uint32_t it = bits(xpsr, 15, 10) << 2 | bits(xpsr, 26, 25);
  if ((it & 0xF) == 0) return true;
  const unsigned cond = it >> 4;
  const bool n = xpsr >> 31 & 1, z = xpsr >> 30 & 1, c = xpsr >> 29 & 1, v = xpsr >> 28 & 1;
  bool result = false;
  switch (cond >> 1) {
    case 0: result = z; break;
    case 1: result = c; break;
    case 2: result = n; break;
    case 3: result = v; break;
    case 4: result = c && !z; break;
    case 5: result = n == v; break;
    case 6: result = !z && n == v; break;
    default: return true;
  }
  return (cond & 1) != 0 ? !result : result;
}

void InstructionTraps::check(std::uint32_t pc, const Site& site) {
  switch (site.after) {
    case After::Msr:
      if (privilegeMayHaveDropped_) privilegeMayHaveDropped_();
      return;
    case After::MsrBasepri:
      // Only the priority bits the NVIC implements are kept (BASEPRI_MAX
      // compares the same either way: the lower bits never decide).
      emu_.setReg(UC_ARM_REG_BASEPRI, emu_.reg(UC_ARM_REG_BASEPRI) & Nvic::kPriorityMask);
      return;
    case After::Mrs:
      if (const std::uint32_t hidden = std::exchange(hiddenControlBits_, 0))
        emu_.setReg(UC_ARM_REG_CONTROL, emu_.reg(UC_ARM_REG_CONTROL) | hidden);
      return;
    case After::None: break;
  }
  const std::uint16_t hw1 = site.hw1, hw2 = site.hw2;
  const bool wide = startsWideInstruction(hw1);
  const Check c = classify(hw1, hw2, wide);
  if (c == Check::MsrControl) return;
  if (c == Check::MrsControl) {
    // CONTROL bit 3 is reserved on this core, but the emulator keeps its
    // mark of a live FP context there, and sets FPCA with it even when
    // ASPEN is clear: hidden from the read, back after it.
    const std::uint32_t control = emu_.reg(UC_ARM_REG_CONTROL);
    hiddenControlBits_ = control & kControlEmulatorFpMark;
    if (hiddenControlBits_ != 0 && !fpu_.automaticSave()) hiddenControlBits_ |= control & kControlFpca;
    if (hiddenControlBits_ != 0) emu_.setReg(UC_ARM_REG_CONTROL, control & ~hiddenControlBits_);
    return;
  }
  if (!conditionPasses()) return;
  if (c == Check::LoadExclusive) {
    monitorCleared_ = false;
    return;
  }
  if (c == Check::StoreExclusive) {
    if (!monitorCleared_) return;
    // The store does not happen: Rd = 1, and on to the next instruction.
    const unsigned rd = (hw1 & 0xFFF0) == 0xE840 ? bits(hw2, 11, 8) : hw2 & 15u;
    emu_.setReg(rd == 14 ? UC_ARM_REG_LR : UC_ARM_REG_R0 + static_cast<int>(rd), 1);
    emu_.setReg(UC_ARM_REG_PC, (pc + 4) | 1);
    return;
  }
  // PC as an operand: the instruction's address + 4, word-aligned.
  const auto r = [&](unsigned n) {
    if (n == kPc) return (pc + 4) & ~3u;
    return emu_.reg(n == kSp ? UC_ARM_REG_SP : n == 14 ? UC_ARM_REG_LR : UC_ARM_REG_R0 + static_cast<int>(n));
  };
  std::optional<Fault> fault;
  switch (c) {
    case Check::WordAlignedBase: {
      const unsigned rn = wide ? hw1 & 15 : bits(hw1, 10, 8);
      if (rn != kSp && (r(rn) & 3) != 0) fault = Fault::Unaligned;
      break;
    }
    case Check::Fpu:
      if (!scb_.fpuAccess(privileged_())) fault = Fault::NoCoprocessor;
      else if (fpCheck_ && (fpu_.automaticSave() || fpu_.lazySave()) && fpCheck_(pc)) return;
      else if (isFpLoadStore(hw1) && (hw1 & 15u) != kSp && (r(hw1 & 15u) & 3) != 0) fault = Fault::Unaligned;
      break;
    case Check::Divide:
      if (scb_.divideByZeroTrap() && r(hw2 & 15) == 0) fault = Fault::DivideByZero;
      break;
    case Check::SingleAccess: {
      if (!scb_.unalignedTrap()) break;
      std::uint32_t address = 0, size = 0;
      if (!wide) {
        const unsigned rn = bits(hw1, 5, 3);
        if ((hw1 & 0xF000) == 0x5000) {
          address = r(rn) + r(bits(hw1, 8, 6));
          size = bits(hw1, 11, 9) == 1 || bits(hw1, 11, 9) >= 5 ? 2 : 4;  // STRH, LDRH, LDRSH
        } else {
          size = (hw1 & 0xF000) == 0x8000 ? 2 : (hw1 & 0x1000) != 0 ? 1 : 4;  // byte forms need nothing
          address = r(rn) + bits(hw1, 10, 6) * size;
        }
      } else {
        size = 1u << bits(hw1, 6, 5);
        const unsigned rn = hw1 & 15;
        const std::uint32_t base = r(rn);
        if (rn == kPc) address = (hw1 & 0x80) != 0 ? base + (hw2 & 0xFFF) : base - (hw2 & 0xFFF);
        else if ((hw1 & 0x80) != 0) address = base + (hw2 & 0xFFF);
        else if ((hw2 & 0x0800) != 0)
          address = (hw2 & 0x0400) == 0 ? base : (hw2 & 0x0200) != 0 ? base + (hw2 & 0xFF) : base - (hw2 & 0xFF);
        else address = base + (r(hw2 & 15) << bits(hw2, 5, 4));
      }
      if (size > 1 && (address & (size - 1)) != 0) fault = Fault::Unaligned;
      break;
    }
    default: break;
  }
  if (!fault) return;
  trap_ = Trap{*fault, pc};
  emu_.stop();
}

void InstructionTraps::settingsChanged() {
  if (rearmDue_) return;
  rearmDue_ = true;
  // Not from inside the register write: at the next block boundary.
  scheduler_.at(scheduler_.now(), [this] { rearm(); });
}

void InstructionTraps::rearm() {
  rearmDue_ = false;
  clear();
  // A block seen before goes by the block hook's fast path, which does not
  // arm: forgotten, each comes back to armFirstRun.
  blocks_.clear();
  dropAllCode(emu_);
}

void InstructionTraps::clear() {
  hiddenControlBits_ = 0;
  hooks_.clear();
  sites_.clear();
  seen_.assign(seen_.size(), false);
}

}  // namespace vandrel::sim
