// A bit field of a register: its position and width, with the two operations
// the models need (read it out of a word, place a value into one).
#pragma once

#include <cstdint>

namespace vandrel::sim {

struct Field {
  unsigned shift;
  unsigned width;  // 1..31

  constexpr std::uint32_t mask() const { return ((1u << width) - 1u) << shift; }
  constexpr std::uint32_t get(std::uint32_t word) const {
    return (word >> shift) & ((1u << width) - 1u);
  }
  constexpr std::uint32_t put(std::uint32_t value) const { return (value << shift) & mask(); }
};

}  // namespace vandrel::sim
