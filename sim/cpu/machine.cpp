/*
 * Builds the simulated core from its parts and joins them with callbacks, so that a mode change, a
 * mapping or a settings write in one part reaches the others that depend on it. Running goes
 * through the run control, while callbacks that want to end a run only ask the loop to stop. The
 * paths that change code also drop what the block cache and the traps hold about the old contents.
 * Images are loaded before reset, which takes the stack pointer and the entry point from the
 * vector table in memory.
 */
#include "sim/cpu/machine.h"

#include <fmt/format.h>

#include <array>

#include "sim/cpu/sim_error.h"
#include "sim/cpu/special_registers.h"

namespace vandrel::sim {
namespace {

int unicornId(CoreRegister r) {
  // Indexed by the enumerator's value, so the order must match CoreRegister entry for entry. Sp,
  // for example, has the value 13 and picks the fourteenth entry, UC_ARM_REG_SP. A new enumerator
  // needs its id at the same place here and a larger array.
  static constexpr std::array<int, 23> kIds{
      UC_ARM_REG_R0,   UC_ARM_REG_R1,  UC_ARM_REG_R2,      UC_ARM_REG_R3,      UC_ARM_REG_R4,      UC_ARM_REG_R5,
      UC_ARM_REG_R6,   UC_ARM_REG_R7,  UC_ARM_REG_R8,      UC_ARM_REG_R9,      UC_ARM_REG_R10,     UC_ARM_REG_R11,
      UC_ARM_REG_R12,  UC_ARM_REG_SP,  UC_ARM_REG_LR,      UC_ARM_REG_PC,      UC_ARM_REG_XPSR,    UC_ARM_REG_MSP,
      UC_ARM_REG_PSP,  UC_ARM_REG_PRIMASK, UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK, UC_ARM_REG_CONTROL};
  return kIds[static_cast<std::size_t>(r)];
}

}  // namespace

// Members are built in the order the header declares them, not the order they are used. Several
// lambdas name members that do not exist yet (the bus calls into loop_), and exceptions_ takes a
// reference to scs_ before that is built, so no constructor may call or use them at once. clock_
// is a reference into loop_ and has to stay declared after it.
Machine::Machine(Scheduler& scheduler)
    : scheduler_(scheduler),
      rights_(emu_),
      memory_(emu_, rights_),
      exceptions_(emu_, nvic_, scs_),
      scs_(nvic_, scheduler_, [this] { return exceptions_.currentException(); },
           [this] { return exceptions_.unprivileged(); }),
      blocks_(emu_),
      bus_(emu_, failure_, [this](std::uint32_t pc) { return loop_.syncToInstruction(pc); },
           [this](std::uint32_t address, bool write) { return loop_.accessPc(address, write); }),
      loop_(emu_, scheduler_, nvic_, scs_, exceptions_, bus_, blocks_, failure_),
      clock_(loop_.clock()),
      control_(emu_, rights_, loop_, clock_),
      traps_(emu_, scheduler_, blocks_, scs_.scb(), scs_.fpu(), [this] { return !exceptions_.unprivileged(); },
             [this] {
               bus_.unmapUnclocked();
               mpuGuard_.modeMayHaveChanged();
             }),
      watches_(emu_, loop_),
      dwt_([this] { return clock_.cycles(); }, [this] { return scs_.scb().traceEnabled(); }),
      itm_([this] { return scs_.scb().traceEnabled(); }, [this] { return exceptions_.unprivileged(); }),
      mpuGuard_(
          emu_, rights_, scs_.mpu(),
          [this] { return MpuGuard::Mode{!exceptions_.unprivileged(), exceptions_.executionPriority() < 0}; },
          [this](std::uint32_t address, bool write) { return loop_.accessPc(address, write); },
          [this] { loop_.lookAgain(); }) {
  // The traps and the MPU guard are built after the loop, and the traps need its blocks and the
  // guard its accessPc, so the loop gets both here instead of in its constructor.
  loop_.attachTraps(traps_);
  loop_.attachMpu(mpuGuard_);
  scs_.mpu().onChange([this] { mpuGuard_.settingsChanged(); });
  exceptions_.onModeChange([this] { mpuGuard_.modeMayHaveChanged(); });
  bus_.onMapped([this](std::uint32_t base, std::uint32_t size) { mpuGuard_.mapped(base, size); });
  // Memory::dropStore asks this before it drops a store to flash or ROM. A store the MPU refuses
  // is therefore left to the guard and is not reported as ignored.
  memory_.refuseStoresWith([this](std::uint32_t address) { return mpuGuard_.refusesStore(address); });
  memory_.onIgnoredStore([this](std::uint32_t address) {
    // Without an observer the flag stays clear, so stores made before one is set do not use up the
    // single report.
    if (storeIgnored_ || !ignoredStore_) return;
    storeIgnored_ = true;
    // Only stores to flash or ROM get here, so a false last field means flash.
    ignoredStore_(IgnoredStore{loop_.accessPc(address, true), address, kRom.holds(address, 1)});
  });
  scs_.scb().onTrapSettingsChange([this] { traps_.settingsChanged(); });
  scs_.fpu().onSettingsChange([this] { traps_.settingsChanged(); });
  traps_.onFpInstruction([this](std::uint32_t pc) { return exceptions_.executeFpCheck(pc); });
  // Unprivileged code finds the system control space unmapped, a bus fault,
  // but for its one write of STIR that CCR.USERSETMPEND allows.
  bus_.attach(SystemControlSpace::kBase, scs_, [this] { return !exceptions_.unprivileged(); },
              [this](std::uint32_t offset, bool write) { return scs_.unprivilegedMayAccess(offset, write); });
  // The predicates given to attach for the privileged blocks turn false at this moment. Pages
  // already mapped for them would go on answering unprivileged code unless they were unmapped now.
  exceptions_.onEnterUnprivileged([this] { bus_.unmapUnclocked(); });
  // The core's trace blocks. The DWT's CYCCNT is the cycle count. Like the
  // system control space, the DWT and the TPIU are privileged (unprivileged
  // code finds them unmapped: a bus fault); the ITM decides for itself which
  // of its registers unprivileged code may write.
  const auto privileged = [this] { return !exceptions_.unprivileged(); };
  // The privilege test goes in as the block's clock predicate: to the bus, a block that
  // unprivileged code may not see is like one without a clock.
  bus_.attach(DWT_BASE, dwt_, privileged);
  bus_.attach(ITM_BASE, itm_);
  bus_.attach(TPIU_BASE, tpiu_, privileged);
  scs_.scb().onTraceEnableChange([this] { dwt_.beforeTraceEnableChange(); });
  exceptions_.onClearExclusive([this] { traps_.clearExclusiveMonitor(); });
  // Nothing is reset here, since the request comes while the core is running. The run is asked to
  // stop, and the flag tells the caller that it should call reset(), which clears it.
  scs_.onSystemResetRequest([this] {
    resetRequested_ = true;
    loop_.requestStop("the firmware requested a system reset (AIRCR.SYSRESETREQ)");
  });
}

// Memory checks every segment before it writes, so a refused image throws with the caches and the
// watch untouched. The registers are left alone: the new vector table counts only from the next
// reset().
void Machine::loadImage(const ElfImage& image) {
  memory_.loadImage(image);
  blocks_.clear();
  traps_.clear();
  watches_.watchStackOf(image);
}

void Machine::loadRom(const ElfImage& image) {
  memory_.loadRom(image);
  blocks_.clear();
  traps_.clear();
  watches_.watchRom(image);
}

void Machine::attach(std::uint32_t base, Peripheral& peripheral, std::function<bool()> clocked) {
  bus_.attach(base, peripheral, std::move(clocked));
}

// The line returned keeps a pointer to this machine and must not be called after it is gone. The
// check comes when the line is made, so with IRQs 0 to 111 a request for 112 throws here and not
// at the first interrupt.
IrqLine Machine::irqLine(unsigned irq) {
  if (irq >= Nvic::kIrqCount)
    throw SimError(fmt::format("IRQ {} does not exist: the NVIC has IRQs 0 to {}", irq, Nvic::kIrqCount - 1));
  return [this, irq](bool high) { nvic_.setIrqLevel(irq, high); };
}

void Machine::pendNmi() { nvic_.setPending(Nvic::kNmi); }

void Machine::requestSystemReset(std::string why) {
  resetRequested_ = true;
  loop_.requestStop(std::move(why));
}

void Machine::stopUnsupported(std::string block, std::uint32_t base, std::uint32_t address, bool write,
                              std::string feature) {
  const UnmodelledAccess u = bus_.unsupported(std::move(block), base, address, write, std::move(feature));
  loop_.requestStop(RunResult{StopReason::Unmodelled, u.describe(), 0, std::nullopt});
}

void Machine::setStrictRegisters(bool strict) {
  if (!strict) {
    bus_.stopAtUnimplemented(nullptr);
    return;
  }
  // The callback comes from within a register access, so it only requests the stop and lets the
  // accessing instruction finish.
  bus_.stopAtUnimplemented([this](const UnmodelledAccess& a) {
    loop_.requestStop(RunResult{StopReason::Unmodelled, a.describe(), 0, std::nullopt});
  });
}

void Machine::onExceptionEvent(std::function<void(SimTime, const ExceptionEvent&)> listener) {
  // An empty listener must not be wrapped: the wrapper itself would count as set, and its first
  // event would call an empty function.
  if (!listener) return exceptions_.onEvent(nullptr);
  exceptions_.onEvent([this, listener = std::move(listener)](const ExceptionEvent& e) { listener(clock_.now(), e); });
}

// The blocks are reset first, then the vectors are read, then the registers are set. Memory keeps
// its contents. If the entry point is refused, the blocks are already reset while the registers
// still hold their old values.
void Machine::reset() {
  nvic_.reset();
  scs_.reset(CycleClock::kResetHz);
  exceptions_.reset();
  traps_.clear();
  dwt_.reset();
  itm_.reset();
  tpiu_.reset();
  watches_.rearm();
  // The same rate that scs_ was given above; the two have to agree, as in setClockHz.
  clock_.setHz(CycleClock::kResetHz);
  resetRequested_ = false;
  // Blocks whose clocks the reset turned off answer no more.
  bus_.unmapUnclocked();
  const std::uint32_t sp = memory_.readWord(0);
  const std::uint32_t entry = memory_.readWord(4);
  // An entry of 0x00000201 passes and starts the core at 0x200 in Thumb state; 0x00000200 is
  // refused.
  if ((entry & 1) == 0)
    throw SimError(fmt::format("the reset vector 0x{:08x} lacks the Thumb bit: the core would lock up", entry));
  // CONTROL first (written in handler mode, should the core have been
  // unprivileged): with SPSEL clear, SP is the main stack pointer.
  setReg(CoreRegister::Control, 0);
  // Relies on R0 to R12 being consecutive in CoreRegister.
  for (int r = static_cast<int>(CoreRegister::R0); r <= static_cast<int>(CoreRegister::R12); ++r)
    setReg(static_cast<CoreRegister>(r), 0);
  setReg(CoreRegister::Psp, 0);
  // The low two bits of a stack pointer are zero on this core, so 0x20008003 would become
  // 0x20008000.
  setReg(CoreRegister::Sp, sp & ~3u);
  setReg(CoreRegister::Lr, 0xFFFFFFFF);
  setReg(CoreRegister::Primask, 0);
  setReg(CoreRegister::Basepri, 0);
  setReg(CoreRegister::Faultmask, 0);
  emu_.setReg(UC_ARM_REG_FPSCR, 0);
  setReg(CoreRegister::Xpsr, kXpsrThumb);
  setReg(CoreRegister::Pc, entry);  // bit 0 set: Thumb
  loop_.restart();
}

// The hook looks up blockObserver_ at each block, so replacing one observer by another needs no
// new hook. Clearing the observer has to remove the hook too, or the next block would call an
// empty function from inside the emulator.
void Machine::onBlockRun(BlockObserver observer) {
  blockObserver_ = std::move(observer);
  if (!blockObserver_) {
    blockObserverHook_ = EmulatorHook();
    return;
  }
  if (blockObserverHook_) return;
  blockObserverHook_ = emu_.addBlockHook(
      [](uc_engine*, uint64_t address, uint32_t size, void* self) {
        static_cast<Machine*>(self)->blockObserver_(static_cast<std::uint32_t>(address), size);
      },
      this);
}

RunResult Machine::run(SimTime until) { return control_.run(until); }

// The system control space and the cycle clock each keep the rate, so changing one alone would let
// SysTick and the core's time drift apart.
void Machine::setClockHz(std::uint32_t hz) {
  scs_.setSystemClockHz(hz);
  clock_.setHz(hz);
}

// A range outside the memories throws before any cache is dropped. The end given to dropCode is
// exclusive: four bytes at 0x20000100 drop the code from there up to 0x20000104.
void Machine::writeMemory(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  memory_.write(address, bytes);
  blocks_.clear();
  traps_.clear();
  if (!bytes.empty()) emu_.dropCode(address, static_cast<std::uint32_t>(address + bytes.size()));
}

bool Machine::eraseFlash(std::uint32_t address, std::uint32_t length) {
  if (!kFlash.holds(address, length) || address % MEMORY_FLASH_ERASE_BLOCK != 0 ||
      length % MEMORY_FLASH_ERASE_BLOCK != 0)
    return false;
  writeMemory(address, std::vector<std::uint8_t>(length, 0xFF));
  return true;
}

// The bytes replace the old ones outright, whether or not the range was erased before.
bool Machine::programFlash(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  if (!kFlash.holds(address, bytes.size())) return false;
  writeMemory(address, bytes);
  return true;
}

// Covers all of flash, because the erases and writes before it may have touched any part.
// writeMemory drops translations range by range but does not tell the loop or the run control.
void Machine::flashProgrammed() {
  emu_.dropCode(kFlash.base, kFlash.base + kFlash.size);
  loop_.forgetCode();
  control_.codeRewritten(kFlash.base, kFlash.base + kFlash.size);
}

// A range within one memory is read in one go. Any other goes byte by byte, so it may run from a
// memory into registers, and a single byte with nothing behind it fails the whole read.
std::optional<std::vector<std::uint8_t>> Machine::debugRead(std::uint32_t address, std::size_t length) {
  if (Memory::regionHolding(address, length) != nullptr) return memory_.read(address, length);
  std::vector<std::uint8_t> out(length);
  for (std::size_t i = 0; i < length; ++i) {
    const auto a = static_cast<std::uint32_t>(address + i);
    if (Memory::regionHolding(a, 1) != nullptr) {
      out[i] = memory_.read(a, 1)[0];
    } else if (const auto word = bus_.peek(a)) {
      out[i] = static_cast<std::uint8_t>(*word);
    } else {
      return std::nullopt;
    }
  }
  return out;
}

bool Machine::debugWrite(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  if (Memory::regionHolding(address, bytes.size()) != nullptr) {
    writeMemory(address, bytes);
    // writeMemory does not tell the run control about new code, so this path has to.
    control_.codeRewritten(address, static_cast<std::uint32_t>(address + bytes.size()));
    return true;
  }
  // A register write of its own width where it can be one, as the core's.
  const std::size_t n = bytes.size();
  // The bytes 78 56 34 12 at an aligned address become one write of 0x12345678, not four byte
  // writes that a register could take differently. Other lengths go byte by byte and stop at the
  // first that fails, with the earlier ones already written.
  if ((n == 2 || n == 4) && address % n == 0) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < n; ++i) value |= std::uint32_t{bytes[i]} << (8 * i);
    return bus_.poke(address, static_cast<unsigned>(n), value);
  }
  for (std::size_t i = 0; i < n; ++i)
    if (!bus_.poke(static_cast<std::uint32_t>(address + i), 1, bytes[i])) return false;
  return true;
}

// Counts on the ids of s0 to s31 being consecutive. n is not checked and must be below 32.
std::uint32_t Machine::singleReg(unsigned n) const { return emu_.reg(UC_ARM_REG_S0 + static_cast<int>(n)); }

void Machine::setSingleReg(unsigned n, std::uint32_t value) { emu_.setReg(UC_ARM_REG_S0 + static_cast<int>(n), value); }

std::uint32_t Machine::fpscr() const { return emu_.reg(UC_ARM_REG_FPSCR); }

void Machine::setFpscr(std::uint32_t value) { emu_.setReg(UC_ARM_REG_FPSCR, value); }

namespace {
// Sp is not among them: it names whichever stack pointer is in use and takes the plain path.
bool privilegedOnly(CoreRegister r) {
  return r == CoreRegister::Msp || r == CoreRegister::Psp || r == CoreRegister::Control;
}
}  // namespace

// Hides the emulator's own mark in CONTROL from callers. state() reads the emulator directly, as a
// snapshot has to keep it.
std::uint32_t Machine::reg(CoreRegister r) const {
  const std::uint32_t value = privilegedOnly(r) ? emu_.privilegedReg(unicornId(r)) : emu_.reg(unicornId(r));
  return r == CoreRegister::Control ? value & ~kControlEmulatorFpMark : value;
}

// CONTROL counts as a stack pointer change because its SPSEL bit picks which of the two SP stands
// for.
void Machine::setReg(CoreRegister r, std::uint32_t value) {
  // A stack pointer set from outside (a debugger): the stack watch looks at
  // it before the core goes on.
  if (r == CoreRegister::Sp || r == CoreRegister::Msp || r == CoreRegister::Psp || r == CoreRegister::Control)
    loop_.checkStackNext();
  if (privilegedOnly(r)) return emu_.setPrivilegedReg(unicornId(r), value);
  emu_.setReg(unicornId(r), value);
}

// One pass serves both directions: saving fills each value before io.field, loading writes back
// what io.field put in it. SP itself is not stored, since CONTROL, MSP and PSP determine it.
void Machine::state(StateIo& io) {
  StateIo::Group g(io, "core");
  clock_.state(io);
  // The registers, in the order a load writes them back: CONTROL first and
  // the stack pointers through the privileged path (the emulator drops their
  // writes while it sees unprivileged thread mode); CONTROL as the emulator
  // holds it, with its own FP mark; xPSR, then PC last.
  struct Reg {
    const char* name;
    int id;
  };
  static constexpr Reg kPrivileged[] = {{"control", UC_ARM_REG_CONTROL}, {"msp", UC_ARM_REG_MSP}, {"psp", UC_ARM_REG_PSP}};
  static constexpr Reg kPlain[] = {
      {"r0", UC_ARM_REG_R0},   {"r1", UC_ARM_REG_R1},     {"r2", UC_ARM_REG_R2},           {"r3", UC_ARM_REG_R3},
      {"r4", UC_ARM_REG_R4},   {"r5", UC_ARM_REG_R5},     {"r6", UC_ARM_REG_R6},           {"r7", UC_ARM_REG_R7},
      {"r8", UC_ARM_REG_R8},   {"r9", UC_ARM_REG_R9},     {"r10", UC_ARM_REG_R10},         {"r11", UC_ARM_REG_R11},
      {"r12", UC_ARM_REG_R12}, {"lr", UC_ARM_REG_LR},     {"primask", UC_ARM_REG_PRIMASK}, {"basepri", UC_ARM_REG_BASEPRI},
      {"faultmask", UC_ARM_REG_FAULTMASK}, {"fpscr", UC_ARM_REG_FPSCR}};
  {
    StateIo::Group regs(io, "registers");
    for (const Reg& r : kPrivileged) {
      std::uint32_t v = io.saving() ? emu_.privilegedReg(r.id) : 0;
      io.field(r.name, v);
      if (io.loading()) emu_.setPrivilegedReg(r.id, v);
    }
    for (const Reg& r : kPlain) {
      std::uint32_t v = io.saving() ? emu_.reg(r.id) : 0;
      io.field(r.name, v);
      if (io.loading()) emu_.setReg(r.id, v);
    }
    for (unsigned n = 0; n < 32; ++n) {
      std::uint32_t v = io.saving() ? singleReg(n) : 0;
      io.field(fmt::format("s{}", n), v);
      if (io.loading()) setSingleReg(n, v);
    }
    std::uint32_t xpsr = io.saving() ? emu_.reg(UC_ARM_REG_XPSR) : 0;
    std::uint32_t pc = io.saving() ? emu_.reg(UC_ARM_REG_PC) : 0;
    io.field("xpsr", xpsr);
    io.field("pc", pc);
    if (io.loading()) {
      emu_.setReg(UC_ARM_REG_XPSR, xpsr);
      // The emulator takes the Thumb state from bit 0 of a PC write.
      emu_.setReg(UC_ARM_REG_PC, pc | ((xpsr & kXpsrThumb) != 0 ? 1 : 0));
    }
  }
  memory_.state(io);
  nvic_.state(io);
  scs_.state(io);
  dwt_.state(io);
  itm_.state(io);
  tpiu_.state(io);
  exceptions_.state(io);
  loop_.state(io);
  io.field("resetRequested", resetRequested_);
  if (io.loading()) {
    // What the core has seen of the code is cache, made again as it runs.
    blocks_.clear();
    traps_.restored();
  }
}

}  // namespace vandrel::sim
