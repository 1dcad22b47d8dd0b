// A read-only view of one 32-bit ARM ELF file, through libelf: its sections,
// symbols and program headers, and the bytes at an address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct Elf;

namespace vandrel::image_testing {

struct ElfSection {
  std::string name;
  std::uint32_t type = 0;   // SHT_*
  std::uint32_t flags = 0;  // SHF_*
  std::uint32_t addr = 0;
  std::uint32_t size = 0;
  std::vector<std::uint8_t> bytes;  // empty for SHT_NOBITS

  bool allocated() const;
  bool writable() const;
  std::uint32_t end() const { return addr + size; }
};

struct ElfSymbol {
  std::string name;
  std::uint32_t value = 0;
  std::uint32_t size = 0;
  unsigned bind = 0;  // STB_*
  unsigned type = 0;  // STT_*
  bool defined = false;
  std::string section;  // the defining section's name; empty when undefined
};

struct ElfSegment {
  std::uint32_t type = 0;  // PT_*
  std::uint32_t vaddr = 0;
  std::uint32_t paddr = 0;
  std::uint32_t fileSize = 0;
  std::uint32_t memSize = 0;
};

class ElfFile {
 public:
  // Reads the whole file; on failure error() says why and everything is empty.
  explicit ElfFile(const std::string& path);

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }

  std::uint16_t fileType() const { return fileType_; }  // ET_*
  std::uint16_t machine() const { return machine_; }    // EM_*
  const std::vector<ElfSection>& sections() const { return sections_; }
  const std::vector<ElfSymbol>& symbols() const { return symbols_; }
  const std::vector<ElfSegment>& segments() const { return segments_; }

  const ElfSection* section(const std::string& name) const;
  // The first symbol of that name (a global one, when there are several).
  const ElfSymbol* symbol(const std::string& name) const;

  // Little-endian words at an address of a section with contents.
  std::optional<std::uint32_t> read32(std::uint32_t addr) const;
  std::optional<std::uint16_t> read16(std::uint32_t addr) const;

 private:
  std::string load(Elf* elf);  // "" or what went wrong
  std::optional<std::uint32_t> read(std::uint32_t addr, unsigned width) const;

  std::string path_;
  std::string error_;
  std::uint16_t fileType_ = 0;
  std::uint16_t machine_ = 0;
  std::vector<ElfSection> sections_;
  std::vector<ElfSymbol> symbols_;
  std::vector<ElfSegment> segments_;
};

// A deliverable of the target build, read once per test program. The path is
// <VANDREL_TARGET_DIR>/out/<name>.
const ElfFile& deliverable(const std::string& name);
std::string deliverablePath(const std::string& name);

}  // namespace vandrel::image_testing
