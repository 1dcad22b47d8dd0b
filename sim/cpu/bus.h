// The peripheral bus: register blocks at their base addresses, each behind an
// optional clock gate.
//
// A block is mapped into the emulator (uc_mmio_map) only when it is first
// touched while clocked, from the emulator's unmapped-access hook; an access
// to an address with no block, or to a block whose clock is off, finds
// nothing mapped and becomes a precise bus fault. A block whose clock goes
// off is unmapped again at the next block boundary (unmapUnclocked).
//
// The bit-band aliases (ARMv7-M A3.7.3): each word of an alias is one bit of
// its region, SRAM's at 0x22000000 and the peripherals' at 0x42000000. A read
// gives the bit in bit 0; a write of bit 0 sets or clears it, a
// read-modify-write of the region's word that nothing else can split. A
// peripheral bit goes through its block as any access does (observers, side
// effects of the read). Only the alias words of something that answers are
// mapped: SRAM's bits, and a block's while it is mapped itself; any other
// alias access finds nothing and is the same precise bus fault (or
// unmodelled block) as an access to its word. The alias is not executable:
// a fetch from it is an instruction bus fault.
//
// Addresses the chip has blocks at but the board does not model: with
// reportUnmodelled, an access in the peripheral region or the private
// peripheral bus that no attached block answers ends the run (takeUnmodelled)
// instead of becoming a bus fault that the firmware would take for its own.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// An access to a block the board does not model, to a feature of a modelled
// block that its model lacks, or (`unimplemented`) to a register of a
// modelled block that its model does not implement.
struct UnmodelledAccess {
  std::string block;  // the chip's name for it, or "the block" (the message adds its address)
  std::uint32_t base;
  std::uint32_t address;
  std::uint32_t pc;
  bool write;
  // A feature of a modelled block that its model lacks ("capture mode
  // (TAMR.TAMR 3)"); empty for a block with no model.
  std::string feature = {};
  bool unimplemented = false;
  // "UART3 at 0x4000f000 is not modelled (read of 0x4000f018)",
  // "TIMER0 at 0x40030000: capture mode (TAMR.TAMR 3) is not modelled (write of 0x40030004)", or
  // "UART0 at 0x4000c000 does not implement the register at offset 0x048 (read of 0x4000c048)"
  std::string describe() const;
};

// The firmware's accesses to one register that its block's model does not
// implement.
struct UnimplementedRegister {
  std::string_view block;
  std::uint32_t base;
  std::uint32_t offset;  // of the word
  std::uint64_t reads = 0;
  std::uint64_t writes = 0;
};

// A block of the chip that the board does not model, for the message.
struct UnmodelledBlock {
  std::string_view name;
  std::uint32_t base;
  std::uint32_t size;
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
  // `answersAnyway` names the accesses (offset, write) that it answers while
  // `clocked` says no: the block is mapped for such an access, and unmapped
  // again at the next block boundary.
  using Answers = std::function<bool(std::uint32_t offset, bool write)>;
  void attach(std::uint32_t base, Peripheral& peripheral, std::function<bool()> clocked = {},
              Answers answersAnyway = {});
  void onAccess(MmioObserver observer) { observers_.push_back(std::move(observer)); }
  // Told of each block (or alias) the bus maps, before the access that
  // mapped it goes on.
  void onMapped(std::function<void(std::uint32_t base, std::uint32_t size)> listener) {
    mapped_ = std::move(listener);
  }

  // A debugger's access: a read is the register's peek (no side effects);
  // a write acts as the core's, observers included. Empty or false where no
  // clocked block answers.
  std::optional<std::uint32_t> peek(std::uint32_t address);
  bool poke(std::uint32_t address, unsigned size, std::uint32_t value);

  // The access that ended the last run with an unmapped-memory error.
  std::optional<BusFaultInfo> takeFault() { return std::exchange(fault_, std::nullopt); }

  // From now on an access in the peripheral region or the private
  // peripheral bus with no block attached is reported, not faulted; `known`
  // names the chip's blocks there that are not modelled.
  void reportUnmodelled(std::vector<UnmodelledBlock> known);
  // Whether an unmodelled access ended the last run (once per access), and
  // the last such access.
  bool takeUnmodelled() { return std::exchange(unmodelledStop_, false); }
  // From a model's register access: the block's feature that the access
  // selected is not modelled. Kept as the last unmodelled access; the run
  // loop is told apart (a stop from within an access waits for the block's
  // end).
  UnmodelledAccess unsupported(std::string block, std::uint32_t base, std::uint32_t address, bool write,
                               std::string feature);
  const std::optional<UnmodelledAccess>& lastUnmodelled() const { return unmodelled_; }

  // Accesses to registers that their block's model does not implement
  // (Peripheral::implements), by block and offset in the order first seen.
  // With `stop` set, the first one also calls it (the machine then ends the
  // run at the next block boundary), and is the last unmodelled access.
  void stopAtUnimplemented(std::function<void(const UnmodelledAccess&)> stop) { strictStop_ = std::move(stop); }
  const std::vector<UnimplementedRegister>& unimplementedRegisters() const { return unimplemented_; }

  // Set by every register write (a write may gate a clock); the run loop
  // then calls unmapUnclocked at the next block.
  bool recheckDue() const { return recheck_; }
  void unmapUnclocked();

 private:
  struct BitBand {
    Bus* bus;
    std::uint32_t region;  // the base of the bits' region
    std::uint32_t alias;   // the alias word of bit 0 of `region`
    std::uint32_t aliasSize;
  };
  struct Block {
    Bus* bus;
    std::uint32_t base;
    std::uint32_t size;
    Peripheral* peripheral;
    std::function<bool()> clocked;
    Answers answersAnyway;
    bool mapped = false;
    // The block's words in the peripheral bit-band alias; aliasSize 0 when
    // the block lies outside the bit-band region.
    BitBand band{};
    bool aliasMapped = false;
  };

  static bool onUnmapped(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t value, void* self);
  static uint64_t onRead(uc_engine* uc, uint64_t offset, unsigned size, void* block);
  static void onWrite(uc_engine* uc, uint64_t offset, unsigned size, uint64_t value, void* block);

  static uint64_t onBitBandRead(uc_engine* uc, uint64_t offset, unsigned size, void* region);
  static void onBitBandWrite(uc_engine* uc, uint64_t offset, unsigned size, uint64_t value, void* region);
  // The bit of the word at `alias offset` in `band`: its word and bit number.
  static std::pair<std::uint32_t, unsigned> bitOf(const BitBand& band, std::uint32_t offset);
  std::uint32_t readRegionWord(std::uint32_t address);
  void writeRegionWord(std::uint32_t address, std::uint32_t value);

  bool unmapped(uc_mem_type type, std::uint32_t address);
  // Maps what answers at `address` (a block, or its bit-band alias words)
  // and says so; the emulator then retries the access.
  bool mapOnDemand(std::uint32_t address, bool write);
  void reportUnmodelledAccess(std::uint32_t word, std::uint32_t address, bool write);
  bool unmodelledAt(std::uint32_t address) const;
  std::uint32_t read(Block& block, std::uint32_t offset, unsigned size);
  void write(Block& block, std::uint32_t offset, unsigned size, std::uint32_t value, bool byCore = true);
  void countUnimplemented(Block& block, std::uint32_t word, bool write, std::uint32_t pc);
  Block* find(std::uint32_t address);
  std::uint32_t pcOf(std::uint32_t address, bool write) const {
    return accessPc_ ? accessPc_(address, write) : emu_.reg(UC_ARM_REG_PC);
  }

  Emulator& emu_;
  CallbackFailure& failure_;
  AccessClock clock_;
  AccessPc accessPc_;
  std::vector<std::unique_ptr<Block>> blocks_;
  // Those mapped (the block or its alias words), in the order mapped: the
  // recheck after each register write looks at these only.
  std::vector<Block*> mappedBlocks_;
  std::vector<MmioObserver> observers_;
  std::function<void(std::uint32_t, std::uint32_t)> mapped_;
  std::optional<BusFaultInfo> fault_;
  std::optional<UnmodelledAccess> unmodelled_;
  bool unmodelledStop_ = false;
  bool reportUnmodelled_ = false;
  std::vector<UnmodelledBlock> knownUnmodelled_;
  std::function<void(const UnmodelledAccess&)> strictStop_;
  std::vector<UnimplementedRegister> unimplemented_;
  BitBand sramBand_;
  bool recheck_ = false;
  EmulatorHook unmappedHook_;
};

}  // namespace vandrel::sim
