#include "sim/cpu/system_control_space.h"

namespace vandrel::sim {
namespace {

// Register offsets from 0xE000E000.
enum Offset : std::uint32_t {
  kIctr = 0x004,
  kActlr = 0x008,
  kSysTickFirst = 0x010,
  kSysTickLast = 0x01C,
  kIser = 0x100,
  kIcer = 0x180,
  kIspr = 0x200,
  kIcpr = 0x280,
  kIabr = 0x300,
  kIpr = 0x400,
  kIprEnd = 0x400 + Nvic::kIrqCount,
  kCpuid = 0xD00,
  kIcsr = 0xD04,
  kVtor = 0xD08,
  kAircr = 0xD0C,
  kScr = 0xD10,
  kCcr = 0xD14,
  kShpr1 = 0xD18,  // exceptions 4..7; SHPR2 8..11, SHPR3 12..15
  kShprEnd = 0xD24,
  kShcsr = 0xD24,
  kCfsr = 0xD28,
  kHfsr = 0xD2C,
  kDfsr = 0xD30,
  kMmfar = 0xD34,
  kBfar = 0xD38,
  kAfsr = 0xD3C,
  kCpacr = 0xD88,
  kStir = 0xF00,
  kFpccr = 0xF34,
  kFpcar = 0xF38,
  kFpdscr = 0xF3C,
};

// Four 32-bit words of one bit per IRQ cover the 112 IRQs.
constexpr unsigned kIrqWords = (Nvic::kIrqCount + 31) / 32;

// ICSR fields.
constexpr std::uint32_t kIcsrRettobase = 1u << 11;
constexpr unsigned kIcsrVectpendingShift = 12;
constexpr std::uint32_t kIcsrIsrpending = 1u << 22;
constexpr std::uint32_t kIcsrPendstclr = 1u << 25;
constexpr std::uint32_t kIcsrPendstset = 1u << 26;
constexpr std::uint32_t kIcsrPendsvclr = 1u << 27;
constexpr std::uint32_t kIcsrPendsvset = 1u << 28;
constexpr std::uint32_t kIcsrNmipendset = 1u << 31;

// AIRCR fields.
constexpr std::uint32_t kAircrKeyWrite = 0x05FA;
constexpr std::uint32_t kAircrKeyRead = 0xFA05;
constexpr std::uint32_t kAircrSysresetreq = 1u << 2;
constexpr unsigned kAircrPrigroupShift = 8;

// SHCSR: active bits, pended bits and enables, each with its exception.
struct ShcsrBit {
  std::uint32_t bit;
  unsigned exception;
};
constexpr ShcsrBit kShcsrActive[] = {{1u << 0, Nvic::kMemManage},  {1u << 1, Nvic::kBusFault},
                                     {1u << 3, Nvic::kUsageFault}, {1u << 7, Nvic::kSvCall},
                                     {1u << 8, Nvic::kDebugMonitor}, {1u << 10, Nvic::kPendSv},
                                     {1u << 11, Nvic::kSysTick}};
constexpr ShcsrBit kShcsrPended[] = {{1u << 12, Nvic::kUsageFault}, {1u << 13, Nvic::kMemManage},
                                     {1u << 14, Nvic::kBusFault}, {1u << 15, Nvic::kSvCall}};
constexpr ShcsrBit kShcsrEnable[] = {{1u << 16, Nvic::kMemManage}, {1u << 17, Nvic::kBusFault},
                                     {1u << 18, Nvic::kUsageFault}};

constexpr std::uint32_t kCcrWritable = 0x31B;  // NONBASETHRDENA USERSETMPEND UNALIGN_TRP DIV_0_TRP BFHFNMIGN STKALIGN
constexpr std::uint32_t kCpacrImplemented = 0x00F00000;  // CP10 and CP11
constexpr std::uint32_t kFpccrReset = 0xC0000000;        // ASPEN, LSPEN
constexpr std::uint32_t kFpccrWritable = 0xC000017B;
constexpr std::uint32_t kFpdscrWritable = 0x07C00000;

bool inRange(std::uint32_t offset, std::uint32_t first, std::uint32_t end) { return offset >= first && offset < end; }

}  // namespace

SystemControlSpace::SystemControlSpace(Nvic& nvic, std::function<unsigned()> currentException)
    : nvic_(nvic), currentException_(std::move(currentException)) {
  reset();
}

void SystemControlSpace::reset() {
  actlr_ = vtor_ = scr_ = cpacr_ = fpcar_ = fpdscr_ = dfsr_ = afsr_ = 0;
  ccr_ = kCcrStkalign;
  fpccr_ = kFpccrReset;
  faults_ = {};
}

std::uint32_t SystemControlSpace::priorityWord(unsigned first) const {
  std::uint32_t word = 0;
  for (unsigned i = 0; i < 4; ++i) {
    const int p = nvic_.priority(first + i);
    if (p > 0) word |= static_cast<std::uint32_t>(p) << (8 * i);
  }
  return word;
}

void SystemControlSpace::setPriorityWord(unsigned first, std::uint32_t value) {
  for (unsigned i = 0; i < 4; ++i) nvic_.setPriority(first + i, static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint32_t SystemControlSpace::readIcsr() const {
  const unsigned active = currentException_();
  std::uint32_t v = active & 0x1FF;
  // RETTOBASE: returning from this exception would reach thread mode.
  if (active != 0 && nvic_.activeCount() <= 1) v |= kIcsrRettobase;
  v |= (nvic_.highestPending() & 0x1FF) << kIcsrVectpendingShift;
  if (nvic_.anyIrqPending()) v |= kIcsrIsrpending;
  if (nvic_.pending(Nvic::kSysTick)) v |= kIcsrPendstset;
  if (nvic_.pending(Nvic::kPendSv)) v |= kIcsrPendsvset;
  if (nvic_.pending(Nvic::kNmi)) v |= kIcsrNmipendset;
  return v;
}

void SystemControlSpace::writeIcsr(std::uint32_t value) {
  if (value & kIcsrNmipendset) nvic_.setPending(Nvic::kNmi);
  if (value & kIcsrPendsvset) nvic_.setPending(Nvic::kPendSv);
  else if (value & kIcsrPendsvclr) nvic_.clearPending(Nvic::kPendSv);
  if (value & kIcsrPendstset) nvic_.setPending(Nvic::kSysTick);
  else if (value & kIcsrPendstclr) nvic_.clearPending(Nvic::kSysTick);
}

std::uint32_t SystemControlSpace::readShcsr() const {
  std::uint32_t v = 0;
  for (const ShcsrBit& b : kShcsrActive)
    if (nvic_.active(b.exception)) v |= b.bit;
  for (const ShcsrBit& b : kShcsrPended)
    if (nvic_.pending(b.exception)) v |= b.bit;
  for (const ShcsrBit& b : kShcsrEnable)
    if (nvic_.enabled(b.exception)) v |= b.bit;
  return v;
}

void SystemControlSpace::writeShcsr(std::uint32_t value) {
  // The enables and the pended bits; the active bits are left to the core.
  for (const ShcsrBit& b : kShcsrEnable) nvic_.setEnabled(b.exception, (value & b.bit) != 0);
  for (const ShcsrBit& b : kShcsrPended) {
    if (value & b.bit) nvic_.setPending(b.exception);
    else nvic_.clearPending(b.exception);
  }
}

void SystemControlSpace::writeAircr(std::uint32_t value) {
  if ((value >> 16) != kAircrKeyWrite) return;  // writes without the key are ignored
  nvic_.setPriorityGrouping((value >> kAircrPrigroupShift) & 7);
  if ((value & kAircrSysresetreq) && resetRequest_) resetRequest_();
}

std::uint32_t SystemControlSpace::read(std::uint32_t offset) {
  offset &= ~3u;
  if (inRange(offset, kSysTickFirst, kSysTickLast + 4)) return 0;
  if (inRange(offset, kIser, kIabr + 4 * kIrqWords) && (offset & 0x7F) < 4 * kIrqWords) {
    const unsigned first = Nvic::kFirstIrq + 8 * (offset & 0x7F);
    std::uint32_t v = 0;
    for (unsigned bit = 0; bit < 32; ++bit) {
      const unsigned e = first + bit;
      if (e >= Nvic::kExceptionCount) break;
      bool set = false;
      switch (offset & ~0x7Fu) {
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
  if (inRange(offset, kIpr, kIprEnd)) return priorityWord(Nvic::kFirstIrq + (offset - kIpr));
  if (inRange(offset, kShpr1, kShprEnd)) return priorityWord(4 + (offset - kShpr1));
  switch (offset) {
    case kIctr: return kIrqWords - 1;
    case kActlr: return actlr_;
    case kCpuid: return kCpuidValue;
    case kIcsr: return readIcsr();
    case kVtor: return vtor_;
    case kAircr: return kAircrKeyRead << 16 | nvic_.priorityGrouping() << kAircrPrigroupShift;
    case kScr: return scr_;
    case kCcr: return ccr_;
    case kShcsr: return readShcsr();
    case kCfsr: return faults_.cfsr;
    case kHfsr: return faults_.hfsr;
    case kDfsr: return dfsr_;
    case kMmfar: return faults_.mmfar;
    case kBfar: return faults_.bfar;
    case kAfsr: return afsr_;
    case kCpacr: return cpacr_;
    case kFpccr: return fpccr_;
    case kFpcar: return fpcar_;
    case kFpdscr: return fpdscr_;
    default: return 0;
  }
}

void SystemControlSpace::write(std::uint32_t offset, std::uint32_t value) {
  offset &= ~3u;
  if (inRange(offset, kSysTickFirst, kSysTickLast + 4)) return;
  if (inRange(offset, kIser, kIabr) && (offset & 0x7F) < 4 * kIrqWords) {
    const unsigned first = Nvic::kFirstIrq + 8 * (offset & 0x7F);
    for (unsigned bit = 0; bit < 32; ++bit) {
      const unsigned e = first + bit;
      if (e >= Nvic::kExceptionCount || (value & (1u << bit)) == 0) continue;
      switch (offset & ~0x7Fu) {
        case kIser: nvic_.setEnabled(e, true); break;
        case kIcer: nvic_.setEnabled(e, false); break;
        case kIspr: nvic_.setPending(e); break;
        case kIcpr: nvic_.clearPending(e); break;
        default: break;
      }
    }
    return;
  }
  if (inRange(offset, kIpr, kIprEnd)) return setPriorityWord(Nvic::kFirstIrq + (offset - kIpr), value);
  if (inRange(offset, kShpr1, kShprEnd)) return setPriorityWord(4 + (offset - kShpr1), value);
  switch (offset) {
    case kActlr: actlr_ = value & 0x307; break;
    case kIcsr: writeIcsr(value); break;
    case kVtor: vtor_ = value & 0xFFFFFF80; break;
    case kAircr: writeAircr(value); break;
    case kScr: scr_ = value & 0x16; break;
    case kCcr: ccr_ = value & kCcrWritable; break;
    case kShcsr: writeShcsr(value); break;
    case kCfsr: faults_.cfsr &= ~value; break;  // write one to clear
    case kHfsr: faults_.hfsr &= ~value; break;
    case kDfsr: dfsr_ &= ~value; break;
    case kMmfar: faults_.mmfar = value; break;
    case kBfar: faults_.bfar = value; break;
    case kAfsr: afsr_ &= ~value; break;
    case kCpacr: cpacr_ = value & kCpacrImplemented; break;
    case kStir:
      if ((value & 0x1FF) < Nvic::kIrqCount) nvic_.setPending(Nvic::kFirstIrq + (value & 0x1FF));
      break;
    case kFpccr: fpccr_ = value & kFpccrWritable; break;
    case kFpcar: fpcar_ = value & ~7u; break;
    case kFpdscr: fpdscr_ = value & kFpdscrWritable; break;
    default: break;
  }
}

}  // namespace vandrel::sim
