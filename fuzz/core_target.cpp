// Fuzz target: random Thumb-2 code on the core.
//
// The input is up to 1 KiB of instruction bytes, placed at kCode in flash and
// followed by a `b .`. A fixed vector table points the reset vector at them
// and every other exception at a handler that is a `b .` (in handler mode
// that ends the run with a fault report). The core runs for a bounded
// time. Every outcome must be the time limit, a stop the firmware asked for
// (a system reset), or a fault the core took; an emulator error or a C++
// exception is a finding.

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "sim/core/scheduler.h"
#include "sim/cpu/elf_image.h"
#include "sim/cpu/machine.h"
#include "sim/cpu/sim_error.h"

namespace {

using namespace vandrel::sim;

constexpr std::uint32_t kStackTop = 0x20002000;
constexpr std::uint32_t kHandler = 0x000000C0;  // every exception but reset: `b .`
constexpr std::uint32_t kCode = 0x00000100;
constexpr std::size_t kVectors = 48;            // 16 system exceptions and 32 interrupts
constexpr std::size_t kMaxCode = 1024;
constexpr std::uint8_t kBranchToSelf[] = {0xFE, 0xE7};
// About 3,200 cycles at the 16 MHz of reset: long enough for loops and a few
// exceptions, short enough for thousands of runs a second.
constexpr SimTime kRunFor = 200 * kMicrosecond;

void putWord(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

ElfImage frame(const std::uint8_t* code, std::size_t size) {
  std::vector<std::uint8_t> flash(kCode + size + sizeof kBranchToSelf, 0);
  putWord(flash, 0, kStackTop);
  putWord(flash, 4, kCode | 1);
  for (std::size_t v = 2; v < kVectors; ++v) putWord(flash, 4 * v, kHandler | 1);
  flash[kHandler] = kBranchToSelf[0];
  flash[kHandler + 1] = kBranchToSelf[1];
  std::copy(code, code + size, flash.begin() + kCode);
  std::copy(std::begin(kBranchToSelf), std::end(kBranchToSelf), flash.begin() + kCode + size);
  ElfSegment segment;
  segment.loadAddress = segment.address = 0;
  segment.memorySize = static_cast<std::uint32_t>(flash.size());
  segment.bytes = std::move(flash);
  return ElfImage("fuzz-core", kCode | 1, {std::move(segment)}, {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxCode) size = kMaxCode;
  size &= ~std::size_t{1};  // whole halfwords
  try {
    const ElfImage image = frame(data, size);
    Scheduler scheduler;
    Machine machine(scheduler);
    machine.loadImage(image);
    machine.reset();
    const RunResult r = machine.run(kRunFor);
    if (r.reason == StopReason::Error) {
      std::fprintf(stderr, "emulator error: %s\n", r.message.c_str());
      fuzz_fail("the run ended in an emulator error");
    }
    fuzz_check(r.reason != StopReason::Fault || r.fault.has_value(), "a fault stop without a fault report");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "exception: %s\n", e.what());
    fuzz_fail("the simulator threw");
  }
  return 0;
}
