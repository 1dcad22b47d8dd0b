/*
 * Models the system control block's registers. Those whose state belongs to the Nvic (pending,
 * active and enabled exceptions, priorities and their grouping) are built from it at each read and
 * passed on to it at each write; the rest are fields here. read() and write() take the priority
 * words as a range first, then switch on the offset. A write that changes CCR's traps, CPACR or
 * TRCENA, or that requests a reset, also calls a listener if one is set.
 */
#include "sim/cpu/system_control_block.h"

#include "driverlib/hw/hw_nvic.h"
#include "sim/cpu/nvic_registers.h"
#include "sim/core/field.h"

namespace vandrel::sim {
namespace {

// SHCSR: active bits, pended bits and enables, each with its exception.
struct ShcsrBit {
  // A mask, not a bit number: it is tested with & and merged with |.
  std::uint32_t bit;
  unsigned exception;
};
constexpr ShcsrBit kShcsrActive[] = {
    {NVIC_SHCSR_MEMFAULTACT, Nvic::kMemManage},   {NVIC_SHCSR_BUSFAULTACT, Nvic::kBusFault},
    {NVIC_SHCSR_USGFAULTACT, Nvic::kUsageFault},  {NVIC_SHCSR_SVCALLACT, Nvic::kSvCall},
    {NVIC_SHCSR_MONITORACT, Nvic::kDebugMonitor}, {NVIC_SHCSR_PENDSVACT, Nvic::kPendSv},
    {NVIC_SHCSR_SYSTICKACT, Nvic::kSysTick}};
constexpr ShcsrBit kShcsrPended[] = {
    {NVIC_SHCSR_USGFAULTPENDED, Nvic::kUsageFault}, {NVIC_SHCSR_MEMFAULTPENDED, Nvic::kMemManage},
    {NVIC_SHCSR_BUSFAULTPENDED, Nvic::kBusFault},   {NVIC_SHCSR_SVCALLPENDED, Nvic::kSvCall}};
constexpr ShcsrBit kShcsrEnable[] = {{NVIC_SHCSR_MEMFAULTENA, Nvic::kMemManage},
                                     {NVIC_SHCSR_BUSFAULTENA, Nvic::kBusFault},
                                     {NVIC_SHCSR_USGFAULTENA, Nvic::kUsageFault}};

constexpr Field kIcsrVectActive = Field::of(NVIC_ICSR_VECTACTIVE_M);
constexpr Field kIcsrVectPending = Field::of(NVIC_ICSR_VECTPENDING_M);
constexpr Field kAircrPriGroup = Field::of(NVIC_AIRCR_PRIGROUP_M);
constexpr Field kCpacrCp10 = Field::of(NVIC_CPACR_CP10_M);

// The bits of each register that the core implements.
constexpr std::uint32_t kActlrBits =
    NVIC_ACTLR_DISMCYCINT | NVIC_ACTLR_DISDEFWBUF | NVIC_ACTLR_DISFOLD | NVIC_ACTLR_DISFPCA | NVIC_ACTLR_DISOOFP;
constexpr std::uint32_t kScrBits = NVIC_SCR_SLEEPONEXIT | NVIC_SCR_SLEEPDEEP | NVIC_SCR_SEVONPEND;
constexpr std::uint32_t kCcrBits = NVIC_CCR_NONBASETHRDENA | NVIC_CCR_USERSETMPEND | NVIC_CCR_UNALIGN_TRP |
                                   NVIC_CCR_DIV0_TRP | NVIC_CCR_BFHFNMIGN | NVIC_CCR_STKALIGN;
// The part of CCR that write() compares to decide whether to call trapsChanged_; the other CCR
// bits change without a call.
constexpr std::uint32_t kCcrTraps = NVIC_CCR_UNALIGN_TRP | NVIC_CCR_DIV0_TRP;
// CPACR: only CP10 and CP11 (the FPU) exist. Software must set the two
// fields alike (ARMv7-M B3.2.20); the core goes by CP10's.
constexpr std::uint32_t kCpacrBits = NVIC_CPACR_CP10_M | NVIC_CPACR_CP11_M;
constexpr std::uint32_t kDemcrBits = NVIC_DEMCR_TRCENA | NVIC_DEMCR_MON_REQ | NVIC_DEMCR_MON_STEP |
                                     NVIC_DEMCR_MON_PEND | NVIC_DEMCR_MON_EN | NVIC_DEMCR_VC_M;

// The end is excluded, so callers pass the last register's offset plus 4.
bool inRange(std::uint32_t offset, std::uint32_t first, std::uint32_t end) { return offset >= first && offset < end; }

}  // namespace

// The Nvic is kept by reference and must outlive this object. currentException must not be empty,
// since readIcsr() calls it without a test.
SystemControlBlock::SystemControlBlock(Nvic& nvic, std::function<unsigned()> currentException)
    : nvic_(nvic), currentException_(std::move(currentException)) {}

bool SystemControlBlock::holds(std::uint32_t offset) {
  return offset == NVIC_O_ACTLR || inRange(offset, NVIC_O_CPUID, NVIC_O_AFSR + 4) || offset == NVIC_O_CPACR ||
         offset == NVIC_O_DEMCR;
}

// A narrow store must not merge with the value read from these. If CFSR holds 0x0201 and a byte
// store writes 0x01, a merged word of 0x0201 would clear bit 9 as well as bit 0.
bool SystemControlBlock::actsOnOnes(std::uint32_t offset) {
  return offset == NVIC_O_ICSR || offset == NVIC_O_CFSR || offset == NVIC_O_HFSR || offset == NVIC_O_DFSR ||
         offset == NVIC_O_AFSR;
}

// Leaves the Nvic's state alone and calls no listener, even if the trap settings or TRCENA change
// here.
void SystemControlBlock::reset() {
  actlr_ = vtor_ = scr_ = cpacr_ = demcr_ = afsr_ = 0;
  ccr_ = NVIC_CCR_STKALIGN;
  faults_ = {};
}

// Full access admits both privileges and privileged access only privileged code; other values of
// the field deny both.
bool SystemControlBlock::fpuAccess(bool privileged) const {
  const std::uint32_t cp10 = kCpacrCp10.get(cpacr_);
  return cp10 == NVIC_CPACR_ACCESS_FULL || (privileged && cp10 == NVIC_CPACR_ACCESS_PRIV);
}

// The current exception is fetched once, so VECTACTIVE and RETTOBASE agree. With SysTick (15)
// active alone the count is 1 and the limit 1, so RETTOBASE is set; with a second exception
// active, 2 exceeds 1 and it stays clear.
std::uint32_t SystemControlBlock::readIcsr() const {
  const unsigned active = currentException_();
  std::uint32_t v = kIcsrVectActive.put(active);
  // RETTOBASE: no exception is active other than the current one, if any
  // (so 1 in thread mode with nothing active).
  if (nvic_.activeCount() <= (active != 0 ? 1u : 0u)) v |= NVIC_ICSR_RETTOBASE;
  v |= kIcsrVectPending.put(nvic_.highestPending());
  if (nvic_.anyIrqPending()) v |= NVIC_ICSR_ISRPENDING;
  if (nvic_.pending(Nvic::kSysTick)) v |= NVIC_ICSR_PENDSTSET;
  if (nvic_.pending(Nvic::kPendSv)) v |= NVIC_ICSR_PENDSVSET;
  if (nvic_.pending(Nvic::kNmi)) v |= NVIC_ICSR_NMIPENDSET;
  return v;
}

// Zeros change nothing. If the set and the clear bit of one exception are both written, set wins.
// NMI can only be set pending here, not cleared.
void SystemControlBlock::writeIcsr(std::uint32_t value) {
  if (value & NVIC_ICSR_NMIPENDSET) nvic_.setPending(Nvic::kNmi);
  if (value & NVIC_ICSR_PENDSVSET) nvic_.setPending(Nvic::kPendSv);
  else if (value & NVIC_ICSR_PENDSVCLR) nvic_.clearPending(Nvic::kPendSv);
  if (value & NVIC_ICSR_PENDSTSET) nvic_.setPending(Nvic::kSysTick);
  else if (value & NVIC_ICSR_PENDSTCLR) nvic_.clearPending(Nvic::kSysTick);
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

// The word replaces the whole state: a zero deactivates, disables or unpends its exception.
// Software that wants to change one bit has to write back the others as it read them.
void SystemControlBlock::writeShcsr(std::uint32_t value) {
  // Every bit is writable (B3.2.13): a handler that clears its own active
  // bit makes its return an INVPC fault.
  for (const ShcsrBit& b : kShcsrActive) {
    // Both calls are made only on a change, so writing back a bit that is already set does not
    // activate its exception a second time.
    if ((value & b.bit) != 0 && !nvic_.active(b.exception)) nvic_.activate(b.exception);
    if ((value & b.bit) == 0 && nvic_.active(b.exception)) nvic_.deactivate(b.exception);
  }
  for (const ShcsrBit& b : kShcsrEnable) nvic_.setEnabled(b.exception, (value & b.bit) != 0);
  for (const ShcsrBit& b : kShcsrPended) {
    if (value & b.bit) nvic_.setPending(b.exception);
    else nvic_.clearPending(b.exception);
  }
}

// A read gives VECTKEYSTAT in the key's place, so a value read and written back unchanged is
// ignored; the key has to be put in first.
void SystemControlBlock::writeAircr(std::uint32_t value) {
  if ((value & NVIC_AIRCR_VECTKEY_M) != NVIC_AIRCR_VECTKEY) return;  // writes without the key are ignored
  nvic_.setPriorityGrouping(kAircrPriGroup.get(value));
  // The request is passed on and not stored, so SYSRESETREQ reads as 0. The new grouping is
  // already in force when the listener runs.
  if ((value & NVIC_AIRCR_SYSRESETREQ) && resetRequest_) resetRequest_();
}

std::uint32_t SystemControlBlock::read(std::uint32_t offset) const {
  // SHPRn: byte i is the priority of exception 4 + i (SHPR1 from MemManage).
  if (inRange(offset, NVIC_O_SHPR1, NVIC_O_SHPR3 + 4))
    return priorityWord(nvic_, Nvic::kMemManage + (offset - NVIC_O_SHPR1));
  switch (offset) {
    case NVIC_O_ACTLR: return actlr_;
    case NVIC_O_CPUID: return kCpuidValue;
    case NVIC_O_ICSR: return readIcsr();
    case NVIC_O_VTOR: return vtor_;
    case NVIC_O_AIRCR: return NVIC_AIRCR_VECTKEYSTAT | kAircrPriGroup.put(nvic_.priorityGrouping());
    case NVIC_O_SCR: return scr_;
    case NVIC_O_CCR: return ccr_;
    case NVIC_O_SHCSR: return readShcsr();
    case NVIC_O_CFSR: return faults_.cfsr;
    case NVIC_O_HFSR: return faults_.hfsr;
    case NVIC_O_DFSR: return faults_.dfsr;
    case NVIC_O_MMFAR: return faults_.mmfar;
    case NVIC_O_BFAR: return faults_.bfar;
    case NVIC_O_AFSR: return afsr_;
    case NVIC_O_CPACR: return cpacr_;
    case NVIC_O_DEMCR: return demcr_;
    default: return 0;
  }
}

void SystemControlBlock::write(std::uint32_t offset, std::uint32_t value) {
  // SHPR3 lies 8 bytes past SHPR1, so its word starts at exception 12, with PendSV (14) in byte 2
  // and SysTick (15) in byte 3.
  if (inRange(offset, NVIC_O_SHPR1, NVIC_O_SHPR3 + 4))
    return setPriorityWord(nvic_, Nvic::kMemManage + (offset - NVIC_O_SHPR1), value);
  // CCR's trap bits and CPACR's two fields do not overlap, so one word holds both and a change in
  // either shows in the comparison at the end.
  const std::uint32_t trapsBefore = (ccr_ & kCcrTraps) | cpacr_;
  switch (offset) {
    case NVIC_O_ACTLR: actlr_ = value & kActlrBits; break;
    case NVIC_O_ICSR: writeIcsr(value); break;
    // Bits outside TBLOFF are dropped, so a misaligned table address is rounded down, not refused.
    case NVIC_O_VTOR: vtor_ = value & NVIC_VTOR_TBLOFF_M; break;
    case NVIC_O_AIRCR: writeAircr(value); break;
    case NVIC_O_SCR: scr_ = value & kScrBits; break;
    case NVIC_O_CCR: ccr_ = value & kCcrBits; break;
    case NVIC_O_SHCSR: writeShcsr(value); break;
    // With 0x82 held, writing 0x80 leaves 0x02; writing 0 clears nothing.
    case NVIC_O_CFSR: faults_.cfsr &= ~value; break;  // write one to clear
    case NVIC_O_HFSR: faults_.hfsr &= ~value; break;
    case NVIC_O_DFSR: faults_.dfsr &= ~value; break;
    case NVIC_O_MMFAR: faults_.mmfar = value; break;
    case NVIC_O_BFAR: faults_.bfar = value; break;
    case NVIC_O_AFSR: afsr_ &= ~value; break;
    case NVIC_O_CPACR: cpacr_ = value & kCpacrBits; break;
    case NVIC_O_DEMCR:
      // The XOR picks out a change of TRCENA alone. The field is stored after the call, so
      // traceEnabled() still gives the old setting inside the listener.
      if (((demcr_ ^ value) & NVIC_DEMCR_TRCENA) != 0 && traceChange_) traceChange_();
      demcr_ = value & kDemcrBits;
      break;
    default: break;
  }
  // Runs after the store, so the listener sees the new settings, unlike the one for TRCENA.
  // Rewriting the same value makes no call.
  if (((ccr_ & kCcrTraps) | cpacr_) != trapsBefore && trapsChanged_) trapsChanged_();
}

// What ICSR, SHCSR, AIRCR and the priority words show of the Nvic is not included, so a snapshot
// needs the Nvic's state as well.
void SystemControlBlock::state(StateIo& io) {
  StateIo::Group g(io, "SCB");
  io.field("actlr", actlr_);
  io.field("vtor", vtor_);
  io.field("scr", scr_);
  io.field("ccr", ccr_);
  io.field("cpacr", cpacr_);
  io.field("demcr", demcr_);
  io.field("afsr", afsr_);
  io.field("cfsr", faults_.cfsr);
  io.field("hfsr", faults_.hfsr);
  io.field("bfar", faults_.bfar);
  io.field("mmfar", faults_.mmfar);
  io.field("dfsr", faults_.dfsr);
}

}  // namespace vandrel::sim
