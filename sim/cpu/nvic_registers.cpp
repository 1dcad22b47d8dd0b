/*
 * Translates word accesses at system control space offsets into calls on the Nvic, which holds all
 * the state; nothing is stored here. The bit registers are handled one IRQ at a time: the offset
 * within a group gives the first IRQ, and the group itself gives the operation. Priority words go
 * through priorityWord() and setPriorityWord(), which take exception numbers rather than IRQ
 * numbers.
 */
#include "sim/cpu/nvic_registers.h"

#include "driverlib/hw/hw_nvic.h"

namespace vandrel::sim {
namespace {

// IPRn: one priority byte per IRQ, for the IRQs the NVIC has.
constexpr std::uint32_t kIprEnd = NVIC_O_PRI0 + Nvic::kIrqCount;

// ISERn and its kin: word n covers IRQs 32n..32n+31 (B3.4); four words
// cover the 112 IRQs.
constexpr unsigned kIrqWords = (Nvic::kIrqCount + NVIC_IRQS_PER_WORD - 1) / NVIC_IRQS_PER_WORD;
static_assert(kIrqWords <= NVIC_IRQ_WORDS);

bool inRange(std::uint32_t offset, std::uint32_t first, std::uint32_t end) { return offset >= first && offset < end; }

// Of each group only the first 16 bytes, four words, stand for IRQs. Offsets in the rest of a
// group fail this test, so they read as 0 and ignore writes.
bool inBitArrays(std::uint32_t offset) {
  return inRange(offset, NVIC_O_EN0, NVIC_O_ACTIVE0 + NVIC_BIT_GROUP_SIZE) &&
         (offset % NVIC_BIT_GROUP_SIZE) < 4 * kIrqWords;
}

}  // namespace

std::uint32_t priorityWord(const Nvic& nvic, unsigned first) {
  std::uint32_t word = 0;
  for (unsigned i = 0; i < 4; ++i) {
    const int p = nvic.priority(first + i);
    // The fixed priorities are negative, and the cast would turn -1 into 0xFFFFFFFF and overwrite
    // the neighbouring bytes; they read as 0 instead.
    if (p > 0) word |= static_cast<std::uint32_t>(p) << (8 * i);
  }
  return word;
}

void setPriorityWord(Nvic& nvic, unsigned first, std::uint32_t value) {
  // Whole words can be written even where they include fixed or reserved exceptions, since
  // setPriority() ignores those bytes.
  for (unsigned i = 0; i < 4; ++i) nvic.setPriority(first + i, static_cast<std::uint8_t>(value >> (8 * i)));
}

bool NvicRegisters::actsOnOnes(std::uint32_t offset) {
  return inRange(offset, NVIC_O_EN0, NVIC_O_UNPEND0 + NVIC_BIT_GROUP_SIZE) || offset == NVIC_O_STIR;
}

bool NvicRegisters::holds(std::uint32_t offset) {
  return offset == NVIC_O_ICTR || inRange(offset, NVIC_O_EN0, kIprEnd + 4) || offset == NVIC_O_STIR;
}

std::uint32_t NvicRegisters::read(std::uint32_t offset) const {
  if (inBitArrays(offset)) {
    // Each byte of offset covers 8 IRQs: 4 bytes into a group gives 16 + 32 = 48, which is IRQ 32.
    const unsigned first = Nvic::kFirstIrq + 8 * (offset % NVIC_BIT_GROUP_SIZE);
    std::uint32_t v = 0;
    for (unsigned bit = 0; bit < NVIC_IRQS_PER_WORD; ++bit) {
      const unsigned e = first + bit;
      // The last word starts at exception 112, so its bits 16 and up have no exception behind them
      // and read as 0.
      if (e >= Nvic::kExceptionCount) break;
      bool set = false;
      switch (offset & ~(NVIC_BIT_GROUP_SIZE - 1)) {
        case NVIC_O_EN0:
        case NVIC_O_DIS0: set = nvic_.enabled(e); break;
        case NVIC_O_PEND0:
        case NVIC_O_UNPEND0: set = nvic_.pending(e); break;
        case NVIC_O_ACTIVE0: set = nvic_.active(e); break;
        default: break;
      }
      if (set) v |= 1u << bit;
    }
    return v;
  }
  if (inRange(offset, NVIC_O_PRI0, kIprEnd)) return priorityWord(nvic_, Nvic::kFirstIrq + (offset - NVIC_O_PRI0));
  if (offset == NVIC_O_ICTR) return (kIrqWords - 1) & NVIC_ICTR_INTLINESNUM_M;  // 32 (n + 1) lines
  return 0;  // STIR is write-only
}

void NvicRegisters::write(std::uint32_t offset, std::uint32_t value) {
  if (inBitArrays(offset)) {
    const unsigned first = Nvic::kFirstIrq + 8 * (offset % NVIC_BIT_GROUP_SIZE);
    for (unsigned bit = 0; bit < NVIC_IRQS_PER_WORD; ++bit) {
      const unsigned e = first + bit;
      // Zeros leave their IRQs untouched, so one IRQ can be changed without reading the register
      // first.
      if (e >= Nvic::kExceptionCount || (value & (1u << bit)) == 0) continue;
      switch (offset & ~(NVIC_BIT_GROUP_SIZE - 1)) {
        case NVIC_O_EN0: nvic_.setEnabled(e, true); break;
        case NVIC_O_DIS0: nvic_.setEnabled(e, false); break;
        case NVIC_O_PEND0: nvic_.setPending(e); break;
        case NVIC_O_UNPEND0: nvic_.clearPending(e); break;
        default: break;  // IABR is read-only
      }
    }
    return;
  }
  if (inRange(offset, NVIC_O_PRI0, kIprEnd))
    return setPriorityWord(nvic_, Nvic::kFirstIrq + (offset - NVIC_O_PRI0), value);
  // An IRQ number of 112 or more is ignored.
  if (offset == NVIC_O_STIR && (value & NVIC_STIR_INTID_M) < Nvic::kIrqCount)
    nvic_.setPending(Nvic::kFirstIrq + (value & NVIC_STIR_INTID_M));
}

}  // namespace vandrel::sim
