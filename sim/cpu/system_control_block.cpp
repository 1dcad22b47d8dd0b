#include "sim/cpu/system_control_block.h"

#include "sim/cpu/nvic_registers.h"

namespace vandrel::sim {
namespace {

enum Offset : std::uint32_t {
  kActlr = 0x008,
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
  kDemcr = 0xDFC,
};

// ICSR fields.
constexpr std::uint32_t kIcsrVectactive = 0x1FF;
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
constexpr std::uint32_t kAircrPrigroup = 7;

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

constexpr std::uint32_t kActlrWritable = 0x307;  // DISFOLD DISDEFWBUF DISMCYCINT DISOOFP DISFPCA
constexpr std::uint32_t kScrWritable = 0x16;     // SLEEPONEXIT SLEEPDEEP SEVONPEND
constexpr std::uint32_t kCcrWritable = 0x31B;    // NONBASETHRDENA USERSETMPEND UNALIGN_TRP DIV_0_TRP BFHFNMIGN STKALIGN
constexpr std::uint32_t kCcrTraps = 0x18;        // UNALIGN_TRP DIV_0_TRP
constexpr std::uint32_t kVtorTbloff = 0xFFFFFF80;
// CPACR: two bits per coprocessor n at 2n+1:2n; only CP10 and CP11 (the
// FPU) exist. 0b01 grants privileged code, 0b11 all code.
constexpr std::uint32_t kCpacrImplemented = 0x00F00000;
constexpr unsigned kCpacrCp10Shift = 20;
constexpr std::uint32_t kCpacrPrivileged = 0b01, kCpacrFull = 0b11;
constexpr std::uint32_t kDemcrWritable = 0x010F07F1;  // TRCENA, MON_*, VC_*

bool inRange(std::uint32_t offset, std::uint32_t first, std::uint32_t end) { return offset >= first && offset < end; }

}  // namespace

SystemControlBlock::SystemControlBlock(Nvic& nvic, std::function<unsigned()> currentException)
    : nvic_(nvic), currentException_(std::move(currentException)) {}

bool SystemControlBlock::holds(std::uint32_t offset) {
  return offset == kActlr || inRange(offset, kCpuid, kAfsr + 4) || offset == kCpacr || offset == kDemcr;
}

void SystemControlBlock::reset() {
  actlr_ = vtor_ = scr_ = cpacr_ = demcr_ = afsr_ = 0;
  ccr_ = kCcrStkalign;
  faults_ = {};
}

bool SystemControlBlock::fpuAccess(bool privileged) const {
  const std::uint32_t cp10 = (cpacr_ >> kCpacrCp10Shift) & 3;
  return cp10 == kCpacrFull || (privileged && cp10 == kCpacrPrivileged);
}

std::uint32_t SystemControlBlock::readIcsr() const {
  const unsigned active = currentException_();
  std::uint32_t v = active & kIcsrVectactive;
  // RETTOBASE: no exception is active other than the current one, if any
  // (so 1 in thread mode with nothing active).
  if (nvic_.activeCount() <= (active != 0 ? 1u : 0u)) v |= kIcsrRettobase;
  v |= (nvic_.highestPending() & kIcsrVectactive) << kIcsrVectpendingShift;
  if (nvic_.anyIrqPending()) v |= kIcsrIsrpending;
  if (nvic_.pending(Nvic::kSysTick)) v |= kIcsrPendstset;
  if (nvic_.pending(Nvic::kPendSv)) v |= kIcsrPendsvset;
  if (nvic_.pending(Nvic::kNmi)) v |= kIcsrNmipendset;
  return v;
}

void SystemControlBlock::writeIcsr(std::uint32_t value) {
  if (value & kIcsrNmipendset) nvic_.setPending(Nvic::kNmi);
  if (value & kIcsrPendsvset) nvic_.setPending(Nvic::kPendSv);
  else if (value & kIcsrPendsvclr) nvic_.clearPending(Nvic::kPendSv);
  if (value & kIcsrPendstset) nvic_.setPending(Nvic::kSysTick);
  else if (value & kIcsrPendstclr) nvic_.clearPending(Nvic::kSysTick);
}

std::uint32_t SystemControlBlock::readShcsr() const {
  std::uint32_t v = 0;
  for (const ShcsrBit& b : kShcsrActive)
    if (nvic_.active(b.exception)) v |= b.bit;
  for (const ShcsrBit& b : kShcsrPended)
    if (nvic_.pending(b.exception)) v |= b.bit;
  for (const ShcsrBit& b : kShcsrEnable)
    if (nvic_.enabled(b.exception)) v |= b.bit;
  return v;
}

void SystemControlBlock::writeShcsr(std::uint32_t value) {
  // The enables and the pended bits; the active bits are left to the core.
  for (const ShcsrBit& b : kShcsrEnable) nvic_.setEnabled(b.exception, (value & b.bit) != 0);
  for (const ShcsrBit& b : kShcsrPended) {
    if (value & b.bit) nvic_.setPending(b.exception);
    else nvic_.clearPending(b.exception);
  }
}

void SystemControlBlock::writeAircr(std::uint32_t value) {
  if ((value >> 16) != kAircrKeyWrite) return;  // writes without the key are ignored
  nvic_.setPriorityGrouping((value >> kAircrPrigroupShift) & kAircrPrigroup);
  if ((value & kAircrSysresetreq) && resetRequest_) resetRequest_();
}

std::uint32_t SystemControlBlock::read(std::uint32_t offset) const {
  if (inRange(offset, kShpr1, kShprEnd)) return priorityWord(nvic_, Nvic::kMemManage + (offset - kShpr1));
  switch (offset) {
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
    case kDfsr: return faults_.dfsr;
    case kMmfar: return faults_.mmfar;
    case kBfar: return faults_.bfar;
    case kAfsr: return afsr_;
    case kCpacr: return cpacr_;
    case kDemcr: return demcr_;
    default: return 0;
  }
}

void SystemControlBlock::write(std::uint32_t offset, std::uint32_t value) {
  if (inRange(offset, kShpr1, kShprEnd)) return setPriorityWord(nvic_, Nvic::kMemManage + (offset - kShpr1), value);
  const std::uint32_t trapsBefore = (ccr_ & kCcrTraps) | cpacr_;
  switch (offset) {
    case kActlr: actlr_ = value & kActlrWritable; break;
    case kIcsr: writeIcsr(value); break;
    case kVtor: vtor_ = value & kVtorTbloff; break;
    case kAircr: writeAircr(value); break;
    case kScr: scr_ = value & kScrWritable; break;
    case kCcr: ccr_ = value & kCcrWritable; break;
    case kShcsr: writeShcsr(value); break;
    case kCfsr: faults_.cfsr &= ~value; break;  // write one to clear
    case kHfsr: faults_.hfsr &= ~value; break;
    case kDfsr: faults_.dfsr &= ~value; break;
    case kMmfar: faults_.mmfar = value; break;
    case kBfar: faults_.bfar = value; break;
    case kAfsr: afsr_ &= ~value; break;
    case kCpacr: cpacr_ = value & kCpacrImplemented; break;
    case kDemcr: demcr_ = value & kDemcrWritable; break;
    default: break;
  }
  if (((ccr_ & kCcrTraps) | cpacr_) != trapsBefore && trapsChanged_) trapsChanged_();
}

}  // namespace vandrel::sim
