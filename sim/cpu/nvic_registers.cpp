#include "sim/cpu/nvic_registers.h"

namespace vandrel::sim {
namespace {

enum Offset : std::uint32_t {
  kIctr = 0x004,
  kIser = 0x100,
  kIcer = 0x180,
  kIspr = 0x200,
  kIcpr = 0x280,
  kIabr = 0x300,
  kIpr = 0x400,
  kIprEnd = 0x400 + Nvic::kIrqCount,
  kStir = 0xF00,
};

// ISERn and its kin: word n covers IRQs 32n..32n+31 (B3.4); four words
// cover the 112 IRQs.
constexpr unsigned kIrqWords = (Nvic::kIrqCount + 31) / 32;
constexpr std::uint32_t kBitArrayStride = 0x80;
constexpr std::uint32_t kStirIntid = 0x1FF;

bool inRange(std::uint32_t offset, std::uint32_t first, std::uint32_t end) { return offset >= first && offset < end; }

bool inBitArrays(std::uint32_t offset) {
  return inRange(offset, kIser, kIabr + kBitArrayStride) && (offset % kBitArrayStride) < 4 * kIrqWords;
}

}  // namespace

std::uint32_t priorityWord(const Nvic& nvic, unsigned first) {
  std::uint32_t word = 0;
  for (unsigned i = 0; i < 4; ++i) {
    const int p = nvic.priority(first + i);
    if (p > 0) word |= static_cast<std::uint32_t>(p) << (8 * i);
  }
  return word;
}

void setPriorityWord(Nvic& nvic, unsigned first, std::uint32_t value) {
  for (unsigned i = 0; i < 4; ++i) nvic.setPriority(first + i, static_cast<std::uint8_t>(value >> (8 * i)));
}

bool NvicRegisters::holds(std::uint32_t offset) {
  return offset == kIctr || inRange(offset, kIser, kIprEnd + 4) || offset == kStir;
}

std::uint32_t NvicRegisters::read(std::uint32_t offset) const {
  if (inBitArrays(offset)) {
    const unsigned first = Nvic::kFirstIrq + 8 * (offset % kBitArrayStride);
    std::uint32_t v = 0;
    for (unsigned bit = 0; bit < 32; ++bit) {
      const unsigned e = first + bit;
      if (e >= Nvic::kExceptionCount) break;
      bool set = false;
      switch (offset & ~(kBitArrayStride - 1)) {
        case kIser:
        case kIcer: set = nvic_.enabled(e); break;
        case kIspr:
        case kIcpr: set = nvic_.pending(e); break;
        case kIabr: set = nvic_.active(e); break;
        default: break;
      }
      if (set) v |= 1u << bit;
    }
    return v;
  }
  if (inRange(offset, kIpr, kIprEnd)) return priorityWord(nvic_, Nvic::kFirstIrq + (offset - kIpr));
  if (offset == kIctr) return kIrqWords - 1;  // INTLINESNUM: 32 (n + 1) lines
  return 0;  // STIR is write-only
}

void NvicRegisters::write(std::uint32_t offset, std::uint32_t value) {
  if (inBitArrays(offset)) {
    const unsigned first = Nvic::kFirstIrq + 8 * (offset % kBitArrayStride);
    for (unsigned bit = 0; bit < 32; ++bit) {
      const unsigned e = first + bit;
      if (e >= Nvic::kExceptionCount || (value & (1u << bit)) == 0) continue;
      switch (offset & ~(kBitArrayStride - 1)) {
        case kIser: nvic_.setEnabled(e, true); break;
        case kIcer: nvic_.setEnabled(e, false); break;
        case kIspr: nvic_.setPending(e); break;
        case kIcpr: nvic_.clearPending(e); break;
        default: break;  // IABR is read-only
      }
    }
    return;
  }
  if (inRange(offset, kIpr, kIprEnd)) return setPriorityWord(nvic_, Nvic::kFirstIrq + (offset - kIpr), value);
  if (offset == kStir && (value & kStirIntid) < Nvic::kIrqCount)
    nvic_.setPending(Nvic::kFirstIrq + (value & kStirIntid));
}

}  // namespace vandrel::sim
