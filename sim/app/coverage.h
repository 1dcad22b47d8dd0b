// Firmware coverage (--coverage FILE): the blocks the core ran, matched with
// the image's DWARF line table (libdw) and its function symbols, written as
// an lcov tracefile (genhtml turns it into HTML; lcov -a merges runs). While
// it is not asked for nothing of it exists: no hook, no memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>

#include "sim/cpu/elf_image.h"
#include "sim/cpu/machine.h"

namespace vandrel::sim {

class Coverage {
 public:
  // Counts every block `machine` runs from now on.
  explicit Coverage(Machine& machine);
  ~Coverage();
  Coverage(const Coverage&) = delete;
  Coverage& operator=(const Coverage&) = delete;

  // The lcov tracefile of the source lines and functions of `imagePath`
  // (whose line table is read here) that the blocks covered. Throws
  // std::runtime_error if the image has no line table.
  std::string tracefile(const std::filesystem::path& imagePath, const ElfImage& image) const;

  // Times a block starting at `address` ran, and its size.
  struct Block {
    std::uint32_t size = 0;
    std::uint64_t count = 0;
  };
  const std::unordered_map<std::uint32_t, Block>& blocks() const { return blocks_; }

 private:
  Machine& machine_;
  std::unordered_map<std::uint32_t, Block> blocks_;
};

}  // namespace vandrel::sim
