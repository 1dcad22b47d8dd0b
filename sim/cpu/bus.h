// The peripheral bus: register blocks at their base addresses, each behind an
// optional clock gate.
//
// A block is mapped into the emulator (uc_mmio_map) only when it is first
// touched while clocked, from the emulator's unmapped-access hook; an access
// to an address with no block, or to a block whose clock is off, finds
// nothing mapped and becomes a precise bus fault. A block whose clock goes
// off is unmapped again at the next block boundary (unmapUnclocked).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "sim/core/peripheral.h"
#include "sim/core/time.h"
#include "sim/cpu/callback_failure.h"
#include "sim/cpu/emulator.h"

namespace vandrel::sim {

// One peripheral register access, as the core made it: `value` is what was
// written or what the load got, `size` in bytes.
struct MmioAccess {
  SimTime time;
  std::uint32_t pc;
  std::uint32_t address;
  std::uint32_t value;
  std::uint8_t size;
  bool write;
  std::string_view block;
};
using MmioObserver = std::function<void(const MmioAccess&)>;

// An access that found nothing to answer it.
struct BusFaultInfo {
  enum class Access { Read, Write, Fetch };
  Access access;
  std::uint32_t address;
  std::uint32_t pc;  // the accessing instruction (the fetch address for a fetch)
};

class Bus {
 public:
  // Called before every register access with the accessing instruction's
  // address: brings the core's clock and the scheduler up to that
  // instruction and returns its time.
  using AccessClock = std::function<SimTime(std::uint32_t pc)>;
  // The instruction making a data access to `address` (a write or not) now;
  // empty: PC as the emulator has it.
  using AccessPc = std::function<std::uint32_t(std::uint32_t address, bool write)>;

  Bus(Emulator& emu, CallbackFailure& failure, AccessClock clock, AccessPc accessPc = {});

  // `clocked` decides whether the block answers; empty means always.
  void attach(std::uint32_t base, Peripheral& peripheral, std::function<bool()> clocked = {});
  void onAccess(MmioObserver observer) { observers_.push_back(std::move(observer)); }

  // The access that ended the last run with an unmapped-memory error.
  std::optional<BusFaultInfo> takeFault() { return std::exchange(fault_, std::nullopt); }

  // Set by every register write (a write may gate a clock); the run loop
  // then calls unmapUnclocked at the next block.
  bool recheckDue() const { return recheck_; }
  void unmapUnclocked();

 private:
  struct Block {
    Bus* bus;
    std::uint32_t base;
    std::uint32_t size;
    Peripheral* peripheral;
    std::function<bool()> clocked;
    bool mapped = false;
  };

  static bool onUnmapped(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t value, void* self);
  static uint64_t onRead(uc_engine* uc, uint64_t offset, unsigned size, void* block);
  static void onWrite(uc_engine* uc, uint64_t offset, unsigned size, uint64_t value, void* block);

  bool unmapped(uc_mem_type type, std::uint32_t address);
  std::uint32_t read(Block& block, std::uint32_t offset, unsigned size);
  void write(Block& block, std::uint32_t offset, unsigned size, std::uint32_t value);
  Block* find(std::uint32_t address);
  std::uint32_t pcOf(std::uint32_t address, bool write) const {
    return accessPc_ ? accessPc_(address, write) : emu_.reg(UC_ARM_REG_PC);
  }

  Emulator& emu_;
  CallbackFailure& failure_;
  AccessClock clock_;
  AccessPc accessPc_;
  std::vector<std::unique_ptr<Block>> blocks_;
  std::vector<MmioObserver> observers_;
  std::optional<BusFaultInfo> fault_;
  bool recheck_ = false;
  EmulatorHook unmappedHook_;
};

}  // namespace vandrel::sim
