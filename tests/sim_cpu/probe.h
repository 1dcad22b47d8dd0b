// The register block the test programs talk to (programs/program.inc).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/core/peripheral.h"

namespace vandrel::sim::test {

class Probe : public Peripheral {
 public:
  static constexpr std::uint32_t kBase = 0x40000000;
  static constexpr std::uint32_t kData = 0x00;   // reads give `data`
  static constexpr std::uint32_t kRaise = 0x04;  // 1 << n: IRQ line n high
  static constexpr std::uint32_t kLower = 0x08;  // 1 << n: IRQ line n low
  static constexpr std::uint32_t kMark = 0x0C;   // reads give the last mark
  static constexpr std::uint32_t kGate = 0x10;   // 0: clock off

  std::string_view name() const override { return "probe"; }
  void reset() override {}
  // The registers a program can change (the access log is the test's).
  void state(StateIo& io) override {
    io.field("data", data);
    io.field("mark", mark);
    io.field("clocked", clocked);
  }

  std::uint32_t read(std::uint32_t offset) override {
    reads.push_back(offset);
    if (offset == kData) return data;
    if (offset == kMark) return mark;
    return 0;
  }

  void write(std::uint32_t offset, std::uint32_t value) override {
    writes.emplace_back(offset, value);
    switch (offset) {
      case kRaise:
      case kLower:
        for (unsigned n = 0; n < lines.size(); ++n)
          if ((value & (1u << n)) && lines[n]) lines[n](offset == kRaise);
        break;
      case kMark: mark = value; break;
      case kGate: clocked = value != 0; break;
      default: break;
    }
  }

  std::uint32_t data = 0;
  std::uint32_t mark = 0;
  bool clocked = true;
  std::array<IrqLine, 5> lines;
  std::vector<std::uint32_t> reads;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> writes;
};

}  // namespace vandrel::sim::test
