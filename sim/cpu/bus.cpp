/*
 * Carries the core's accesses to peripheral models and translates bit-band aliases. Blocks are not
 * mapped when attached: the first access lands in the unmapped hook, where mapOnDemand() maps the
 * block if its clock allows, and the retried access arrives at onRead() or onWrite(). From there
 * read() and write() take the time, call the model and tell the observers. What cannot be mapped
 * ends as a bus fault in fault_ or as a report in unmodelled_. unmapUnclocked() takes blocks whose
 * clock has stopped out of the map again, so that their next access comes back to the hook;
 * recheck_ records that such a pass is due.
 */
#include "sim/cpu/bus.h"

#include <algorithm>

#include <fmt/format.h>

#include "sim/cpu/memory.h"
#include "sim/cpu/sim_error.h"

namespace vandrel::sim {
namespace {

// Size 1 gives 0xFF and size 2 gives 0xFFFF; 4 is handled apart because shifting a 32-bit value by
// 32 is undefined.
std::uint32_t laneMask(unsigned size) { return size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1; }

constexpr MemoryRegion kPeripherals{"peripherals", MEMORY_PERIPH_BASE, MEMORY_PERIPH_SIZE};
constexpr MemoryRegion kPrivatePeripherals{"private peripheral bus", MEMORY_PPB_BASE, MEMORY_PPB_SIZE};
// The alias words a bit-band access may touch: the aliases of the bit-band
// regions, 32 alias bytes (8 words) per region byte.
constexpr std::uint32_t kAliasBytesPerByte = MEMORY_BITBAND_ALIAS_SIZE / MEMORY_BITBAND_SIZE;
// bitOf() counts 4 alias bytes per bit and 8 bits per byte, which holds only for this ratio.
static_assert(kAliasBytesPerByte == 32);
constexpr MemoryRegion kPeripheralBitBand{"peripheral bit-band region", MEMORY_PERIPH_BITBAND_BASE,
                                          MEMORY_BITBAND_SIZE};
constexpr MemoryRegion kPeripheralAlias{"peripheral bit-band alias", MEMORY_PERIPH_BITBAND_ALIAS,
                                        MEMORY_BITBAND_ALIAS_SIZE};

}  // namespace

std::string UnmodelledAccess::describe() const {
  if (!feature.empty())
    return fmt::format("{} at 0x{:08x}: {} is not modelled ({} of 0x{:08x})", block, base, feature,
                       write ? "write" : "read", address);
  // The offset is rounded down to its word, as registers are counted by word: an access at base +
  // 6 is reported at offset 0x004.
  if (unimplemented)
    return fmt::format("{} at 0x{:08x} does not implement the register at offset 0x{:03x} ({} of 0x{:08x})", block,
                       base, (address - base) & ~3u, write ? "write" : "read", address);
  return fmt::format("{} at 0x{:08x} is not modelled ({} of 0x{:08x})", block, base, write ? "write" : "read",
                     address);
}

Bus::Bus(Emulator& emu, CallbackFailure& failure, AccessClock clock, AccessPc accessPc)
    : emu_(emu),
      failure_(failure),
      clock_(std::move(clock)),
      accessPc_(std::move(accessPc)),
      sramBand_{this, kSram.base,
                MEMORY_SRAM_BITBAND_ALIAS + (kSram.base - MEMORY_SRAM_BITBAND_BASE) * kAliasBytesPerByte,
                kSram.size * kAliasBytesPerByte} {
  // A fetch from a mapped alias is a protection error (mmio is read and
  // write only); one from anywhere unmapped is an unmapped access.
  unmappedHook_ = emu_.addMemoryEventHook(UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_FETCH_PROT, &Bus::onUnmapped, this);
  // SRAM has no clock to wait for, so its alias is mapped at once. The emulator keeps the
  // addresses of this bus and of sramBand_ as callback data, so neither may move while the hooks
  // are in place.
  emu_.mapMmio(sramBand_.alias, sramBand_.aliasSize, &Bus::onBitBandRead, &Bus::onBitBandWrite, &sramBand_);
}

void Bus::reportUnmodelled(std::vector<UnmodelledBlock> known) {
  reportUnmodelled_ = true;
  knownUnmodelled_ = std::move(known);
}

bool Bus::unmodelledAt(std::uint32_t address) const {
  return reportUnmodelled_ && (kPeripherals.holds(address, 1) || kPrivatePeripherals.holds(address, 1));
}

std::pair<std::uint32_t, unsigned> Bus::bitOf(const BitBand& band, std::uint32_t offset) {
  // Alias word w is bit w % 8 of region byte w / 8; as a bit of the region's
  // word, it is bit 8 * (byte % 4) + w % 8 of the word at byte & ~3.
  const std::uint32_t byte = offset / kAliasBytesPerByte;
  // For alias offset 0xD4 (212), the byte is 212 / 32 = 6 and the bit is 53 % 8 = 5, which makes
  // it bit 8 * 2 + 5 = 21 of the word at region + 4.
  const unsigned bit = (offset / 4) % 8;
  return {band.region + (byte & ~3u), 8 * (byte & 3u) + bit};
}

// Only the alias words of SRAM and of mapped blocks are mapped, so the word
// is always one of theirs.
std::uint32_t Bus::readRegionWord(std::uint32_t address) {
  if (Block* b = find(address)) return read(*b, address - b->base, 4);
  std::array<std::uint8_t, 4> b{};
  emu_.read(address, b);
  return b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

void Bus::writeRegionWord(std::uint32_t address, std::uint32_t value) {
  if (Block* b = find(address)) return write(*b, address - b->base, 4, value);
  const std::array<std::uint8_t, 4> bytes{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                          static_cast<std::uint8_t>(value >> 16),
                                          static_cast<std::uint8_t>(value >> 24)};
  emu_.write(address, bytes);
}

uint64_t Bus::onBitBandRead(uc_engine*, uint64_t offset, unsigned, void* region) {
  BitBand& band = *static_cast<BitBand*>(region);
  return band.bus->failure_.guard(
      [&] {
        const auto [word, bit] = bitOf(band, static_cast<std::uint32_t>(offset));
        return (band.bus->readRegionWord(word) >> bit) & 1u;
      },
      std::uint32_t{0});
}

// Only bit 0 of the stored value counts. The store becomes a read and a write of the whole region
// word, so a peripheral model sees both, with the neighbouring bits written back as they were
// read, and observers are told of two word accesses.
void Bus::onBitBandWrite(uc_engine*, uint64_t offset, unsigned, uint64_t value, void* region) {
  BitBand& band = *static_cast<BitBand*>(region);
  band.bus->failure_.guard(
      [&] {
        const auto [word, bit] = bitOf(band, static_cast<std::uint32_t>(offset));
        const std::uint32_t old = band.bus->readRegionWord(word);
        const std::uint32_t mask = 1u << bit;
        band.bus->writeRegionWord(word, (value & 1u) ? old | mask : old & ~mask);
        return true;
      },
      false);
}

// Checks everything before adding the block, so a refused one leaves the bus unchanged. Ends are
// computed in 64 bits because a block at the top of the address space ends at 2^32, which would
// wrap to 0. The bus keeps a plain pointer to the peripheral, so the caller must keep it alive.
// Blocks are held by unique_ptr because the emulator callbacks and mappedBlocks_ point at them
// while blocks_ grows.
void Bus::attach(std::uint32_t base, Peripheral& peripheral, std::function<bool()> clocked, Answers answersAnyway) {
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
  auto block =
      std::make_unique<Block>(Block{this, base, size, &peripheral, std::move(clocked), std::move(answersAnyway)});
  // A block 0x10000 into the bit-band region gets its alias 0x200000 into the alias region. Any
  // other block gets no alias range, which mapOnDemand() recognises by an alias size of 0.
  if (kPeripheralBitBand.holds(base, size))
    block->band = BitBand{this, base,
                          kPeripheralAlias.base + (base - kPeripheralBitBand.base) * kAliasBytesPerByte,
                          size * kAliasBytesPerByte};
  blocks_.push_back(std::move(block));
}

Bus::Block* Bus::find(std::uint32_t address) {
  // An address below the base wraps to a large unsigned offset, so one comparison tests both ends.
  for (const auto& b : blocks_)
    if (address - b->base < b->size) return b.get();
  return nullptr;
}

bool Bus::onUnmapped(uc_engine*, uc_mem_type type, uint64_t address, int, int64_t, void* self) {
  Bus& bus = *static_cast<Bus*>(self);
  return bus.failure_.guard([&] { return bus.unmapped(type, static_cast<std::uint32_t>(address)); }, false);
}

// Returning true makes the emulator retry the access; false ends it. The order matters: fetches
// are refused before any mapping, since register blocks cannot be executed, and mapping is tried
// before anything is recorded. An attached block that is without its clock is found by find(), so
// it gives a bus fault and not an unmodelled report.
bool Bus::unmapped(uc_mem_type type, std::uint32_t address) {
  if (type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT) {
    fault_ = BusFaultInfo{BusFaultInfo::Access::Fetch, address, address};
    return false;
  }
  const bool write = type == UC_MEM_WRITE_UNMAPPED;
  if (mapOnDemand(address, write)) return true;
  // An alias word stands for its region's word.
  const std::uint32_t word = kPeripheralAlias.holds(address, 1)
                                 ? kPeripheralBitBand.base + (address - kPeripheralAlias.base) / kAliasBytesPerByte
                                 : address;
  if (find(word) == nullptr && unmodelledAt(word)) {
    reportUnmodelledAccess(word, address, write);
    return false;
  }
  fault_ = BusFaultInfo{write ? BusFaultInfo::Access::Write : BusFaultInfo::Access::Read, address,
                        pcOf(address, write)};
  return false;
}

// Asks the model's own peek(), without advancing the clock or telling observers. The addressed
// byte ends up lowest: offset 6 gives the word at 4 shifted right by 16, with the bits above left
// unmasked.
std::optional<std::uint32_t> Bus::peek(std::uint32_t address) {
  Block* b = find(address);
  if (b == nullptr || (b->clocked && !b->clocked())) return std::nullopt;
  const std::uint32_t offset = address - b->base;
  return b->peripheral->peek(offset & ~3u) >> (8 * (offset & 3));
}

// Takes the same path as a store by the core, observers included, except that an unimplemented
// register is not counted.
bool Bus::poke(std::uint32_t address, unsigned size, std::uint32_t value) {
  Block* b = find(address);
  if (b == nullptr || (b->clocked && !b->clocked())) return false;
  write(*b, address - b->base, size, value, false);
  return true;
}

bool Bus::mapOnDemand(std::uint32_t address, bool write) {
  // Mapping from the unmapped-access hook and returning true makes the
  // emulator retry the access, which now reaches the block.
  const bool alias = kPeripheralAlias.holds(address, 1);
  Block* b = find(alias ? kPeripheralBitBand.base + (address - kPeripheralAlias.base) / kAliasBytesPerByte
                        : address);
  if (b == nullptr) return false;
  if (b->clocked && !b->clocked()) {
    // Mapped for this one access; the next block boundary unmaps it.
    if (alias || b->mapped || !b->answersAnyway || !b->answersAnyway(address - b->base, write)) return false;
    recheck_ = true;
  }
  if (!alias && !b->mapped) {
    emu_.mapMmio(b->base, b->size, &Bus::onRead, &Bus::onWrite, b);
    // A block has two windows, its registers and its alias, but is listed once: whichever is
    // mapped first adds it, and unmapUnclocked() removes both together.
    if (!b->aliasMapped) mappedBlocks_.push_back(b);
    b->mapped = true;
    if (mapped_) mapped_(b->base, b->size);
    return true;
  }
  if (alias && !b->aliasMapped && b->band.aliasSize != 0) {
    emu_.mapMmio(b->band.alias, b->band.aliasSize, &Bus::onBitBandRead, &Bus::onBitBandWrite, &b->band);
    if (!b->mapped) mappedBlocks_.push_back(b);
    b->aliasMapped = true;
    if (mapped_) mapped_(b->band.alias, b->band.aliasSize);
    return true;
  }
  return false;
}

void Bus::reportUnmodelledAccess(std::uint32_t word, std::uint32_t address, bool write) {
  const std::uint32_t page = word & ~(MEMORY_PERIPH_PAGE - 1);
  // Named by its address alone where the chip has no block of that name.
  UnmodelledAccess u{"the block", page, address, pcOf(address, write), write};
  for (const UnmodelledBlock& k : knownUnmodelled_)
    if (word - k.base < k.size) {
      u.block = std::string(k.name);
      u.base = k.base;
    }
  // Unlike unsupported(), which only records the access, this also sets unmodelledStop_.
  unmodelled_ = std::move(u);
  unmodelledStop_ = true;
}

UnmodelledAccess Bus::unsupported(std::string block, std::uint32_t base, std::uint32_t address, bool write,
                                  std::string feature) {
  unmodelled_ = UnmodelledAccess{std::move(block), base, address, pcOf(address, write), write, std::move(feature)};
  return *unmodelled_;
}

void Bus::unmapUnclocked() {
  recheck_ = false;
  // Only what is mapped can need unmapping; most blocks never are.
  std::size_t kept = 0;
  // Compacts the list in place: blocks that stay are moved to the front, and kept never passes the
  // element being read, so nothing unread is overwritten.
  for (Block* b : mappedBlocks_) {
    if (!b->clocked || b->clocked()) {
      mappedBlocks_[kept++] = b;
      continue;
    }
    if (b->mapped) {
      emu_.unmap(b->base, b->size);
      b->mapped = false;
    }
    if (b->aliasMapped) {
      emu_.unmap(b->band.alias, b->band.aliasSize);
      b->aliasMapped = false;
    }
  }
  mappedBlocks_.resize(kept);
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

void Bus::countUnimplemented(Block& b, std::uint32_t word, bool write, std::uint32_t pc) {
  auto it = std::find_if(unimplemented_.begin(), unimplemented_.end(), [&](const UnimplementedRegister& r) {
    return r.base == b.base && r.offset == word;
  });
  if (it == unimplemented_.end()) {
    unimplemented_.push_back({b.peripheral->name(), b.base, word});
    it = unimplemented_.end() - 1;
  }
  ++(write ? it->writes : it->reads);
  if (!strictStop_) return;
  unmodelled_ = UnmodelledAccess{std::string(b.peripheral->name()), b.base, b.base + word, pc, write, {}, true};
  // The handler is cleared before it is called, so later unimplemented accesses, even one made
  // from inside it, are only counted.
  std::exchange(strictStop_, nullptr)(*unmodelled_);  // the first one only
}

// The clock is called before the model is touched, so the time that stamps the access is settled
// first. The model is asked for the whole word whatever the size, so any side effect of reading
// belongs to the word. A byte read at offset 6 from the word 0xAABBCCDD takes shift 16 and returns
// 0xBB.
std::uint32_t Bus::read(Block& b, std::uint32_t offset, unsigned size) {
  const std::uint32_t pc = pcOf(b.base + offset, false);
  const SimTime time = clock_(pc);
  if (!b.peripheral->implements(offset & ~3u)) countUnimplemented(b, offset & ~3u, false, pc);
  const unsigned shift = 8 * (offset & 3);
  const std::uint32_t value = (b.peripheral->read(offset & ~3u) >> shift) & laneMask(size);
  const MmioAccess access{time, pc, b.base + offset, value, static_cast<std::uint8_t>(size), false, b.peripheral->name()};
  for (const auto& o : observers_) o(access);
  return value;
}

void Bus::write(Block& b, std::uint32_t offset, unsigned size, std::uint32_t value, bool byCore) {
  const std::uint32_t pc = pcOf(b.base + offset, true);
  const SimTime time = clock_(pc);
  if (byCore && !b.peripheral->implements(offset & ~3u)) countUnimplemented(b, offset & ~3u, true, pc);
  value &= laneMask(size);
  if (size >= 4) {
    b.peripheral->write(offset & ~3u, value);
  } else {
    // A narrow store: its lanes of the word, as the model takes them.
    const unsigned shift = 8 * (offset & 3);
    // A halfword 0x1234 at offset 2 reaches the model as value 0x12340000 with mask 0xFFFF0000,
    // while observers get the unshifted 0x1234.
    b.peripheral->writeLanes(offset & ~3u, value << shift, laneMask(size) << shift);
  }
  // Any register write may change what a block's clocked() answers, so the mapped blocks need
  // checking again.
  recheck_ = true;
  const MmioAccess access{time, pc, b.base + offset, value, static_cast<std::uint8_t>(size), true, b.peripheral->name()};
  for (const auto& o : observers_) o(access);
}

}  // namespace vandrel::sim
