/*
 * Keeps four trace port words that write() masks before storing and read() hands back, while the
 * other offsets read as constants or 0. reset() loads their starting values and state() passes the
 * same four to the state group.
 */
#include "sim/cpu/tpiu.h"

#include "driverlib/hw/hw_tpiu.h"
#include "sim/core/state.h"

namespace vandrel::sim {

void Tpiu::reset() {
  cspsr_ = TPIU_CSPSR_RESET;
  acpr_ = 0;
  sppr_ = TPIU_SPPR_RESET;
  ffcr_ = TPIU_FFCR_M;
}

void Tpiu::state(StateIo& io) {
  StateIo::Group g(io, "TPIU");
  io.field("cspsr", cspsr_);
  io.field("acpr", acpr_);
  io.field("sppr", sppr_);
  io.field("ffcr", ffcr_);
}

bool Tpiu::implements(std::uint32_t offset) const {
  switch (offset) {
    case TPIU_O_SSPSR:
    case TPIU_O_CSPSR:
    case TPIU_O_ACPR:
    case TPIU_O_SPPR:
    case TPIU_O_FFSR:
    case TPIU_O_FFCR:
    // FSCR counts as present, yet neither read() nor write() has a case for it: it reads as 0 and
    // writes to it are dropped.
    case TPIU_O_FSCR:
    case TPIU_O_TYPE: return true;
    default: return false;
  }
}

std::uint32_t Tpiu::read(std::uint32_t offset) {
  switch (offset) {
    case TPIU_O_SSPSR: return TPIU_SSPSR_VALUE;
    case TPIU_O_CSPSR: return cspsr_;
    case TPIU_O_ACPR: return acpr_;
    case TPIU_O_SPPR: return sppr_;
    case TPIU_O_FFSR: return TPIU_FFSR_VALUE;
    case TPIU_O_FFCR: return ffcr_;
    case TPIU_O_TYPE: return TPIU_TYPE_VALUE;
    default: return 0;
  }
}

void Tpiu::write(std::uint32_t offset, std::uint32_t value) {
  // Bits outside a register's mask are lost here, so read() needs no masking.
  switch (offset) {
    case TPIU_O_CSPSR: cspsr_ = value & TPIU_CSPSR_M; break;
    case TPIU_O_ACPR: acpr_ = value & TPIU_ACPR_PRESCALER_M; break;
    case TPIU_O_SPPR: sppr_ = value & TPIU_SPPR_TXMODE_M; break;
    case TPIU_O_FFCR: ffcr_ = value & TPIU_FFCR_M; break;
    default: break;  // the read-only ones
  }
}

}  // namespace vandrel::sim
