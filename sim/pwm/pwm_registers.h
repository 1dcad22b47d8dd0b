// Register map of the PWM module: offsets from the block base and the fields
// that the model acts on.
#pragma once

#include <cstdint>

namespace vandrel::sim::pwm {

// Module-wide registers.
enum class ModuleReg : std::uint32_t {
  kCtl = 0x000,     // global sync bits (kept, no effect)
  kEnable = 0x008,  // bit n: output n driven
  kInvert = 0x00C,  // bit n: output n inverted
  kIntEn = 0x014,   // bit g: generator g's interrupt (kept, no interrupt is raised)
  kCc = 0xFC8,      // clock configuration
};

inline constexpr std::uint32_t kCcUsePwm = 1u << 8;  // PWM clock from the divider
inline constexpr std::uint32_t kCcPwmDivMask = 0x7;  // divider = 2^(PWMDIV+1)
inline constexpr std::uint32_t kCcWritable = kCcUsePwm | kCcPwmDivMask;
// The largest divider code; 6 and 7 divide by 64 as 5 does.
inline constexpr std::uint32_t kCcPwmDivMax = 5;

inline constexpr std::uint32_t kOutputMask = 0xFF;  // ENABLE and INVERT: M0PWM0..7

// Generator g's block starts at kGenBase + g * kGenStride.
inline constexpr unsigned kGenerators = 4;
inline constexpr std::uint32_t kGenBase = 0x040;
inline constexpr std::uint32_t kGenStride = 0x040;

// Registers within a generator block.
enum class GenReg : std::uint32_t {
  kCtl = 0x00,
  kLoad = 0x10,
  kCount = 0x14,  // read-only
  kCmpA = 0x18,
  kCmpB = 0x1C,
  kGenA = 0x20,
  kGenB = 0x24,
  kDbCtl = 0x28,
  kDbRise = 0x2C,
  kDbFall = 0x30,
};

// _CTL fields.
inline constexpr std::uint32_t kGenCtlEnable = 1u << 0;
inline constexpr std::uint32_t kGenCtlMode = 1u << 1;      // 1 = count up/down
inline constexpr std::uint32_t kGenCtlWritable = 0x7FFFF;  // bits 18:0; update bits kept only

inline constexpr std::uint32_t kCounterMask = 0xFFFF;   // LOAD, COUNT, CMPA, CMPB
inline constexpr std::uint32_t kGenActionMask = 0xFFF;  // GENA, GENB
inline constexpr std::uint32_t kDbCtlEnable = 1u << 0;
inline constexpr std::uint32_t kDbDelayMask = 0xFFF;  // DBRISE, DBFALL

// GENA/GENB: a 2-bit action per counter event, at these shifts.
enum class GenEvent : unsigned {
  kZero = 0,
  kLoad = 2,
  kCmpAUp = 4,
  kCmpADown = 6,
  kCmpBUp = 8,
  kCmpBDown = 10,
};

enum class GenAction : unsigned { kNone = 0, kInvert = 1, kLow = 2, kHigh = 3 };

constexpr GenAction actionFor(std::uint32_t gen, GenEvent event) {
  return static_cast<GenAction>((gen >> static_cast<unsigned>(event)) & 0x3);
}

}  // namespace vandrel::sim::pwm
