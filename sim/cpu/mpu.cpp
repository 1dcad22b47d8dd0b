#include "sim/cpu/mpu.h"

#include <fmt/format.h>

#include <algorithm>

#include "sim/core/field.h"
#include "sim/cpu/memory.h"

namespace vandrel::sim {
namespace {

constexpr Field kRasrAp = Field::of(NVIC_MPU_RASR_AP_M);
constexpr Field kRasrSrd = Field::of(NVIC_MPU_RASR_SRD_M);
constexpr Field kRasrSize = Field::of(NVIC_MPU_RASR_SIZE_M);
constexpr Field kTypeDregion = Field::of(NVIC_MPU_TYPE_DREGION_M);

constexpr std::uint32_t kCtrlBits = NVIC_MPU_CTRL_ENABLE | NVIC_MPU_CTRL_HFNMIENA | NVIC_MPU_CTRL_PRIVDEFENA;
constexpr std::uint32_t kRasrBits = NVIC_MPU_RASR_XN | NVIC_MPU_RASR_AP_M | NVIC_MPU_RASR_TEX_M | NVIC_MPU_RASR_S |
                                    NVIC_MPU_RASR_C | NVIC_MPU_RASR_B | NVIC_MPU_RASR_SRD_M |
                                    NVIC_MPU_RASR_SIZE_M | NVIC_MPU_RASR_ENABLE;
// The system region, from the private peripheral bus to the top.
constexpr std::uint32_t kSystemRegion = MEMORY_PPB_BASE;
constexpr std::uint32_t kRegionIndex = Mpu::kRegions - 1;
static_assert((Mpu::kRegions & kRegionIndex) == 0, "the region number's implemented bits");

// A region's extent: 2^(SIZE + 1) bytes from its base aligned to that size
// (the core compares the address's bits above the size with ADDR's,
// B3.5.8), as 64-bit numbers for the 4 GiB region. SIZE below 4 is
// UNPREDICTABLE: such a region holds nothing here.
struct Extent {
  std::uint64_t base = 0;
  std::uint64_t size = 0;  // 0: none
};

Extent extentOf(std::uint32_t rbar, std::uint32_t rasr) {
  const std::uint32_t sizeField = kRasrSize.get(rasr);
  if ((rasr & NVIC_MPU_RASR_ENABLE) == 0 || sizeField < NVIC_MPU_SIZE_MIN) return {};
  const std::uint64_t size = std::uint64_t{1} << (sizeField + 1);
  return {rbar & ~(size - 1), size};
}

// SRD applies from 256 bytes up; for smaller regions it is UNPREDICTABLE,
// and ignored here.
std::uint32_t disabledSubregions(std::uint32_t rasr) {
  return kRasrSize.get(rasr) >= NVIC_MPU_SIZE_MIN_SRD ? kRasrSrd.get(rasr) : 0;
}

// B3.5.9, Table B3-15: what AP gives privileged and unprivileged code.
std::uint8_t apRights(std::uint32_t ap, bool privileged) {
  using namespace rights;
  switch (ap) {
    case NVIC_MPU_AP_PRIV_RW: return privileged ? kRead | kWrite : 0;
    case NVIC_MPU_AP_PRIV_RW_RO: return privileged ? kRead | kWrite : kRead;
    case NVIC_MPU_AP_FULL: return kRead | kWrite;
    case NVIC_MPU_AP_PRIV_RO: return privileged ? kRead : 0;
    case NVIC_MPU_AP_RO:
    case NVIC_MPU_AP_RO_ALSO: return kRead;
    default: return 0;  // no access, and the reserved value
  }
}

}  // namespace

void Mpu::reset() {
  ctrl_ = rnr_ = 0;
  regions_ = {};
  changed();
}

std::uint32_t Mpu::read(std::uint32_t offset) const {
  switch (offset) {
    case NVIC_O_MPU_TYPE: return kTypeDregion.put(kRegions);
    case NVIC_O_MPU_CTRL: return ctrl_;
    case NVIC_O_MPU_RNR: return rnr_;
    case NVIC_O_MPU_RBAR:
    case NVIC_O_MPU_RBAR_A1:
    case NVIC_O_MPU_RBAR_A2:
    case NVIC_O_MPU_RBAR_A3: return regions_[rnr_].rbar | rnr_;  // VALID reads 0, REGION the selected one
    case NVIC_O_MPU_RASR:
    case NVIC_O_MPU_RASR_A1:
    case NVIC_O_MPU_RASR_A2:
    case NVIC_O_MPU_RASR_A3: return regions_[rnr_].rasr;
    default: return 0;
  }
}

void Mpu::write(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case NVIC_O_MPU_CTRL: ctrl_ = value & kCtrlBits; break;
    case NVIC_O_MPU_RNR: rnr_ = value & kRegionIndex; return;  // selects only
    case NVIC_O_MPU_RBAR:
    case NVIC_O_MPU_RBAR_A1:
    case NVIC_O_MPU_RBAR_A2:
    case NVIC_O_MPU_RBAR_A3:
      if ((value & NVIC_MPU_RBAR_VALID) != 0) rnr_ = value & NVIC_MPU_RBAR_REGION_M & kRegionIndex;
      regions_[rnr_].rbar = value & NVIC_MPU_RBAR_ADDR_M;
      break;
    case NVIC_O_MPU_RASR:
    case NVIC_O_MPU_RASR_A1:
    case NVIC_O_MPU_RASR_A2:
    case NVIC_O_MPU_RASR_A3: regions_[rnr_].rasr = value & kRasrBits; break;
    default: return;  // TYPE is read-only
  }
  changed();
}

const Mpu::Region* Mpu::regionAt(std::uint32_t address) const {
  for (unsigned n = kRegions; n-- > 0;) {
    const Region& r = regions_[n];
    const Extent e = extentOf(r.rbar, r.rasr);
    if (e.size == 0 || address < e.base || address - e.base >= e.size) continue;
    // An address in a disabled subregion is not this region's: a lower
    // region, or the background, decides (B3.5.4).
    const auto subregion = static_cast<unsigned>((address - e.base) / (e.size / 8));
    if ((disabledSubregions(r.rasr) >> subregion) & 1) continue;
    return &r;
  }
  return nullptr;
}

std::uint8_t Mpu::rightsAt(std::uint32_t address, bool privileged) const {
  using namespace rights;
  const Region* r = regionAt(address);
  if (r == nullptr) {
    // No region: the default map for privileged code with PRIVDEFENA, a
    // fault otherwise.
    if (!privileged || (ctrl_ & NVIC_MPU_CTRL_PRIVDEFENA) == 0) return 0;
    return isExecuteNever(address) ? kRead | kWrite : kAll;
  }
  std::uint8_t granted = apRights(kRasrAp.get(r->rasr), privileged);
  // A fetch needs read access and XN clear; the system region never
  // executes, whatever a region says (B3.5.1).
  if ((granted & kRead) != 0 && (r->rasr & NVIC_MPU_RASR_XN) == 0 && address < kSystemRegion)
    granted |= kExecute;
  return granted;
}

bool Mpu::allows(std::uint32_t address, MemoryAccess access, bool privileged) const {
  const std::uint8_t granted = rightsAt(address, privileged);
  switch (access) {
    case MemoryAccess::Read: return (granted & rights::kRead) != 0;
    case MemoryAccess::Write: return (granted & rights::kWrite) != 0;
    case MemoryAccess::Fetch: return (granted & rights::kExecute) != 0;
  }
  return false;
}

std::vector<std::uint64_t> Mpu::edges() const {
  std::vector<std::uint64_t> out;
  for (const Region& r : regions_) {
    const Extent e = extentOf(r.rbar, r.rasr);
    if (e.size == 0) continue;
    out.push_back(e.base);
    out.push_back(e.base + e.size);
    if (disabledSubregions(r.rasr) != 0)
      for (unsigned k = 1; k < 8; ++k) out.push_back(e.base + k * (e.size / 8));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

Mpu::Span Mpu::rightsOver(std::uint32_t begin, std::uint32_t end, bool privileged) const {
  // Between two neighbouring edges every byte has the same rights.
  const std::uint8_t first = rightsAt(begin, privileged);
  Span span{first, first};
  for (const std::uint64_t edge : edges()) {
    if (edge <= begin || edge >= end) continue;
    const std::uint8_t r = rightsAt(static_cast<std::uint32_t>(edge), privileged);
    span.everywhere &= r;
    span.somewhere |= r;
  }
  return span;
}

bool Mpu::permits(std::uint32_t address, std::uint32_t length, MemoryAccess access, bool privileged,
                  bool negativePriority) const {
  if (!checks(negativePriority) || length == 0) return true;
  const std::uint32_t last = address + (length - 1);
  if (!checked(address) && !checked(last)) return true;
  const std::uint8_t need = access == MemoryAccess::Read    ? rights::kRead
                            : access == MemoryAccess::Write ? rights::kWrite
                                                            : rights::kExecute;
  return (rightsOver(address, last + 1, privileged).everywhere & need) != 0;
}

void Mpu::state(StateIo& io) {
  StateIo::Group g(io, "MPU");
  io.field("ctrl", ctrl_);
  io.field("rnr", rnr_);
  for (unsigned n = 0; n < kRegions; ++n) {
    StateIo::Group at(io, fmt::format("region{}", n));
    io.field("rbar", regions_[n].rbar);
    io.field("rasr", regions_[n].rasr);
  }
  if (io.loading()) {
    rnr_ &= kRegionIndex;
    changed();
  }
}

}  // namespace vandrel::sim
