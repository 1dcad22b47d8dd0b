#include "sim/cpu/exception_engine.h"

#include <fmt/format.h>

#include <array>

#include "sim/cpu/memory.h"

namespace vandrel::sim {
namespace {

constexpr std::uint32_t kXpsrThumb = 1u << 24;
constexpr std::uint32_t kXpsrItIci = 0x0600FC00;
constexpr std::uint32_t kXpsrIpsr = 0x1FF;
constexpr std::uint32_t kXpsrStackAligned = 1u << 9;  // in the stacked copy only

constexpr std::uint32_t kControlSpsel = 1u << 1;
constexpr std::uint32_t kControlFpca = 1u << 2;
// The emulator also raises a v8-M bit (SFPA) next to FPCA; it goes with it.
constexpr std::uint32_t kControlFpBits = kControlFpca | 1u << 3;

// EXC_RETURN: bit 2 process stack, bit 3 thread mode, bit 4 basic frame.
constexpr std::uint32_t kExcReturnBase = 0xFFFFFFE1;
constexpr std::uint32_t kExcReturnProcessStack = 1u << 2;
constexpr std::uint32_t kExcReturnThread = 1u << 3;
constexpr std::uint32_t kExcReturnBasicFrame = 1u << 4;

constexpr std::uint32_t kBasicFrameBytes = 8 * 4;
constexpr std::uint32_t kExtendedFrameBytes = 26 * 4;  // + s0-s15, FPSCR, reserved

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
  using namespace fault_bits;
  switch (kind) {
    case Fault::PreciseDataBus: return {Nvic::kBusFault, kPreciserr | kBfarvalid, "precise bus fault"};
    case Fault::InstructionBus: return {Nvic::kBusFault, kIbuserr, "bus fault on instruction fetch"};
    case Fault::ExecuteNever: return {Nvic::kMemManage, kIaccviol, "instruction fetch from a never-execute region"};
    case Fault::Undefined: return {Nvic::kUsageFault, kUndefinstr, "undefined instruction"};
    case Fault::InvalidState: return {Nvic::kUsageFault, kInvstate, "invalid state (Thumb bit clear)"};
  }
  return {Nvic::kHardFault, 0, "fault"};
}

void putWord(std::vector<std::uint8_t>& bytes, std::size_t index, std::uint32_t value) {
  for (unsigned i = 0; i < 4; ++i) bytes[4 * index + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t getWord(const std::vector<std::uint8_t>& bytes, std::size_t index) {
  const std::uint8_t* b = &bytes[4 * index];
  return b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

ExceptionOutcome lockup(std::string message) {
  return {ExceptionOutcome::Kind::Lockup, 0, 0, std::move(message)};
}

}  // namespace

ExceptionEngine::ExceptionEngine(Emulator& emu, Nvic& nvic, SystemControlSpace& scs)
    : emu_(emu), nvic_(nvic), scs_(scs) {}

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
  return enter(next, returnAddress, std::nullopt);
}

ExceptionOutcome ExceptionEngine::enter(unsigned exception, std::uint32_t returnAddress,
                                        std::optional<std::uint32_t> faultPc) {
  // PushStack: the frame goes on the current stack, 8-byte aligned when
  // CCR.STKALIGN is set (always for the extended frame).
  std::array<std::uint32_t, 8> r{};
  emu_.readRegs(kFrameRegs, r);
  const std::uint32_t control = emu_.reg(UC_ARM_REG_CONTROL);
  const std::uint32_t sp = emu_.reg(UC_ARM_REG_SP);
  const bool handlerMode = !active_.empty();
  const bool extended = (control & kControlFpca) != 0;
  const bool forceAlign = extended || scs_.stackAlignment();
  const std::uint32_t frameBytes = extended ? kExtendedFrameBytes : kBasicFrameBytes;
  const bool realigned = forceAlign && (sp & 4) != 0;
  const std::uint32_t frame = (sp - frameBytes) & (forceAlign ? ~7u : ~3u);
  if (!kSram.holds(frame, frameBytes))
    return lockup(fmt::format("cannot stack the frame for {} at 0x{:08x}: the stack pointer 0x{:08x} is not in SRAM",
                              exceptionName(exception), frame, sp));
  const auto handler = vector(exception);
  if (!handler) {
    scs_.faults().hfsr |= fault_bits::kVecttbl;
    return lockup(fmt::format("cannot read the vector of {} at 0x{:08x}", exceptionName(exception),
                              scs_.vtor() + 4 * exception));
  }

  ExceptionEntry entry;
  entry.exception = exception;
  entry.handler = *handler & ~1u;
  entry.frameAddress = frame;
  entry.frame = {r[0], r[1], r[2], r[3], r[4], r[5], returnAddress & ~1u,
                 (r[7] & ~kXpsrStackAligned) | (realigned ? kXpsrStackAligned : 0)};
  entry.faultPc = faultPc;

  std::vector<std::uint8_t> bytes(frameBytes, 0);
  const ExceptionFrame& f = entry.frame;
  const std::array<std::uint32_t, 8> words{f.r0, f.r1, f.r2, f.r3, f.r12, f.lr, f.pc, f.xpsr};
  for (std::size_t i = 0; i < words.size(); ++i) putWord(bytes, i, words[i]);
  if (extended) {
    std::array<std::uint32_t, kFpRegs.size()> fp{};
    emu_.readRegs(kFpRegs, fp);
    for (std::size_t i = 0; i < fp.size(); ++i) putWord(bytes, 8 + i, fp[i]);
  }
  emu_.write(frame, bytes);

  // The frame pointer becomes the current stack pointer; a handler always
  // runs on the main stack.
  emu_.setReg(UC_ARM_REG_SP, frame);
  const bool fromProcessStack = !handlerMode && (control & kControlSpsel) != 0;
  const std::uint32_t newControl = control & ~(kControlFpBits | kControlSpsel);
  if (newControl != control) emu_.setReg(UC_ARM_REG_CONTROL, newControl);

  std::uint32_t excReturn = kExcReturnBase;
  if (!extended) excReturn |= kExcReturnBasicFrame;
  if (!handlerMode) excReturn |= kExcReturnThread;
  if (fromProcessStack) excReturn |= kExcReturnProcessStack;
  ExceptionOutcome out = startHandler(exception, *handler, excReturn, std::move(entry), kEntryCycles);
  // A vector without the Thumb bit faults at the handler's first instruction.
  if ((*handler & 1) == 0) {
    ExceptionOutcome nested = fault(Fault::InvalidState, *handler & ~1u);
    nested.cycles += out.cycles;
    return nested;
  }
  return out;
}

ExceptionOutcome ExceptionEngine::startHandler(unsigned exception, std::uint32_t vector, std::uint32_t excReturn,
                                               ExceptionEntry entry, unsigned cycles) {
  const std::uint32_t xpsr = emu_.reg(UC_ARM_REG_XPSR);
  const std::uint32_t control = emu_.reg(UC_ARM_REG_CONTROL);
  if (control & kControlFpBits) emu_.setReg(UC_ARM_REG_CONTROL, control & ~kControlFpBits);
  static constexpr std::array<int, 3> kRegs{UC_ARM_REG_XPSR, UC_ARM_REG_LR, UC_ARM_REG_PC};
  // A PC write takes the Thumb state from bit 0: it must be set.
  const std::array<std::uint32_t, 3> values{(xpsr & ~(kXpsrIpsr | kXpsrItIci)) | kXpsrThumb | exception, excReturn,
                                            vector | 1u};
  emu_.writeRegs(kRegs, values);
  nvic_.activate(exception);
  active_.push_back(std::move(entry));
  return {ExceptionOutcome::Kind::Taken, vector & ~1u, cycles, {}};
}

ExceptionOutcome ExceptionEngine::returnFrom(std::uint32_t excReturn) {
  const std::uint32_t kind = excReturn & 0xF;
  if ((excReturn & 0xFFFFFFE0) != 0xFFFFFFE0 || (kind != 0x1 && kind != 0x9 && kind != 0xD))
    return {ExceptionOutcome::Kind::Error, 0, 0, fmt::format("invalid EXC_RETURN 0x{:08x}", excReturn)};
  if (active_.empty())
    return {ExceptionOutcome::Kind::Error, 0, 0, fmt::format("EXC_RETURN 0x{:08x} with no exception active", excReturn)};
  const bool toThread = (excReturn & kExcReturnThread) != 0;
  if (toThread != (active_.size() == 1))
    return {ExceptionOutcome::Kind::Error, 0, 0,
            fmt::format("EXC_RETURN 0x{:08x} from {} returns to {} mode with {} exceptions active", excReturn,
                        exceptionName(currentException()), toThread ? "thread" : "handler", active_.size())};

  const ExceptionEntry leaving = active_.back();
  active_.pop_back();
  nvic_.deactivate(leaving.exception);

  // Tail-chaining: a pending exception that preempts what we would return
  // to is entered at once, on the frame already stacked.
  const unsigned next = nvic_.highestPending();
  if (next != 0 && nvic_.preempts(next, executionPriority())) {
    const auto handler = vector(next);
    if (!handler) return lockup(fmt::format("cannot read the vector of {}", exceptionName(next)));
    ExceptionEntry entry = leaving;
    entry.exception = next;
    entry.handler = *handler & ~1u;
    entry.faultPc.reset();
    return startHandler(next, *handler, excReturn, std::move(entry), kTailChainCycles);
  }

  // PopStack.
  const bool processStack = (excReturn & kExcReturnProcessStack) != 0;
  const bool extended = (excReturn & kExcReturnBasicFrame) == 0;
  const std::uint32_t frame = emu_.reg(processStack ? UC_ARM_REG_PSP : UC_ARM_REG_MSP);
  const std::uint32_t frameBytes = extended ? kExtendedFrameBytes : kBasicFrameBytes;
  if (!kSram.holds(frame, frameBytes))
    return lockup(fmt::format("cannot unstack the frame of {} at 0x{:08x}: not in SRAM",
                              exceptionName(leaving.exception), frame));
  std::vector<std::uint8_t> bytes(frameBytes);
  emu_.read(frame, bytes);
  const std::uint32_t xpsr = getWord(bytes, 7);
  const bool realigned = (xpsr & kXpsrStackAligned) != 0 && (extended || scs_.stackAlignment());
  const std::uint32_t sp = frame + frameBytes + (realigned ? 4 : 0);

  std::uint32_t control = emu_.reg(UC_ARM_REG_CONTROL);
  control = extended ? control | kControlFpca : control & ~kControlFpBits;
  if (toThread) control = processStack ? control | kControlSpsel : control & ~kControlSpsel;
  // CONTROL first: setting SPSEL makes SP the process stack pointer.
  emu_.setReg(UC_ARM_REG_CONTROL, control);
  emu_.setReg(UC_ARM_REG_SP, sp);
  if (extended) {
    std::array<std::uint32_t, kFpRegs.size()> fp{};
    for (std::size_t i = 0; i < fp.size(); ++i) fp[i] = getWord(bytes, 8 + i);
    emu_.writeRegs(kFpRegs, fp);
  }
  std::array<std::uint32_t, 8> r{};
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = getWord(bytes, i);
  const std::uint32_t resume = r[6] & ~1u;
  r[6] = resume | 1u;  // the Thumb state comes from bit 0 of a PC write
  r[7] &= ~kXpsrStackAligned;
  emu_.writeRegs(kFrameRegs, r);
  return {ExceptionOutcome::Kind::Taken, resume, kReturnCycles, {}};
}

ExceptionOutcome ExceptionEngine::escalate(unsigned exception, std::uint32_t returnAddress,
                                           std::optional<std::uint32_t> faultPc, std::uint32_t hfsrBits,
                                           const std::string& what) {
  const int priority = executionPriority();
  if (nvic_.enabled(exception) && nvic_.preempts(exception, priority)) return enter(exception, returnAddress, faultPc);
  // The separate handler is off or cannot preempt: the hard fault takes it,
  // unless the core already runs at the hard fault's priority or above.
  if (priority <= nvic_.priority(Nvic::kHardFault))
    return lockup(fmt::format("lockup: {} at 0x{:08x} in {}", what, faultPc.value_or(returnAddress),
                              exceptionName(currentException())));
  scs_.faults().hfsr |= hfsrBits;
  return enter(Nvic::kHardFault, returnAddress, faultPc);
}

ExceptionOutcome ExceptionEngine::fault(Fault kind, std::uint32_t pc, std::uint32_t address) {
  const FaultInfo info = infoOf(kind);
  FaultStatus& status = scs_.faults();
  status.cfsr |= info.cfsr;
  if (kind == Fault::PreciseDataBus) status.bfar = address;
  const std::string what =
      kind == Fault::PreciseDataBus ? fmt::format("{} at 0x{:08x}", info.name, address) : std::string(info.name);
  return escalate(info.handler, pc, pc, fault_bits::kForced, what);
}

ExceptionOutcome ExceptionEngine::supervisorCall(std::uint32_t returnAddress) {
  return escalate(Nvic::kSvCall, returnAddress, std::nullopt, fault_bits::kForced, "SVC");
}

}  // namespace vandrel::sim
