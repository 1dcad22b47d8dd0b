/*
 * Turns stores to the stimulus ports into runs of bytes for a sink. Reads and writes pass the
 * privilege check first; a stimulus write then needs its port enabled, while TER, TPR and TCR need
 * the lock open. Reset closes the lock and clears the enables, so a program writes the key to LAR,
 * then sets TCR and TER, before output flows.
 */
#include "sim/cpu/itm.h"

#include <array>

#include "driverlib/hw/hw_itm.h"
#include "sim/core/state.h"

namespace vandrel::sim {
namespace {

constexpr std::uint32_t kTcrBits = ITM_TCR_ITMENA | ITM_TCR_TSENA | ITM_TCR_SYNCENA | ITM_TCR_TXENA |
                                   ITM_TCR_SWOENA | ITM_TCR_TSPRESCALE_M | ITM_TCR_GTSFREQ_M |
                                   ITM_TCR_TRACEBUSID_M;

}  // namespace

Itm::Itm(std::function<bool()> traceEnabled, std::function<bool()> unprivileged)
    : traceEnabled_(std::move(traceEnabled)), unprivileged_(std::move(unprivileged)) {}

void Itm::reset() {
  ter_ = tpr_ = tcr_ = 0;
  locked_ = true;
}

void Itm::state(StateIo& io) {
  StateIo::Group g(io, "ITM");
  io.field("ter", ter_);
  io.field("tpr", tpr_);
  io.field("tcr", tcr_);
  io.field("locked", locked_);
}

bool Itm::isStimulus(std::uint32_t offset) { return offset < ITM_O_STIM0 + 4 * ITM_STIM_PORTS; }

bool Itm::implements(std::uint32_t offset) const {
  switch (offset) {
    case ITM_O_TER:
    case ITM_O_TPR:
    case ITM_O_TCR:
    case ITM_O_LAR:
    case ITM_O_LSR: return true;
    default: return isStimulus(offset);
  }
}

bool Itm::enabled(unsigned port) const {
  return (tcr_ & ITM_TCR_ITMENA) != 0 && (ter_ >> port & 1u) != 0 && traceEnabled_();
}

// ARMv7-M C1.7: unprivileged code reaches a stimulus port whose TPR bit is
// clear; everything else of the ITM is privileged.
bool Itm::allowedUnprivileged(std::uint32_t offset) const {
  if (!unprivileged_()) return true;
  // One TPR bit covers a group of ports: offset 0x24 is port 9, and 9 divided by the ports per bit
  // gives the bit to test.
  return isStimulus(offset) && (tpr_ >> (offset / 4 / ITM_TPR_PORTS_PER_BIT) & 1u) == 0;
}

std::uint32_t Itm::read(std::uint32_t offset) {
  if (!allowedUnprivileged(offset)) return 0;
  // Reports room whether or not the port is enabled, so a polling program does not wait on a
  // disabled one.
  if (isStimulus(offset)) return ITM_STIM_FIFOREADY;
  switch (offset) {
    case ITM_O_TER: return ter_;
    case ITM_O_TPR: return tpr_;
    case ITM_O_TCR: return tcr_;
    case ITM_O_LSR: return ITM_LSR_SLI | (locked_ ? ITM_LSR_SLK : 0u);
    default: return 0;
  }
}

void Itm::writeLanes(std::uint32_t offset, std::uint32_t value, std::uint32_t mask) {
  if (!allowedUnprivileged(offset)) return;
  if (isStimulus(offset)) {
    const unsigned port = offset / 4;
    if (!enabled(port) || !sink_) return;
    std::array<std::uint8_t, 4> bytes{};
    std::size_t n = 0;
    // Packs the written lanes to the front, lowest first: value 0x4100 with mask 0xFF00 sends the
    // single byte 0x41.
    for (unsigned lane = 0; lane < 4; ++lane)
      if ((mask >> (8 * lane) & 0xFFu) != 0) bytes[n++] = static_cast<std::uint8_t>(value >> (8 * lane));
    sink_(port, std::span<const std::uint8_t>(bytes.data(), n));
    return;
  }
  // Comes before the lock test, since a locked unit could not be opened otherwise.
  if (offset == ITM_O_LAR) {
    locked_ = value != ITM_LAR_KEY;
    return;
  }
  if (locked_) return;
  // Lanes not written keep their old byte: TER 0x11223344 with value 0x55 and mask 0xFF becomes
  // 0x11223355.
  value = (value & mask) | (read(offset) & ~mask);
  switch (offset) {
    case ITM_O_TER: ter_ = value; break;
    case ITM_O_TPR: tpr_ = value & ITM_TPR_PRIVMASK_M; break;
    case ITM_O_TCR: tcr_ = value & kTcrBits; break;
    default: break;
  }
}

}  // namespace vandrel::sim
