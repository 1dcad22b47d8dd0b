// Simulated time: picoseconds since reset, as an unsigned 64-bit count
// (enough for 213 days). Every model and every recorder speaks in SimTime.
#pragma once

#include <cstdint>

namespace vandrel::sim {

using SimTime = std::uint64_t;

inline constexpr SimTime kNanosecond = 1'000;
inline constexpr SimTime kMicrosecond = 1'000'000;
inline constexpr SimTime kMillisecond = 1'000'000'000;
inline constexpr SimTime kSecond = 1'000'000'000'000;

// Time of `cycles` periods of a clock of `hz`, rounded down to the picosecond.
constexpr SimTime cyclesToTime(std::uint64_t cycles, std::uint64_t hz) {
  // Split to keep cycles * kSecond from overflowing for long spans; the
  // remainder times kSecond needs more than 64 bits above 18 MHz.
  return (cycles / hz) * kSecond +
         static_cast<SimTime>(static_cast<unsigned __int128>(cycles % hz) * kSecond / hz);
}

// Whole cycles of a clock of `hz` that fit in `t` (rounded down).
constexpr std::uint64_t timeToCycles(SimTime t, std::uint64_t hz) {
  return (t / kSecond) * hz +
         static_cast<std::uint64_t>(static_cast<unsigned __int128>(t % kSecond) * hz / kSecond);
}

}  // namespace vandrel::sim
