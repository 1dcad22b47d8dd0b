// Fields of the core's special-purpose registers that the simulator reads
// or writes: xPSR (ARMv7-M B1.4.2) and CONTROL (B1.4.4).
#pragma once

#include <cstdint>

namespace vandrel::sim {

constexpr std::uint32_t kXpsrThumb = 1u << 24;         // EPSR.T
constexpr std::uint32_t kXpsrN = 1u << 31, kXpsrZ = 1u << 30, kXpsrC = 1u << 29, kXpsrV = 1u << 28;  // APSR
constexpr std::uint32_t kXpsrItIci = 0x0600FC00;       // EPSR.IT/ICI
constexpr std::uint32_t kXpsrIpsr = 0x1FF;             // the active exception's number
constexpr std::uint32_t kXpsrStackAligned = 1u << 9;  // in a stacked copy only (B1.5.7)

constexpr std::uint32_t kControlNpriv = 1u << 0;
constexpr std::uint32_t kControlSpsel = 1u << 1;
constexpr std::uint32_t kControlFpca = 1u << 2;
// Bit 3 is reserved on this core. The emulator keeps its own mark of a live
// FP context there (the v8-M SFPA bit): with FPCA alone it takes the next FP
// instruction as the start of a new context and resets FPSCR. The two go
// together, and a read of CONTROL hides the mark.
constexpr std::uint32_t kControlEmulatorFpMark = 1u << 3;
constexpr std::uint32_t kControlFpContext = kControlFpca | kControlEmulatorFpMark;

}  // namespace vandrel::sim
