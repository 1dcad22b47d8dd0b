#include "sim/cpu/exact_pc.h"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include "sim/cpu/memory.h"

namespace vandrel::sim {
namespace {

// The emulator's register ids of r0..r14, for operands.
int operandRegister(unsigned n) {
  static constexpr std::array<int, 15> kIds{UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                            UC_ARM_REG_R4, UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                                            UC_ARM_REG_R8, UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                                            UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR};
  return kIds[n % kIds.size()];
}

constexpr std::uint32_t kAllCode = 0xFFFFFFFF;
// At most this many instructions of a block become sites for one access.
constexpr unsigned kCandidates = 4;

std::uint16_t halfword(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

}  // namespace

void ExactPc::siteHook(uc_engine*, uint64_t, uint32_t, void* site) {
  const Site& s = *static_cast<const Site*>(site);
  s.owner->block_.site = s.number;
}

void ExactPc::allCodeHook(uc_engine*, uint64_t, uint32_t, void* self) { static_cast<ExactPc*>(self)->block_.hookRan = true; }

bool ExactPc::makes(const Site& site, std::uint32_t address, bool write) const {
  // Base and index registers are written back only after the access, so
  // the operands are still the instruction's own.
  const auto f = dataAccessOf(site.hw1, site.hw2, site.pc, [this](unsigned n) { return emu_.reg(operandRegister(n)); });
  if (!f || !(write ? f->store : f->load)) return false;
  return f->length == 0 || address - f->first < f->length;
}

std::uint32_t ExactPc::accessPc(std::uint32_t address, bool write, std::uint32_t start, std::uint32_t end) {
  if (everyInstruction_ || block_.hookRan) return emu_.reg(UC_ARM_REG_PC);
  if (block_.site != 0) {
    const Site& s = *sites_[block_.site - 1u];
    if (makes(s, address, write)) {
      const auto f = dataAccessOf(s.hw1, s.hw2, s.pc, [](unsigned) { return 0u; });
      // A single access is this one; the next comes from a later instruction.
      if (!f->several) block_.site = 0;
      block_.resolvedFrom = s.pc - start + (f->several ? 0 : s.width);
      return s.pc;
    }
    // The site's instruction ran without this access: a later one makes it.
    block_.resolvedFrom = std::max(block_.resolvedFrom, s.pc - start + s.width);
    block_.site = 0;
  }
  if (end <= start) return emu_.reg(UC_ARM_REG_PC);
  // No site has run for it: PC is the block's start (or, after the emulator
  // mapped a block, some earlier instruction of it).
  std::array<std::uint8_t, 512> bytes;  // filled by the read below before any use
  const std::uint32_t size = std::min<std::uint32_t>(end - start, bytes.size());
  const std::span<std::uint8_t> code(bytes.data(), size);
  const Ops* ops = cachedOps(start, size);
  if (ops == nullptr) {
    if (!blocks_.read(start, code)) return emu_.reg(UC_ARM_REG_PC);
    ops = &decodeOps(start, code);
  }
  if (!ops->overflow) {
    const Op* only = nullptr;
    unsigned fits = 0;
    for (std::size_t i = 0; i < ops->count; ++i) {
      const Op& op = ops->ops[i];
      if (op.offset >= block_.resolvedFrom && (write ? op.store : op.load) && fits++ == 0) only = &op;
    }
    if (fits == 1) {
      block_.resolvedFrom = only->offset + (only->several ? 0u : only->width);
      return start + only->offset;
    }
  }
  // Several may have made it: the first whose operands reach the address.
  // Where that is uncertain (an earlier load may have replaced its own base
  // with what now reaches the address: `ldr r3, [r3]; ldr r0, [r3]`), every
  // instruction that may have made the access becomes a site, so that the
  // next time is exact.
  if (!blocks_.read(start, code)) return emu_.reg(UC_ARM_REG_PC);
  const ReadRegister reg = [this](unsigned n) { return emu_.reg(operandRegister(n)); };
  const std::uint32_t from = block_.resolvedFrom;
  const std::uint32_t pc = accessingInstruction(code, start, block_.resolvedFrom, address, write, reg);
  if (allCode_) return pc;
  unsigned marked = 0;
  for (std::uint32_t at = 0; at + 2 <= size && marked < kCandidates;) {
    const std::uint16_t hw1 = halfword(code, at);
    const bool wide = startsWideInstruction(hw1) && at + 4 <= size;
    const std::uint32_t here = start + at;
    if (at >= from) {
      const auto f = dataAccessOf(hw1, wide ? halfword(code, at + 2) : 0, here, reg);
      if (f && (write ? f->store : f->load) && (f->length == 0 || address - f->first < f->length)) {
        ++marked;
        if (!known(here) && std::find(pending_.begin(), pending_.end(), here) == pending_.end())
          pending_.push_back(here);
      }
    }
    at += wide ? 4 : 2;
  }
  return pc;
}

const ExactPc::Ops* ExactPc::cachedOps(std::uint32_t start, std::uint32_t size) const {
  const Ops& slot = ops_[(start >> 1) % ops_.size()];
  return slot.start == start && slot.size == size ? &slot : nullptr;
}

const ExactPc::Ops& ExactPc::decodeOps(std::uint32_t start, std::span<const std::uint8_t> code) {
  Ops& slot = ops_[(start >> 1) % ops_.size()];
  slot = Ops{start, static_cast<std::uint32_t>(code.size())};
  for (std::size_t at = 0; at + 2 <= code.size();) {
    const std::uint16_t hw1 = halfword(code, at);
    const bool wide = startsWideInstruction(hw1) && at + 4 <= code.size();
    const auto f = dataAccessOf(hw1, wide ? halfword(code, at + 2) : 0, start + static_cast<std::uint32_t>(at),
                                [](unsigned) { return 0u; });
    if (f) {
      if (slot.count == kOps) {
        slot.overflow = true;
        break;
      }
      slot.ops[slot.count++] = Op{static_cast<std::uint16_t>(at), static_cast<std::uint8_t>(wide ? 4 : 2), f->load,
                                  f->store, f->several};
    }
    at += wide ? 4 : 2;
  }
  return slot;
}

bool ExactPc::known(std::uint32_t pc) const {
  return std::any_of(sites_.begin(), sites_.end(), [pc](const auto& s) { return s->pc == pc; });
}

bool ExactPc::place(std::uint32_t begin, std::uint32_t end) {
  bool inRange = false;
  for (const std::uint32_t pc : std::exchange(pending_, {})) {
    if (allCode_ || known(pc)) continue;
    if (sites_.size() >= kMaxSites) {
      // Code that touches peripherals from everywhere: one hook over all
      // code, and no more retranslation.
      block_.site = 0;
      sites_.clear();
      allCode_ = emu_.addCodeHook(&ExactPc::allCodeHook, this, 0, kAllCode - 1);
      dropAllCode(emu_);
      return true;
    }
    std::array<std::uint8_t, 4> b{};
    if (!blocks_.read(pc, b)) continue;
    const std::uint16_t hw1 = halfword(b, 0);
    const bool wide = startsWideInstruction(hw1);
    auto site = std::make_unique<Site>(Site{this, static_cast<std::uint16_t>(sites_.size() + 1), pc, hw1, wide ? halfword(b, 2) : std::uint16_t{0}, wide ? 4u : 2u, {}});
    site->hook = emu_.addCodeHook(&ExactPc::siteHook, site.get(), pc, pc);
    sites_.push_back(std::move(site));
    emu_.dropCode(pc, pc + 1);
    inRange = inRange || (pc >= begin && pc < end);
  }
  return inRange;
}

void ExactPc::forget() {
  block_.site = 0;
  ops_.assign(ops_.size(), Ops{});
  sites_.clear();
  allCode_ = EmulatorHook{};
  pending_.clear();
}

}  // namespace vandrel::sim
