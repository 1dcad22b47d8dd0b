#include "sim/cpu/exception_engine.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <span>

#include "sim/cpu/memory.h"
#include "sim/cpu/special_registers.h"

namespace vandrel::sim {
namespace {

// EXC_RETURN: bit 2 process stack, bit 3 thread mode, bit 4 basic frame;
// bits 31:5 all ones (B1.5.8).
constexpr std::uint32_t kExcReturnOnes = 0xFFFFFFE0;
constexpr std::uint32_t kExcReturnBase = 0xFFFFFFE1;
constexpr std::uint32_t kExcReturnProcessStack = 1u << 2;
constexpr std::uint32_t kExcReturnThread = 1u << 3;
constexpr std::uint32_t kExcReturnBasicFrame = 1u << 4;
constexpr std::uint32_t kExcReturnModeBits = 0xF;
constexpr std::uint32_t kExcReturnToHandler = 0x1, kExcReturnToThreadMain = 0x9, kExcReturnToThreadProcess = 0xD;

constexpr std::uint32_t kBasicFrameBytes = 8 * 4;
constexpr std::uint32_t kExtendedFrameBytes = 26 * 4;  // + s0-s15, FPSCR, reserved
constexpr std::uint32_t kFpStateOffset = kBasicFrameBytes;  // FPCAR points here

constexpr std::array<int, 8> kFrameRegs{UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3,
                                        UC_ARM_REG_R12, UC_ARM_REG_LR, UC_ARM_REG_PC, UC_ARM_REG_XPSR};
constexpr std::array<int, 17> kFpRegs{
    UC_ARM_REG_S0,  UC_ARM_REG_S1,  UC_ARM_REG_S2,  UC_ARM_REG_S3,  UC_ARM_REG_S4,  UC_ARM_REG_S5,
    UC_ARM_REG_S6,  UC_ARM_REG_S7,  UC_ARM_REG_S8,  UC_ARM_REG_S9,  UC_ARM_REG_S10, UC_ARM_REG_S11,
    UC_ARM_REG_S12, UC_ARM_REG_S13, UC_ARM_REG_S14, UC_ARM_REG_S15, UC_ARM_REG_FPSCR};

struct FaultInfo {
  unsigned handler;  // the configurable fault it is first raised as
  std::uint32_t cfsr;
  const char* name;
};

FaultInfo infoOf(Fault kind) {
  switch (kind) {
    case Fault::PreciseDataBus:
      return {Nvic::kBusFault, NVIC_CFSR_PRECISERR | NVIC_CFSR_BFARVALID, "precise bus fault"};
    case Fault::InstructionBus: return {Nvic::kBusFault, NVIC_CFSR_IBUSERR, "bus fault on instruction fetch"};
    case Fault::ExecuteNever:
      return {Nvic::kMemManage, NVIC_CFSR_IACCVIOL, "instruction fetch from a never-execute region"};
    case Fault::Undefined: return {Nvic::kUsageFault, NVIC_CFSR_UNDEFINSTR, "undefined instruction"};
    case Fault::InvalidState: return {Nvic::kUsageFault, NVIC_CFSR_INVSTATE, "invalid state (Thumb bit clear)"};
    case Fault::NoCoprocessor: return {Nvic::kUsageFault, NVIC_CFSR_NOCP, "coprocessor absent or disabled"};
    case Fault::Unaligned: return {Nvic::kUsageFault, NVIC_CFSR_UNALIGNED, "unaligned access"};
    case Fault::DivideByZero: return {Nvic::kUsageFault, NVIC_CFSR_DIVBYZERO, "division by zero"};
    case Fault::MpuData:
      return {Nvic::kMemManage, NVIC_CFSR_DACCVIOL | NVIC_CFSR_MMARVALID, "data access the MPU refuses"};
    case Fault::MpuFetch: return {Nvic::kMemManage, NVIC_CFSR_IACCVIOL, "instruction fetch the MPU refuses"};
  }
  return {Nvic::kHardFault, 0, "fault"};
}

// A frame's bytes on the host's stack: entry and return allocate nothing.
using FrameBytes = std::array<std::uint8_t, kExtendedFrameBytes>;

void putWord(std::span<std::uint8_t> bytes, std::size_t index, std::uint32_t value) {
  for (unsigned i = 0; i < 4; ++i) bytes[4 * index + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t getWord(std::span<const std::uint8_t> bytes, std::size_t index) {
  const std::uint8_t* b = &bytes[4 * index];
  return b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

// The hard fault's HFSR bit that an escalation sets, by name.
const char* hfsrName(std::uint32_t bits) {
  if ((bits & NVIC_HFSR_VECTTBL) != 0) return "VECTTBL";
  if ((bits & NVIC_HFSR_DEBUGEVT) != 0) return "DEBUGEVT";
  return "FORCED";
}

}  // namespace

ExceptionEngine::ExceptionEngine(Emulator& emu, Nvic& nvic, SystemControlSpace& scs)
    : emu_(emu), nvic_(nvic), scs_(scs) {}

ExceptionOutcome ExceptionEngine::lockup(std::string message) {
  tell({.kind = ExceptionEvent::Kind::Lockup,
        .exception = currentException(),
        .priority = executionPriority(),
        .sp = emu_.reg(UC_ARM_REG_SP),
        .message = message});
  return {ExceptionOutcome::Kind::Lockup, 0, 0, std::move(message), std::nullopt};
}

void ExceptionEngine::reset() {
  active_.clear();
}

bool ExceptionEngine::unprivileged() const {
  return active_.empty() && (emu_.reg(UC_ARM_REG_CONTROL) & kControlNpriv) != 0;
}

int ExceptionEngine::executionPriority() const {
  static constexpr std::array<int, 3> kMasks{UC_ARM_REG_PRIMASK, UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK};
  std::array<std::uint32_t, 3> m{};
  emu_.readRegs(kMasks, m);
  return nvic_.executionPriority((m[0] & 1) != 0, static_cast<std::uint8_t>(m[1]), (m[2] & 1) != 0);
}

std::optional<std::uint32_t> ExceptionEngine::vector(unsigned exception) const {
  const std::uint32_t address = scs_.vtor() + 4 * exception;
  if (Memory::regionHolding(address, 4) == nullptr) return std::nullopt;
  std::array<std::uint8_t, 4> b{};
  if (!emu_.tryRead(address, b)) return std::nullopt;
  return b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

ExceptionOutcome ExceptionEngine::takePending(std::uint32_t returnAddress) {
  const unsigned next = nvic_.highestPending();
  if (next == 0 || !nvic_.preempts(next, executionPriority())) return {};
  return exceptionEntry(next, returnAddress, std::nullopt);
}

bool ExceptionEngine::wouldTakePending() const {
  const unsigned next = nvic_.highestPending();
  return next != 0 && nvic_.preempts(next, executionPriority());
}

// B1.5.7 PreserveFPState: the registers are still the interrupted
// context's, since no FP instruction has run since the entry.
//
// The stores are checked by the MPU with the privilege the entry recorded
// (FPCCR.USER): a refusal sets MLSPERR and pends MemManage if the entry
// found it ready (FPCCR.MMRDY), else the hard fault (FORCED), as a fault
// derived from stacking is taken; nothing is written, LSPACT clears and
// the FP instruction goes on.
void ExceptionEngine::preserveFpState() {
  FpuControl& fpu = scs_.fpu();
  if (scs_.mpu().enabled() &&
      !scs_.mpu().permits(fpu.fpcar(), 4 * kFpRegs.size(), MemoryAccess::Write, !fpu.lazyUser(), false)) {
    scs_.faults().cfsr |= NVIC_CFSR_MLSPERR;
    if (fpu.lazyMemManageReady()) {
      nvic_.setPending(Nvic::kMemManage);
    } else {
      scs_.faults().hfsr |= NVIC_HFSR_FORCED;
      nvic_.setPending(Nvic::kHardFault);
    }
    fpu.endLazyState();
    return;
  }
  FpRegisters fp{};
  emu_.readRegs(kFpRegs, fp);
  std::array<std::uint8_t, 4 * kFpRegs.size()> bytes{};
  for (std::size_t i = 0; i < fp.size(); ++i) putWord(bytes, i, fp[i]);
  emu_.tryWrite(fpu.fpcar(), bytes);
  fpu.endLazyState();
}

// B1.5.7 ExecuteFPCheck, at an FP instruction about to run: the lazily
// reserved state is written, and a new FP context takes FPSCR's AHP, DN, FZ
// and RMode from FPDSCR. The emulator would start a new context of its own
// (FPSCR 0) unless CONTROL holds both FPCA and its mark, and decides that
// when it translates: with them set, the instruction runs afresh.
bool ExceptionEngine::executeFpCheck(std::uint32_t pc) {
  FpuControl& fpu = scs_.fpu();
  if (fpu.lazyStatePending()) preserveFpState();
  const std::uint32_t control = emu_.reg(UC_ARM_REG_CONTROL);
  if ((control & kControlFpContext) == kControlFpContext) return false;
  if (fpu.automaticSave() && (control & kControlFpca) == 0) {
    const std::uint32_t fpscr = emu_.reg(UC_ARM_REG_FPSCR);
    emu_.setReg(UC_ARM_REG_FPSCR, (fpscr & ~FpuControl::kDefaultBits) | fpu.defaultFpscr());
  }
  // With ASPEN clear there is no new context: FPSCR stays, and FPCA (which
  // MRS then hides) only keeps the emulator from starting one.
  emu_.setPrivilegedReg(UC_ARM_REG_CONTROL, control | kControlFpContext);
  emu_.setReg(UC_ARM_REG_PC, pc | 1);
  return true;
}

// B1.5.6 "Exception entry behavior": PushStack, then ExceptionTaken.
ExceptionOutcome ExceptionEngine::exceptionEntry(unsigned exception, std::uint32_t returnAddress,
                                                 std::optional<std::uint32_t> faultPc) {
  const StackedFrame stacked = pushStack(exception, returnAddress);
  ExceptionEntry entry{exception, 0, stacked.address, stacked.frame, faultPc};
  if (!stacked.written) {
    // A fault while stacking, the MPU's (MSTKERR, nothing written) or the
    // bus's (STKERR): the exception stays pending, and the derived fault is
    // taken on the frame as far as it got. It competes with what the entry
    // interrupts (nothing is active or masked anew yet).
    scs_.faults().cfsr |= stacked.refused ? NVIC_CFSR_MSTKERR : NVIC_CFSR_STKERR;
    const auto target =
        escalation(stacked.refused ? Nvic::kMemManage : Nvic::kBusFault, executionPriority(), NVIC_HFSR_FORCED);
    if (!target)
      return lockup(fmt::format("lockup: cannot stack the frame for {} at 0x{:08x} (SP 0x{:08x}) in {}",
                                exceptionName(exception), stacked.address, stacked.address, exceptionName(currentException())));
    entry.faultPc.reset();
    return onMainStack(takeOnFrame(*target, stacked.excReturn, entry, kEntryCycles,
                                   {.note = stacked.refused ? "MSTKERR" : "STKERR"}),
                       stacked);
  }
  return onMainStack(takeOnFrame(exception, stacked.excReturn, entry, kEntryCycles, {}), stacked);
}

// MSP after an entry whose frame went on the main stack (a fault taken at
// the handler's first instruction has told its own, lower, frame already).
ExceptionOutcome ExceptionEngine::onMainStack(ExceptionOutcome out, const StackedFrame& stacked) {
  if (out.kind == ExceptionOutcome::Kind::Taken && !out.mainStack && (stacked.excReturn & kExcReturnProcessStack) == 0)
    out.mainStack = stacked.address;
  return out;
}

// ExceptionTaken with the frame in place: the vector is read now. One that
// cannot be read is a hard fault (HFSR.VECTTBL) on the same frame, or a
// lockup if it was the hard fault's own; a vector without the Thumb bit
// sets EPSR.T from its bit 0, so the handler's first instruction is an
// INVSTATE fault, stacked with T clear.
ExceptionOutcome ExceptionEngine::takeOnFrame(unsigned exception, std::uint32_t excReturn, ExceptionEntry entry,
                                              unsigned cycles, Via via) {
  const auto handler = vector(exception);
  if (!handler) {
    const std::string what = fmt::format("cannot read the vector of {} at 0x{:08x}", exceptionName(exception),
                                         scs_.vtor() + 4 * exception);
    // The hard fault's own vector: nothing is left to take it.
    const auto target = exception == Nvic::kHardFault
                            ? std::nullopt
                            : escalation(exception, executionPriority(), NVIC_HFSR_VECTTBL, false);
    if (!target) return lockup(fmt::format("lockup: {}", what));
    return takeOnFrame(*target, excReturn, entry, cycles, via);
  }
  entry.exception = exception;
  entry.handler = *handler & ~1u;
  ExceptionOutcome out = exceptionTaken(exception, excReturn, entry, cycles, via);
  if ((*handler & 1) == 0) {
    emu_.setReg(UC_ARM_REG_XPSR, emu_.reg(UC_ARM_REG_XPSR) & ~kXpsrThumb);
    ExceptionOutcome nested = fault(Fault::InvalidState, *handler & ~1u);
    nested.cycles += out.cycles;
    return nested;
  }
  return out;
}

// B1.5.6 PushStack: the frame goes on the current stack, 8-byte aligned when
// CCR.STKALIGN is set (always for the extended frame, B1.5.7); the handler
// then runs on the main stack. With CONTROL.FPCA the extended frame is
// stacked, its FP part written now, or only reserved when FPCCR.LSPEN asks
// for lazy preservation.
ExceptionEngine::StackedFrame ExceptionEngine::pushStack(unsigned exception, std::uint32_t returnAddress) {
  StackedFrame out;
  std::array<std::uint32_t, 8> r{};
  emu_.readRegs(kFrameRegs, r);
  const std::uint32_t control = emu_.reg(UC_ARM_REG_CONTROL);
  const std::uint32_t sp = emu_.reg(UC_ARM_REG_SP);
  const bool handlerMode = !active_.empty();
  FpuControl& fpu = scs_.fpu();
  const bool extended = fpu.contextActive(control);
  const bool forceAlign = extended || scs_.stackAlignment();
  const std::uint32_t frameBytes = extended ? kExtendedFrameBytes : kBasicFrameBytes;
  const bool realigned = forceAlign && (sp & 4) != 0;
  const std::uint32_t frame = (sp - frameBytes) & (forceAlign ? ~7u : ~3u);
  // The stores are the interrupted code's, with its privilege, checked by
  // the MPU first (MSTKERR): those of the basic frame, and of the FP part
  // unless it is only reserved (lazy preservation); only SRAM takes the
  // frame, elsewhere the stores bus-fault (STKERR). The stack pointer moves
  // all the same.
  const bool privileged = handlerMode || (control & kControlNpriv) == 0;
  const std::uint32_t storedBytes = extended && fpu.lazySave() ? kBasicFrameBytes : frameBytes;
  out.refused = scs_.mpu().enabled() &&
                !scs_.mpu().permits(frame, storedBytes, MemoryAccess::Write, privileged, executionPriority() < 0);
  out.written = !out.refused && kSram.holds(frame, frameBytes);
  out.address = frame;
  out.frame = {r[0], r[1], r[2], r[3], r[4], r[5], returnAddress & ~1u,
               (r[7] & ~kXpsrStackAligned) | (realigned ? kXpsrStackAligned : 0)};
  FrameBytes storage{};
  std::span<std::uint8_t> bytes = std::span(storage).first(frameBytes);
  const ExceptionFrame& f = out.frame;
  const std::array<std::uint32_t, 8> words{f.r0, f.r1, f.r2, f.r3, f.r12, f.lr, f.pc, f.xpsr};
  for (std::size_t i = 0; i < words.size(); ++i) putWord(bytes, i, words[i]);
  if (extended) {
    if (fpu.lazySave()) {
      if (out.written)
        fpu.beginLazyState(frame + kFpStateOffset, !handlerMode, (control & kControlNpriv) != 0,
                         nvic_.enabled(Nvic::kMemManage), nvic_.enabled(Nvic::kBusFault));
      bytes = bytes.first(kBasicFrameBytes);  // the FP part stays as it is until then
    } else {
      FpRegisters fp{};
      emu_.readRegs(kFpRegs, fp);
      for (std::size_t i = 0; i < fp.size(); ++i) putWord(bytes, 8 + i, fp[i]);
    }
  }
  if (out.written) emu_.write(frame, bytes);

  // Handler mode first: the emulator drops writes of CONTROL and the stack
  // pointers while it sees unprivileged thread mode, and the mode change
  // moves SP to the main stack by itself. Then SPSEL and the FP context go,
  // and the stack the frame went on points at it.
  // CONTROL is written only if it changes (each write costs the emulator a
  // mode update; the exception storm paid for one at every entry).
  const bool fromProcessStack = !handlerMode && (control & kControlSpsel) != 0;
  const std::uint32_t newControl = handlerControl(control) & ~kControlSpsel;
  static constexpr std::array<int, 3> kEntryRegs{UC_ARM_REG_XPSR, UC_ARM_REG_CONTROL, UC_ARM_REG_MSP};
  static constexpr std::array<int, 3> kEntryRegsPsp{UC_ARM_REG_XPSR, UC_ARM_REG_CONTROL, UC_ARM_REG_PSP};
  static constexpr std::array<int, 2> kEntryRegsSameControl{UC_ARM_REG_XPSR, UC_ARM_REG_MSP};
  const std::uint32_t handlerXpsr = (r[7] & ~kXpsrIpsr) | exception;
  if (newControl == control)  // then not from the process stack: SPSEL is clear
    emu_.writeRegs(kEntryRegsSameControl, std::array<std::uint32_t, 2>{handlerXpsr, frame});
  else
    emu_.writeRegs(fromProcessStack ? kEntryRegsPsp : kEntryRegs,
                   std::array<std::uint32_t, 3>{handlerXpsr, newControl, frame});

  out.excReturn = kExcReturnBase;
  if (!extended) out.excReturn |= kExcReturnBasicFrame;
  if (!handlerMode) out.excReturn |= kExcReturnThread;
  if (fromProcessStack) out.excReturn |= kExcReturnProcessStack;
  return out;
}

// CONTROL in a handler just entered: FPCA clear, unless ASPEN is clear and
// the FP context only the emulator's (kept, so that it starts no new one).
std::uint32_t ExceptionEngine::handlerControl(std::uint32_t control) const {
  if (!scs_.fpu().automaticSave() && !scs_.fpu().contextActive(control)) return control;
  return control & ~kControlFpContext;
}

// B1.5.6 ExceptionTaken: IPSR, LR = EXC_RETURN, PC = the vector; the
// exception becomes active and CONTROL.FPCA starts clear in the handler.
ExceptionOutcome ExceptionEngine::exceptionTaken(unsigned exception, std::uint32_t excReturn, ExceptionEntry entry,
                                                 unsigned cycles, Via via) {
  const std::uint32_t vectorValue = entry.handler;
  const std::uint32_t xpsr = emu_.reg(UC_ARM_REG_XPSR);
  const std::uint32_t control = emu_.reg(UC_ARM_REG_CONTROL);
  if (handlerControl(control) != control) emu_.setReg(UC_ARM_REG_CONTROL, handlerControl(control));
  static constexpr std::array<int, 3> kRegs{UC_ARM_REG_XPSR, UC_ARM_REG_LR, UC_ARM_REG_PC};
  // A PC write takes the Thumb state from bit 0: it must be set.
  const std::array<std::uint32_t, 3> values{(xpsr & ~(kXpsrIpsr | kXpsrItIci)) | kXpsrThumb | exception, excReturn,
                                            vectorValue | 1u};
  emu_.writeRegs(kRegs, values);
  if (clearExclusive_) clearExclusive_();
  nvic_.activate(exception);
  active_.push_back(entry);
  if (event_) {
    tell({.kind = via.kind,
          .exception = exception,
          .priority = nvic_.priority(exception),
          .sp = emu_.reg(UC_ARM_REG_SP),
          .pc = vectorValue,
          .excReturn = excReturn,
          .from = via.from,
          .note = via.note});
  }
  if (modeChange_ && scs_.mpu().enabled()) modeChange_();
  return {ExceptionOutcome::Kind::Taken, vectorValue, cycles, {}, std::nullopt};
}

// B1.5.8 DeActivate: the exception is no longer active, and FAULTMASK clears
// on every return except from NMI.
void ExceptionEngine::deActivate(unsigned exception) {
  nvic_.deactivate(exception);
  if (exception != Nvic::kNmi) emu_.setReg(UC_ARM_REG_FAULTMASK, 0);
}

// B1.5.8 "Exception return behavior": ExceptionReturn checks EXC_RETURN
// against the exceptions active, deactivates the returning one, and then
// either tail-chains or pops the frame.
ExceptionOutcome ExceptionEngine::returnFrom(std::uint32_t excReturn) {
  if (active_.empty())
    return {ExceptionOutcome::Kind::Error, 0, 0, fmt::format("EXC_RETURN 0x{:08x} with no exception active", excReturn), std::nullopt};
  const std::uint32_t mode = excReturn & kExcReturnModeBits;
  // EXC_RETURN values other than these three are UNPREDICTABLE or refused
  // with INVPC; all are taken as INVPC here.
  if ((excReturn & kExcReturnOnes) != kExcReturnOnes ||
      (mode != kExcReturnToHandler && mode != kExcReturnToThreadMain && mode != kExcReturnToThreadProcess))
    return invalidReturn(excReturn, "invalid EXC_RETURN");
  if (!nvic_.active(active_.back().exception))
    return invalidReturn(excReturn, "return from an exception no longer active");
  const bool toThread = (excReturn & kExcReturnThread) != 0;
  if (toThread && active_.size() != 1)
    return invalidReturn(excReturn, fmt::format("return to thread mode with {} other exceptions active",
                                                active_.size() - 1));
  if (!toThread && active_.size() == 1) return invalidReturn(excReturn, "return to handler mode with none to return to");

  const ExceptionEntry leaving = active_.back();
  active_.pop_back();
  deActivate(leaving.exception);

  const unsigned next = nvic_.highestPending();
  if (next != 0 && nvic_.preempts(next, executionPriority())) return tailChain(next, excReturn, leaving);
  return popStack(excReturn, leaving);
}

// B1.5.12 tail-chaining: a pending exception that preempts what the return
// would go back to is entered at once, on the frame already stacked, with
// the same EXC_RETURN.
ExceptionOutcome ExceptionEngine::tailChain(unsigned exception, std::uint32_t excReturn,
                                            const ExceptionEntry& leaving) {
  ExceptionEntry entry = leaving;
  entry.faultPc.reset();
  return takeOnFrame(exception, excReturn, entry, kTailChainCycles,
                     {.kind = ExceptionEvent::Kind::TailChain, .from = leaving.exception});
}

// B1.5.8 PopStack: the frame comes off the stack EXC_RETURN names, the
// stack pointer goes back above it (and its alignment word), the mode and
// the stack come from EXC_RETURN. An extended frame whose FP part was only
// reserved and never written leaves the FP registers as they are.
ExceptionOutcome ExceptionEngine::popStack(std::uint32_t excReturn, const ExceptionEntry& leaving) {
  const bool toThread = (excReturn & kExcReturnThread) != 0;
  const bool processStack = (excReturn & kExcReturnProcessStack) != 0;
  const bool extended = (excReturn & kExcReturnBasicFrame) == 0;
  const std::uint32_t frame = emu_.reg(processStack ? UC_ARM_REG_PSP : UC_ARM_REG_MSP);
  const std::uint32_t frameBytes = extended ? kExtendedFrameBytes : kBasicFrameBytes;
  // The loads are made in the mode returned to (B1.5.8: the mode is set
  // before PopStack), checked by the MPU first.
  const std::uint32_t controlNow = emu_.reg(UC_ARM_REG_CONTROL);
  const bool privileged = !toThread || (controlNow & kControlNpriv) == 0;
  const bool refused = scs_.mpu().enabled() &&
                       !scs_.mpu().permits(frame, frameBytes, MemoryAccess::Read, privileged, executionPriority() < 0);
  if (refused || !kSram.holds(frame, frameBytes)) {
    // A fault while unstacking, the MPU's (MUNSTKERR) or the bus's
    // (UNSTKERR): the derived fault is taken on the frame that stays, with
    // EXC_RETURN in LR again.
    scs_.faults().cfsr |= refused ? NVIC_CFSR_MUNSTKERR : NVIC_CFSR_UNSTKERR;
    const auto target = escalation(refused ? Nvic::kMemManage : Nvic::kBusFault, executionPriority(), NVIC_HFSR_FORCED);
    if (!target)
      return lockup(fmt::format("lockup: cannot unstack the frame of {} at 0x{:08x}", exceptionName(leaving.exception),
                                frame));
    ExceptionEntry entry = leaving;
    entry.faultPc.reset();
    return takeOnFrame(*target, excReturn, entry, kReturnCycles, {.note = refused ? "MUNSTKERR" : "UNSTKERR"});
  }
  FpuControl& fpu = scs_.fpu();
  const bool fpStillLive = extended && fpu.lazyStatePending();
  if (fpStillLive) fpu.endLazyState();

  FrameBytes storage{};
  const std::span<std::uint8_t> bytes = std::span(storage).first(frameBytes);
  emu_.read(frame, bytes);
  std::array<std::uint32_t, 8> r{};
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = getWord(bytes, i);
  const bool realigned = (r[7] & kXpsrStackAligned) != 0 && (extended || scs_.stackAlignment());
  const std::uint32_t sp = frame + frameBytes + (realigned ? 4 : 0);
  const std::uint32_t resume = r[6] & ~1u;
  r[6] = resume | 1u;  // the Thumb state comes from bit 0 of a PC write
  r[7] &= ~kXpsrStackAligned;

  // CONTROL and the stack pointer by name while still in handler mode (the
  // emulator drops both in unprivileged thread mode), xPSR last: leaving
  // handler mode puts the stack SPSEL names in SP.
  std::uint32_t control = controlNow;
  // With ASPEN clear and no frame of its own, the FP context goes on as it is.
  if (extended) control |= kControlFpContext;
  else if (fpu.automaticSave()) control &= ~kControlFpContext;
  if (toThread) control = processStack ? control | kControlSpsel : control & ~kControlSpsel;
  static constexpr std::array<int, 2> kReturnRegs{UC_ARM_REG_CONTROL, UC_ARM_REG_MSP};
  static constexpr std::array<int, 2> kReturnRegsPsp{UC_ARM_REG_CONTROL, UC_ARM_REG_PSP};
  if (control == controlNow)  // as at the entry, CONTROL only if it changes
    emu_.setReg(processStack ? UC_ARM_REG_PSP : UC_ARM_REG_MSP, sp);
  else
    emu_.writeRegs(processStack ? kReturnRegsPsp : kReturnRegs, std::array<std::uint32_t, 2>{control, sp});
  emu_.writeRegs(kFrameRegs, r);
  if (extended && !fpStillLive) {
    FpRegisters fp{};
    for (std::size_t i = 0; i < fp.size(); ++i) fp[i] = getWord(bytes, 8 + i);
    emu_.writeRegs(kFpRegs, fp);
  }
  if (clearExclusive_) clearExclusive_();
  if (modeChange_ && scs_.mpu().enabled()) modeChange_();
  if (toThread && (control & kControlNpriv) != 0 && enterUnprivileged_) enterUnprivileged_();
  if (event_) {
    tell({.kind = ExceptionEvent::Kind::Return,
          .exception = leaving.exception,
          .priority = nvic_.priority(leaving.exception),
          .sp = sp,
          .pc = resume,
          .excReturn = excReturn,
          .to = currentException()});
  }
  return {ExceptionOutcome::Kind::Taken, resume, kReturnCycles, {}, std::nullopt};
}

ExceptionOutcome ExceptionEngine::invalidReturn(std::uint32_t excReturn, const std::string& why) {
  const ExceptionEntry leaving = active_.back();
  active_.pop_back();
  deActivate(leaving.exception);
  scs_.faults().cfsr |= NVIC_CFSR_INVPC;
  const std::string what = fmt::format("{} 0x{:08x} from {}", why, excReturn, exceptionName(leaving.exception));
  // Taken as ExceptionTaken is, without a new frame: the returning
  // exception's frame stays on the stack and LR keeps EXC_RETURN.
  const auto target = escalation(Nvic::kUsageFault, executionPriority(), NVIC_HFSR_FORCED);
  if (!target) return lockup(fmt::format("lockup: {} in {}", what, exceptionName(currentException())));
  ExceptionEntry entry = leaving;
  entry.faultPc.reset();
  return takeOnFrame(*target, excReturn, entry, kTailChainCycles, {.note = "INVPC"});
}

// B1.5.4 priority escalation, the one place for it: a fault (or an SVC, or
// a debug event) is taken by its own handler if that is enabled and
// preempts `priority`; otherwise by the hard fault, with `hfsrBits` set in
// HFSR, unless the core already runs at the hard fault's priority or above:
// then it locks up (nullopt).
std::optional<unsigned> ExceptionEngine::escalation(unsigned exception, int priority, std::uint32_t hfsrBits,
                                                    bool asItself) {
  if (asItself && exception != Nvic::kHardFault && nvic_.enabled(exception) && nvic_.preempts(exception, priority))
    return exception;
  if (priority <= nvic_.priority(Nvic::kHardFault)) return std::nullopt;
  scs_.faults().hfsr |= hfsrBits;
  if (event_ && exception != Nvic::kHardFault) {
    tell({.kind = ExceptionEvent::Kind::Escalation,
          .exception = exception,
          .priority = priority,
          .sp = emu_.reg(UC_ARM_REG_SP),
          .to = Nvic::kHardFault,
          .note = hfsrName(hfsrBits)});
  }
  return Nvic::kHardFault;
}

ExceptionOutcome ExceptionEngine::escalate(unsigned exception, std::uint32_t returnAddress,
                                           std::optional<std::uint32_t> faultPc, std::uint32_t hfsrBits,
                                           std::string_view what, std::optional<std::uint32_t> dataAddress) {
  const auto target = escalation(exception, executionPriority(), hfsrBits);
  if (!target)
    return lockup(fmt::format("lockup: {}{} at 0x{:08x} in {}", what,
                              dataAddress ? fmt::format(" at 0x{:08x}", *dataAddress) : std::string(),
                              faultPc.value_or(returnAddress), exceptionName(currentException())));
  return exceptionEntry(*target, returnAddress, faultPc);
}

ExceptionOutcome ExceptionEngine::fault(Fault kind, std::uint32_t pc, std::uint32_t address) {
  const FaultInfo info = infoOf(kind);
  FaultStatus& status = scs_.faults();
  status.cfsr |= info.cfsr;
  if (kind == Fault::PreciseDataBus) status.bfar = address;
  if (kind == Fault::MpuData) status.mmfar = address;
  const bool hasAddress = kind == Fault::PreciseDataBus || kind == Fault::MpuData;
  return escalate(info.handler, pc, pc, NVIC_HFSR_FORCED, info.name,
                  hasAddress ? std::optional<std::uint32_t>(address) : std::nullopt);
}

ExceptionOutcome ExceptionEngine::supervisorCall(std::uint32_t returnAddress) {
  return escalate(Nvic::kSvCall, returnAddress, std::nullopt, NVIC_HFSR_FORCED, "SVC");
}

void ExceptionEngine::noteBreakpoint() { scs_.faults().dfsr |= NVIC_DFSR_BKPT; }

ExceptionOutcome ExceptionEngine::debugEvent(std::uint32_t pc) {
  noteBreakpoint();
  // Without halting debug (no debugger attached), the monitor takes the
  // event only when DEMCR.MON_EN is set.
  return escalate(scs_.debugMonitorEnabled() ? Nvic::kDebugMonitor : Nvic::kHardFault, pc, pc, NVIC_HFSR_DEBUGEVT,
                  "BKPT");
}

void ExceptionEngine::state(StateIo& io) {
  StateIo::Group g(io, "exceptions");
  auto count = static_cast<std::uint32_t>(active_.size());
  io.field("active", count);
  if (io.loading()) {
    if (count > Nvic::kExceptionCount) throw StateError("the snapshot has more active exceptions than there are");
    active_.assign(count, ExceptionEntry{});
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    ExceptionEntry& e = active_[i];
    StateIo::Group at(io, fmt::format("entry{}", i));
    io.field("exception", e.exception);
    io.field("handler", e.handler);
    io.field("frameAddress", e.frameAddress);
    ExceptionFrame& f = e.frame;
    for (auto [name, word] : {std::pair{"r0", &f.r0}, {"r1", &f.r1}, {"r2", &f.r2}, {"r3", &f.r3}, {"r12", &f.r12},
                              {"lr", &f.lr}, {"pc", &f.pc}, {"xpsr", &f.xpsr}})
      io.field(name, *word);
    io.field("faultPc", e.faultPc);
  }
}

}  // namespace vandrel::sim
