// A bit field of a register: its position and width, with the two operations
// the models need (read it out of a word, place a value into one).
#pragma once

#include <bit>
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

  // The field that a register header's mask (`UART_LCRH_WLEN_M`) names; the
  // mask must be one run of set bits, or this is not a constant expression.
  static consteval Field of(std::uint32_t mask) {
    const unsigned shift = static_cast<unsigned>(std::countr_zero(mask));
    const unsigned width = static_cast<unsigned>(std::popcount(mask));
    if (mask == 0 || width > 31 || (((mask >> shift) + 1) & (mask >> shift)) != 0) throw "not one run of bits";
    return Field{shift, width};
  }
};

}  // namespace vandrel::sim
