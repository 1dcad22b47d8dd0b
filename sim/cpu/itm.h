// The instrumentation trace macrocell at 0xE0000000: 32 stimulus ports, each
// a register that firmware writes a byte, halfword or word to (printf through
// a debug probe's SWO pin). What an enabled port gets goes to the sink, as
// the bytes written, lowest first; the packets a probe would see around them
// (and timestamps, synchronisation, the DWT's packets) are not made. A write
// goes out only while DEMCR.TRCENA, TCR.ITMENA and the port's TER bit are
// set; others are accepted and dropped, as a chip with no probe drops them.
// A read of a stimulus port says the port is ready (FIFOREADY).
//
// TER, TPR and TCR take software's writes only while LAR holds the unlock
// key (locked at reset). Unprivileged code may write a stimulus port whose
// TPR bit is clear; its other accesses are ignored (writes dropped, reads 0).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "sim/core/peripheral.h"

namespace vandrel::sim {

class Itm : public Peripheral {
 public:
  // Bytes that went out on stimulus port `port`.
  using Sink = std::function<void(unsigned port, std::span<const std::uint8_t> bytes)>;

  // `traceEnabled` is DEMCR.TRCENA; `unprivileged` whether the access in
  // progress comes from unprivileged code.
  Itm(std::function<bool()> traceEnabled, std::function<bool()> unprivileged);

  std::string_view name() const override { return "ITM"; }
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value) override { writeLanes(offset, value, 0xFFFFFFFFu); }
  // A stimulus port sends the lanes written, no more.
  void writeLanes(std::uint32_t offset, std::uint32_t value, std::uint32_t mask) override;
  bool implements(std::uint32_t offset) const override;
  void reset() override;
  void state(StateIo& io) override;

  void setSink(Sink sink) { sink_ = std::move(sink); }

 private:
  static bool isStimulus(std::uint32_t offset);
  bool enabled(unsigned port) const;
  bool allowedUnprivileged(std::uint32_t offset) const;

  std::function<bool()> traceEnabled_;
  std::function<bool()> unprivileged_;
  Sink sink_;
  std::uint32_t ter_ = 0;
  std::uint32_t tpr_ = 0;
  std::uint32_t tcr_ = 0;
  bool locked_ = true;
};

}  // namespace vandrel::sim
