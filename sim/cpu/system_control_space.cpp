/*
 * Routes each access to the core's control registers to the part whose holds() claims the offset.
 * An access is first rounded down to its word, then checked for privilege, then offered to the
 * parts in turn. The NVIC registers, the control block and SysTick's callback all work on the same
 * Nvic, which must outlive this object.
 */
#include "sim/cpu/system_control_space.h"

namespace vandrel::sim {

SystemControlSpace::SystemControlSpace(Nvic& nvic, Scheduler& scheduler, std::function<unsigned()> currentException,
                                       std::function<bool()> unprivileged)
    : nvicRegisters_(nvic),
      scb_(nvic, std::move(currentException)),
      // Until reset() gives the system clock, the one at power-on: PIOSC.
      sysTick_(scheduler, [&nvic] { nvic.setPending(Nvic::kSysTick); }, SYSCTL_PIOSC_FREQ),
      unprivileged_(std::move(unprivileged)) {}

// The Nvic is not reset here; its state is its own.
void SystemControlSpace::reset(std::uint32_t systemClockHz) {
  scb_.reset();
  fpu_.reset();
  mpu_.reset();
  sysTick_.reset(systemClockHz);
  refused_ = 0;
}

// With no callback, accesses count as privileged. A refused read gives 0 and a refused write is
// dropped, and both are counted.
bool SystemControlSpace::refuses(std::uint32_t offset, bool write) {
  if (!unprivileged_ || !unprivileged_()) return false;
  if (unprivilegedMayAccess(offset, write)) return false;
  ++refused_;
  return true;
}

std::uint32_t SystemControlSpace::read(std::uint32_t offset) {
  offset &= ~3u;
  if (refuses(offset, false)) return 0;
  if (SysTick::holds(offset)) return sysTick_.read(offset);
  if (NvicRegisters::holds(offset)) return nvicRegisters_.read(offset);
  if (SystemControlBlock::holds(offset)) return scb_.read(offset);
  if (FpuControl::holds(offset)) return fpu_.read(offset);
  if (Mpu::holds(offset)) return mpu_.read(offset);
  // One table entry for each word: the offset PID4 + 8 gives entry 2.
  if (offset >= NVIC_O_PID4 && offset <= NVIC_O_CID3) return NVIC_ID_BYTES[(offset - NVIC_O_PID4) / 4];
  return 0;
}

std::uint32_t SystemControlSpace::peek(std::uint32_t offset) {
  // SysTick has its own peek because a read of its CTRL clears COUNTFLAG.
  offset &= ~3u;
  if (SysTick::holds(offset)) return sysTick_.peek(offset);
  return read(offset);
}

void SystemControlSpace::write(std::uint32_t offset, std::uint32_t value) {
  offset &= ~3u;
  if (refuses(offset, true)) return;
  if (SysTick::holds(offset)) return sysTick_.write(offset, value);
  if (NvicRegisters::holds(offset)) return nvicRegisters_.write(offset, value);
  if (SystemControlBlock::holds(offset)) return scb_.write(offset, value);
  if (FpuControl::holds(offset)) return fpu_.write(offset, value);
  if (Mpu::holds(offset)) return mpu_.write(offset, value);
}

void SystemControlSpace::writeLanes(std::uint32_t offset, std::uint32_t value, std::uint32_t mask) {
  offset &= ~3u;
  // The lanes not stored become zeros, which these registers ignore. Merging instead would write
  // back the ones read: a clear-enable word reading 0x5 would disable interrupts 0 and 2 on a
  // store to another byte.
  if (NvicRegisters::actsOnOnes(offset) || SystemControlBlock::actsOnOnes(offset)) return write(offset, value & mask);
  Peripheral::writeLanes(offset, value, mask);
}

void SystemControlSpace::state(StateIo& io) {
  StateIo::Group g(io, "SCS");
  scb_.state(io);
  fpu_.state(io);
  mpu_.state(io);
  sysTick_.state(io);
  io.field("refused", refused_);
}

}  // namespace vandrel::sim
