// The trace port interface unit at 0xE0040000: the registers a firmware's
// trace set-up writes (port size, the SWO prescaler and protocol, the
// formatter), kept and read back; the identification and status registers
// read as this core's. Nothing leaves through it: the ITM's bytes reach
// their files without a trace port.
#pragma once

#include <cstdint>
#include <string_view>

#include "sim/core/peripheral.h"

namespace vandrel::sim {

class Tpiu : public Peripheral {
 public:
  std::string_view name() const override { return "TPIU"; }
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value) override;
  bool implements(std::uint32_t offset) const override;
  void reset() override;
  void state(StateIo& io) override;

 private:
  std::uint32_t cspsr_ = 0;
  std::uint32_t acpr_ = 0;
  std::uint32_t sppr_ = 0;
  std::uint32_t ffcr_ = 0;
};

}  // namespace vandrel::sim
