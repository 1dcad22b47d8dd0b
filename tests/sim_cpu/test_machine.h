// One of the test programs (programs/*.S) booted on a Machine with the probe
// attached at 0x40000000 and every peripheral access recorded.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/core/scheduler.h"
#include "sim/cpu/elf_image.h"
#include "sim/cpu/machine.h"
#include "tests/sim_cpu/probe.h"

namespace vandrel::sim::test {

inline std::string programPath(std::string_view name) {
  return std::string(VANDREL_CPU_PROGRAMS) + "/" + std::string(name) + ".elf";
}

// One cycle of the 16 MHz clock the core runs at after reset.
inline constexpr SimTime kCycleAt16MHz = 62'500;

class TestMachine {
 public:
  explicit TestMachine(std::string_view program, std::uint32_t data = 0)
      : image(ElfImage::load(programPath(program))) {
    probe.data = data;
    machine.loadImage(image);
    machine.attach(Probe::kBase, probe, [this] { return probe.clocked; });
    for (unsigned n = 0; n < probe.lines.size(); ++n) probe.lines[n] = machine.irqLine(n);
    machine.onMmio([this](const MmioAccess& a) { accesses.push_back(a); });
    machine.reset();
  }
  // The same with interrupts taken at `granularity`.
  TestMachine(std::string_view program, std::uint32_t data, IrqGranularity granularity) : TestMachine(program, data) {
    machine.setIrqGranularity(granularity);
  }
  TestMachine(const TestMachine&) = delete;
  TestMachine& operator=(const TestMachine&) = delete;

  // The programs end in a thread-mode `b .`, which idles to the limit at once.
  RunResult run(SimTime until = kMillisecond) { return machine.run(until); }

  // The accesses that wrote the probe's MARK register, in order.
  std::vector<MmioAccess> markWrites() const {
    std::vector<MmioAccess> m;
    for (const MmioAccess& a : accesses)
      if (a.write && a.address == Probe::kBase + Probe::kMark) m.push_back(a);
    return m;
  }
  std::vector<std::uint32_t> marks() const {
    std::vector<std::uint32_t> v;
    for (const MmioAccess& a : markWrites()) v.push_back(a.value);
    return v;
  }

  std::uint32_t address(std::string_view symbol) const {
    const auto a = image.symbol(symbol);
    EXPECT_TRUE(a.has_value()) << "no symbol " << symbol;
    return a.value_or(0);
  }

  ElfImage image;
  Scheduler scheduler;
  Machine machine{scheduler};
  Probe probe;
  std::vector<MmioAccess> accesses;
};

}  // namespace vandrel::sim::test
