/*
 * Keeps the chip's flash, ROM and SRAM in the emulator and gives the host checked access to them.
 * Flash and ROM are mapped without write permission, so a firmware store there arrives as a
 * refusal that is either dropped or passed on to the MPU's. The host's own writes, loading
 * included, go through the emulator's write call and do reach them. SRAM lives in a buffer owned
 * here, which the emulator uses directly and which must outlast that mapping.
 */
#include "sim/cpu/memory.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <span>

#include "sim/cpu/sim_error.h"

namespace vandrel::sim {
namespace {

constexpr std::array<MemoryRegion, 3> kRegions{kFlash, kRom, kSram};
// What each kind of image may fill: a firmware segment aimed at ROM is refused, and so is a ROM
// segment aimed at flash or SRAM.
constexpr std::array<MemoryRegion, 2> kImageRegions{kFlash, kSram};
constexpr std::array<MemoryRegion, 1> kRomRegions{kRom};

std::string describe(std::span<const MemoryRegion> regions) {
  std::string s;
  for (std::size_t i = 0; i < regions.size(); ++i) {
    // With three regions the second gets a comma and the last an "and": "a, b and c". The end
    // printed is the last byte inside, hence the minus one.
    if (i != 0) s += i + 1 == regions.size() ? " and " : ", ";
    s += fmt::format("{} (0x{:08x}..0x{:08x})", regions[i].name, regions[i].base,
                     regions[i].base + regions[i].size - 1);
  }
  return s;
}

}  // namespace

// SRAM is included because it is mapped executable too.
void dropAllCode(Emulator& emu) {
  for (const MemoryRegion& r : kRegions) emu.dropCode(r.base, r.base + r.size);
}

// The empty parentheses after the array zero it, so SRAM starts as all zeros.
Memory::Memory(Emulator& emu, PageRights& rights)
    : emu_(emu), sram_(new (std::align_val_t{4096}) std::uint8_t[kSram.size]()) {
  emu_.map(kFlash.base, kFlash.size, UC_PROT_READ | UC_PROT_EXEC);
  emu_.map(kRom.base, kRom.size, UC_PROT_READ | UC_PROT_EXEC);
  emu_.mapHost(kSram.base, kSram.size, UC_PROT_ALL, sram_.get());
  rights.backSram(std::span(sram_.get(), kSram.size));
  rights.addRefusal([this](std::uint32_t address, int) { return dropStore(address); });
}

// The emulator goes on holding SRAM's bytes until it is closed.
Memory::~Memory() { emu_.unmapHost(kSram.base, kSram.size); }

// A store to flash or ROM: true tells the emulator it is handled, and the
// store is dropped. Other write-protected pages are the MPU's, and so is a
// store it refuses here: the next refusal's.
bool Memory::dropStore(std::uint32_t address) const {
  if (!kFlash.holds(address, 1) && !kRom.holds(address, 1)) return false;
  if (refuses_ && refuses_(address)) return false;
  if (ignoredStore_) ignoredStore_(address);
  return true;
}

// The whole range must lie in one region: one that starts in a region and runs past its end gives
// null. The pointer is into a constant table and stays valid.
const MemoryRegion* Memory::regionHolding(std::uint32_t address, std::uint64_t length) {
  for (const MemoryRegion& r : kRegions)
    if (r.holds(address, length)) return &r;
  return nullptr;
}

// A segment can go to two places. With 0x100 bytes for load address 0x1000, address 0x20000000 and
// memory size 0x180, the bytes go to 0x1000 and 0x80 zeros to 0x20000100. Copying the bytes to
// SRAM is left to the firmware.
void Memory::load(const ElfImage& image, std::span<const MemoryRegion> allowed, std::string_view what) {
  const auto placeIn = [&](std::uint32_t address, std::uint64_t length) -> const MemoryRegion* {
    for (const MemoryRegion& r : allowed)
      if (r.holds(address, length)) return &r;
    return nullptr;
  };
  // Always throws. A start inside an allowed region means the segment is too long for it;
  // otherwise the segment lies outside them all.
  const auto refuse = [&](std::size_t index, std::uint32_t address, std::uint64_t length) {
    std::string where;
    for (const MemoryRegion& r : allowed)
      if (address >= r.base && address - r.base < r.size)
        where = fmt::format("does not fit in {}: it ends at 0x{:x}, past the end of {} at 0x{:08x}", r.name,
                            address + length, r.name, r.base + r.size);
    if (where.empty()) where = fmt::format("lies outside {}", describe(allowed));
    throw SimError(fmt::format("{}: {} segment {} (0x{:08x}, {} bytes) {}", image.name(), what, index, address,
                               length, where));
  };

  // Check everything before writing anything.
  for (std::size_t i = 0; i < image.segments().size(); ++i) {
    const ElfSegment& s = image.segments()[i];
    if (!s.bytes.empty() && placeIn(s.loadAddress, s.bytes.size()) == nullptr)
      refuse(i, s.loadAddress, s.bytes.size());
    // Needs memorySize to be no smaller than the bytes held, as the subtraction is unsigned.
    const std::uint64_t zeros = s.memorySize - s.bytes.size();
    if (zeros != 0 && placeIn(s.address + static_cast<std::uint32_t>(s.bytes.size()), zeros) == nullptr)
      refuse(i, s.address, s.memorySize);
  }
  for (const ElfSegment& s : image.segments()) {
    emu_.write(s.loadAddress, s.bytes);
    // The zero-filled tail (.bss) lives where the program uses it.
    const std::vector<std::uint8_t> zeros(s.memorySize - s.bytes.size(), 0);
    emu_.write(s.address + static_cast<std::uint32_t>(s.bytes.size()), zeros);
  }
}

void Memory::loadImage(const ElfImage& image) { load(image, kImageRegions, "image"); }

void Memory::loadRom(const ElfImage& image) { load(image, kRomRegions, "ROM image"); }

// Throws before anything is read or written, so no access is done in part.
void Memory::checkHostRange(std::uint32_t address, std::uint64_t length) const {
  if (regionHolding(address, length) == nullptr)
    throw SimError(fmt::format("0x{:08x}+{} is not in {}", address, length, describe(kRegions)));
}

std::uint32_t Memory::readWord(std::uint32_t address) const {
  const std::vector<std::uint8_t> b = read(address, 4);
  // Lowest byte first: 01 02 03 80 gives 0x80030201. The top byte is widened before its shift
  // because 0x80 << 24 does not fit a signed int.
  return b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

std::vector<std::uint8_t> Memory::read(std::uint32_t address, std::size_t length) const {
  checkHostRange(address, length);
  std::vector<std::uint8_t> bytes(length);
  emu_.read(address, bytes);
  return bytes;
}

void Memory::write(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  checkHostRange(address, bytes.size());
  emu_.write(address, bytes);
}

void Memory::state(StateIo& io) {
  StateIo::Group g(io, "memory");
  for (const MemoryRegion* r : {&kFlash, &kRom, &kSram}) {
    std::vector<std::uint8_t> bytes;
    if (io.saving()) bytes = read(r->base, r->size);
    io.field(r->name, bytes);
    if (io.loading()) {
      // The comparison below walks both buffers by the same offsets, so their sizes must match
      // first.
      if (bytes.size() != r->size) throw StateError(fmt::format("the snapshot's {} has another size", r->name));
      // Only the pages that differ: a write to a page drops the emulator's
      // translations of code on it, and most of a memory is as it was
      // (reverse execution loads snapshots of the same run often).
      const std::vector<std::uint8_t> now = read(r->base, r->size);
      constexpr std::size_t kPage = 4096;
      for (std::size_t at = 0; at < bytes.size(); at += kPage) {
        const std::size_t n = std::min(kPage, bytes.size() - at);
        if (!std::equal(bytes.begin() + at, bytes.begin() + at + n, now.begin() + at))
          emu_.write(r->base + static_cast<std::uint32_t>(at), std::span(bytes).subspan(at, n));
      }
    }
  }
}

}  // namespace vandrel::sim
