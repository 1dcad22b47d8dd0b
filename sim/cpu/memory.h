// The chip's memories: flash, the ROM and SRAM, where the linker scripts of
// both images place them (driverlib/hw/hw_memory.h), mapped into the
// emulator, with the loading of images into them and host access for the
// board and the tests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "driverlib/hw/hw_memory.h"
#include "sim/core/state.h"
#include "sim/cpu/elf_image.h"
#include "sim/cpu/emulator.h"
#include "sim/cpu/page_rights.h"

namespace vandrel::sim {

struct MemoryRegion {
  std::string_view name;
  std::uint32_t base;
  std::uint32_t size;
  // Whether [address, address + length) lies inside.
  constexpr bool holds(std::uint32_t address, std::uint64_t length) const {
    return address >= base && address - base <= size && length <= size - (address - base);
  }
};

inline constexpr MemoryRegion kFlash{"flash", MEMORY_FLASH_BASE, MEMORY_FLASH_SIZE};
inline constexpr MemoryRegion kRom{"ROM", MEMORY_ROM_BASE, MEMORY_ROM_SIZE};
inline constexpr MemoryRegion kSram{"SRAM", MEMORY_SRAM_BASE, MEMORY_SRAM_SIZE};

// The layout the linker scripts were given, as the emulator needs it: pages
// of 4 KiB, regions apart, the ROM's table inside the ROM, and SRAM inside its
// bit-band region.
// Drops every translation the emulator holds: those of the memories code can
// run from. (Over the whole address space the emulator walks 4 Mi pages: 13 ms
// a call, against microseconds over these.)
void dropAllCode(Emulator& emu);

constexpr bool pageAligned(const MemoryRegion& r) { return r.base % 0x1000 == 0 && r.size % 0x1000 == 0; }
static_assert(pageAligned(kFlash) && pageAligned(kRom) && pageAligned(kSram));
static_assert(kFlash.size % MEMORY_FLASH_ERASE_BLOCK == 0, "flash is whole erase blocks");
static_assert(kFlash.base + kFlash.size <= kRom.base && kRom.base + kRom.size <= kSram.base);
static_assert(kRom.holds(MEMORY_ROM_APITABLE, MEMORY_ROM_APITABLE_WORDS * 4));
static_assert(kSram.base == MEMORY_SRAM_BITBAND_BASE && kSram.size <= MEMORY_BITBAND_SIZE,
              "the SRAM bit-band region covers all of SRAM");
static_assert(MEMORY_BITBAND_ALIAS_SIZE == MEMORY_BITBAND_SIZE * 32, "one alias word per bit");

// The regions the core never executes from: a fetch there is a
// memory-management fault, not a bus fault.
inline constexpr MemoryRegion kExecuteNever[] = {
    {"peripheral", MEMORY_XN_PERIPH_BASE, MEMORY_XN_PERIPH_SIZE},
    {"device and system", MEMORY_XN_DEVICE_BASE, MEMORY_XN_DEVICE_SIZE},
};
static_assert(kExecuteNever[0].base == MEMORY_PERIPH_BASE && kExecuteNever[0].size == MEMORY_PERIPH_SIZE,
              "the peripheral region is execute-never");
static_assert(std::uint64_t{MEMORY_XN_DEVICE_BASE} + MEMORY_XN_DEVICE_SIZE == std::uint64_t{1} << 32,
              "execute-never from the device region to the end of the address space");
static_assert(MEMORY_PPB_BASE >= MEMORY_XN_DEVICE_BASE, "the private peripheral bus is execute-never");

constexpr bool isExecuteNever(std::uint32_t address) {
  for (const MemoryRegion& r : kExecuteNever) {
    if (r.holds(address, 1)) return true;
  }
  return false;
}
static_assert(!isExecuteNever(MEMORY_FLASH_BASE) && !isExecuteNever(MEMORY_ROM_BASE) &&
                  !isExecuteNever(MEMORY_SRAM_BASE + MEMORY_SRAM_SIZE - 1),
              "the memories hold code");

class Memory {
 public:
  // Maps the three regions, SRAM on bytes of its own that `rights` makes
  // the stores it lets through in. Flash and ROM are read and execute only:
  // the core's stores to them are ignored, as on the chip.
  Memory(Emulator& emu, PageRights& rights);
  ~Memory();
  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;

  // Programs an image's segments into flash and SRAM; refuses (SimError) any
  // segment that lies outside them or does not fit.
  void loadImage(const ElfImage& image);
  // Places the ROM image; every segment must lie in the ROM.
  void loadRom(const ElfImage& image);

  // Host access; the range must lie in one of the three regions.
  std::uint32_t readWord(std::uint32_t address) const;
  std::vector<std::uint8_t> read(std::uint32_t address, std::size_t length) const;
  void write(std::uint32_t address, std::span<const std::uint8_t> bytes);

  // Every byte of flash, ROM and SRAM, for a snapshot.
  void state(StateIo& io);

  // The region that holds the whole range, or nullptr.
  static const MemoryRegion* regionHolding(std::uint32_t address, std::uint64_t length);

  // Told of each core store to flash or ROM, with its address, from inside
  // the emulator's memory callback (where the store is dropped).
  void onIgnoredStore(std::function<void(std::uint32_t address)> observer) { ignoredStore_ = std::move(observer); }
  // Asked at each core store to flash or ROM: true if it is refused (the
  // MPU's), which then faults instead of being dropped.
  void refuseStoresWith(std::function<bool(std::uint32_t address)> refuses) { refuses_ = std::move(refuses); }

 private:
  bool dropStore(std::uint32_t address) const;
  void load(const ElfImage& image, std::span<const MemoryRegion> allowed, std::string_view what);
  void checkHostRange(std::uint32_t address, std::uint64_t length) const;

  struct AlignedFree {
    void operator()(std::uint8_t* p) const { ::operator delete[](p, std::align_val_t{4096}); }
  };
  Emulator& emu_;
  std::unique_ptr<std::uint8_t[], AlignedFree> sram_;
  std::function<void(std::uint32_t)> ignoredStore_;
  std::function<bool(std::uint32_t)> refuses_;
};

}  // namespace vandrel::sim
