#include "sim/cpu/fpu_control.h"

namespace vandrel::sim {
namespace {

enum Offset : std::uint32_t {
  kFpccr = 0xF34,
  kFpcar = 0xF38,
  kFpdscr = 0xF3C,
};

constexpr std::uint32_t kControlFpca = 1u << 2;
constexpr std::uint32_t kControlEmulatorFpMark = 1u << 3;
constexpr std::uint32_t kFpcarAddress = ~7u;             // bits 31:3
constexpr std::uint32_t kFpdscrWritable = 0x07C00000;    // AHP, DN, FZ, RMode

}  // namespace

bool FpuControl::holds(std::uint32_t offset) { return offset >= kFpccr && offset <= kFpdscr; }

void FpuControl::reset() {
  fpccr_ = kAspen | kLspen;
  fpcar_ = fpdscr_ = 0;
}

std::uint32_t FpuControl::read(std::uint32_t offset) const {
  switch (offset) {
    case kFpccr: return fpccr_;
    case kFpcar: return fpcar_;
    case kFpdscr: return fpdscr_;
    default: return 0;
  }
}

void FpuControl::write(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case kFpccr: fpccr_ = value & (kAspen | kLspen | kReadyBits); break;
    case kFpcar: fpcar_ = value & kFpcarAddress; break;
    case kFpdscr: fpdscr_ = value & kFpdscrWritable; break;
    default: break;
  }
}

bool FpuControl::contextActive(std::uint32_t control) const {
  if ((control & kControlFpca) == 0) return false;
  return (fpccr_ & kAspen) != 0 || (control & kControlEmulatorFpMark) == 0;
}

void FpuControl::beginLazyState(std::uint32_t address, bool thread, bool user, bool memManageReady,
                                bool busFaultReady) {
  fpcar_ = address & kFpcarAddress;
  fpccr_ = (fpccr_ & ~kReadyBits) | kLspact | kHfrdy | (thread ? kThread : 0) | (user ? kUser : 0) |
           (memManageReady ? kMmrdy : 0) | (busFaultReady ? kBfrdy : 0);
}

}  // namespace vandrel::sim
