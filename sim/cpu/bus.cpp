#include "sim/cpu/bus.h"

#include <fmt/format.h>

#include "sim/cpu/memory.h"
#include "sim/cpu/sim_error.h"

namespace vandrel::sim {
namespace {

std::uint32_t laneMask(unsigned size) { return size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1; }

}  // namespace

Bus::Bus(Emulator& emu, CallbackFailure& failure, AccessClock clock, AccessPc accessPc)
    : emu_(emu), failure_(failure), clock_(std::move(clock)), accessPc_(std::move(accessPc)) {
  unmappedHook_ = emu_.addMemoryEventHook(UC_HOOK_MEM_UNMAPPED, &Bus::onUnmapped, this);
}

void Bus::attach(std::uint32_t base, Peripheral& peripheral, std::function<bool()> clocked) {
  const std::uint32_t size = peripheral.size();
  if (size == 0 || size % 0x1000 != 0 || base % 0x1000 != 0)
    throw SimError(fmt::format("{} at 0x{:08x}: a register block is whole 4 KiB pages", peripheral.name(), base));
  const std::uint64_t end = std::uint64_t{base} + size;
  for (const MemoryRegion& r : {kFlash, kRom, kSram})
    if (base < std::uint64_t{r.base} + r.size && r.base < end)
      throw SimError(fmt::format("{} at 0x{:08x} overlaps {}", peripheral.name(), base, r.name));
  for (const auto& b : blocks_)
    if (base < std::uint64_t{b->base} + b->size && b->base < end)
      throw SimError(fmt::format("{} at 0x{:08x} overlaps {} at 0x{:08x}", peripheral.name(), base,
                                 b->peripheral->name(), b->base));
  blocks_.push_back(std::make_unique<Block>(Block{this, base, size, &peripheral, std::move(clocked)}));
}

Bus::Block* Bus::find(std::uint32_t address) {
  for (const auto& b : blocks_)
    if (address - b->base < b->size) return b.get();
  return nullptr;
}

bool Bus::onUnmapped(uc_engine*, uc_mem_type type, uint64_t address, int, int64_t, void* self) {
  Bus& bus = *static_cast<Bus*>(self);
  return bus.failure_.guard([&] { return bus.unmapped(type, static_cast<std::uint32_t>(address)); }, false);
}

bool Bus::unmapped(uc_mem_type type, std::uint32_t address) {
  if (type == UC_MEM_FETCH_UNMAPPED) {
    fault_ = BusFaultInfo{BusFaultInfo::Access::Fetch, address, address};
    return false;
  }
  Block* b = find(address);
  if (b != nullptr && !b->mapped && (!b->clocked || b->clocked())) {
    // Mapping from this hook and returning true makes the emulator retry the
    // access, which now reaches the block.
    emu_.mapMmio(b->base, b->size, &Bus::onRead, &Bus::onWrite, b);
    b->mapped = true;
    return true;
  }
  const bool write = type == UC_MEM_WRITE_UNMAPPED;
  fault_ = BusFaultInfo{write ? BusFaultInfo::Access::Write : BusFaultInfo::Access::Read, address,
                        pcOf(address, write)};
  return false;
}

void Bus::unmapUnclocked() {
  recheck_ = false;
  for (const auto& b : blocks_) {
    if (b->mapped && b->clocked && !b->clocked()) {
      emu_.unmap(b->base, b->size);
      b->mapped = false;
    }
  }
}

uint64_t Bus::onRead(uc_engine*, uint64_t offset, unsigned size, void* block) {
  Block& b = *static_cast<Block*>(block);
  return b.bus->failure_.guard([&] { return b.bus->read(b, static_cast<std::uint32_t>(offset), size); },
                               std::uint32_t{0});
}

void Bus::onWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* block) {
  Block& b = *static_cast<Block*>(block);
  b.bus->failure_.guard(
      [&] {
        b.bus->write(b, static_cast<std::uint32_t>(offset), size, static_cast<std::uint32_t>(value));
        return true;
      },
      false);
}

std::uint32_t Bus::read(Block& b, std::uint32_t offset, unsigned size) {
  const std::uint32_t pc = pcOf(b.base + offset, false);
  const SimTime time = clock_(pc);
  const unsigned shift = 8 * (offset & 3);
  const std::uint32_t value = (b.peripheral->read(offset & ~3u) >> shift) & laneMask(size);
  const MmioAccess access{time, pc, b.base + offset, value, static_cast<std::uint8_t>(size), false, b.peripheral->name()};
  for (const auto& o : observers_) o(access);
  return value;
}

void Bus::write(Block& b, std::uint32_t offset, unsigned size, std::uint32_t value) {
  const std::uint32_t pc = pcOf(b.base + offset, true);
  const SimTime time = clock_(pc);
  value &= laneMask(size);
  if (size >= 4) {
    b.peripheral->write(offset & ~3u, value);
  } else {
    // A narrow store merges into its word, without the side effects of a read.
    const unsigned shift = 8 * (offset & 3);
    const std::uint32_t mask = laneMask(size) << shift;
    const std::uint32_t old = b.peripheral->peek(offset & ~3u);
    b.peripheral->write(offset & ~3u, (old & ~mask) | (value << shift));
  }
  recheck_ = true;
  const MmioAccess access{time, pc, b.base + offset, value, static_cast<std::uint8_t>(size), true, b.peripheral->name()};
  for (const auto& o : observers_) o(access);
}

}  // namespace vandrel::sim
