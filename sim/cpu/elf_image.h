// A firmware or ROM image: the loadable segments and the symbols of an ELF32
// little-endian ARM executable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vandrel::sim {

struct ElfSegment {
  std::uint32_t loadAddress = 0;  // where the bytes are programmed (p_paddr)
  std::uint32_t address = 0;      // where the program uses them (p_vaddr)
  std::uint32_t memorySize = 0;   // p_memsz; bytes beyond the file's are zero
  std::vector<std::uint8_t> bytes;  // the file's p_filesz bytes
};

struct ElfSymbol {
  std::string name;  // as the source names it: C++ names demangled, without parameters
  std::uint32_t value = 0;  // functions without the Thumb bit
  std::uint32_t size = 0;
  bool function = false;
  bool absolute = false;  // a constant (SHN_ABS), not the address of anything
  std::string linkName;  // as the linker knows it (mangled for C++); empty when the same as name
};

class ElfImage {
 public:
  // Throws SimError, one line naming the file and what is wrong with it.
  static ElfImage load(const std::filesystem::path& path);
  // The same checks on an image already in memory; `name` stands for the
  // file in messages.
  static ElfImage parse(std::string name, std::span<const std::uint8_t> bytes);

  ElfImage(std::string name, std::uint32_t entry, std::vector<ElfSegment> segments,
           std::vector<ElfSymbol> symbols);

  const std::string& name() const { return name_; }
  std::uint32_t entry() const { return entry_; }
  const std::vector<ElfSegment>& segments() const { return segments_; }
  const std::vector<ElfSymbol>& symbols() const { return symbols_; }

  std::optional<std::uint32_t> symbol(std::string_view name) const;

  // One line when the ELF entry point is not the reset vector (word 1 of
  // the vector table at 0), which is where the core starts; none otherwise
  // or when the image does not cover the vector.
  std::optional<std::string> entryWarning() const;

  // "FaultISR", "UARTwrite+0x1a", or "" when no symbol covers the address.
  // The Thumb bit of a code address is ignored.
  std::string symbolize(std::uint32_t address) const;

 private:
  std::string name_;
  std::uint32_t entry_;
  std::vector<ElfSegment> segments_;
  std::vector<ElfSymbol> symbols_;  // sorted by value
};

}  // namespace vandrel::sim
