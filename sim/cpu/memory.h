// The chip's memories: flash (1 MiB at 0), the ROM (64 KiB at 0x01000000) and
// SRAM (256 KiB at 0x20000000), mapped into the emulator, with the loading of
// images into them and host access for the board and the tests.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "sim/cpu/elf_image.h"
#include "sim/cpu/emulator.h"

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

inline constexpr MemoryRegion kFlash{"flash", 0x00000000, 0x00100000};
inline constexpr MemoryRegion kRom{"ROM", 0x01000000, 0x00010000};
inline constexpr MemoryRegion kSram{"SRAM", 0x20000000, 0x00040000};

class Memory {
 public:
  // Maps the three regions. Flash and ROM are read and execute only: the
  // core's stores to them are ignored, as on the chip.
  explicit Memory(Emulator& emu);

  // Programs an image's segments into flash and SRAM; refuses (SimError) any
  // segment that lies outside them or does not fit.
  void loadImage(const ElfImage& image);
  // Places the ROM image; every segment must lie in the ROM.
  void loadRom(const ElfImage& image);

  // Host access; the range must lie in one of the three regions.
  std::uint32_t readWord(std::uint32_t address) const;
  std::vector<std::uint8_t> read(std::uint32_t address, std::size_t length) const;
  void write(std::uint32_t address, std::span<const std::uint8_t> bytes);

  // The region that holds the whole range, or nullptr.
  static const MemoryRegion* regionHolding(std::uint32_t address, std::uint64_t length);

 private:
  void load(const ElfImage& image, std::span<const MemoryRegion> allowed, std::string_view what);
  void checkHostRange(std::uint32_t address, std::uint64_t length) const;

  Emulator& emu_;
  EmulatorHook ignoreReadOnlyStores_;
};

}  // namespace vandrel::sim
