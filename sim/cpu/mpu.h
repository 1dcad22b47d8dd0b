// The memory protection unit in the system control space (ARMv7-M B3.5,
// PMSAv7): MPU_TYPE, MPU_CTRL, MPU_RNR, MPU_RBAR and MPU_RASR with their
// three alias pairs, and the decision the architecture's ValidateAddress
// makes for one access: which region holds the address (the highest-numbered
// enabled one, unless the address falls in one of its disabled subregions),
// what its AP and XN fields allow code of that privilege, and the default
// memory map behind privileged code when PRIVDEFENA is set.
//
// Whether the MPU checks an access at all (MPU_CTRL.ENABLE, HFNMIENA at
// negative priority, never the private peripheral bus) is asked apart
// (checks, checked), so that the core's side can skip everything while it
// does not.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "driverlib/hw/hw_memory.h"
#include "driverlib/hw/hw_nvic.h"
#include "sim/core/state.h"

namespace vandrel::sim {

enum class MemoryAccess : std::uint8_t { Read, Write, Fetch };

// What code may do at an address: a set of these bits.
namespace rights {
inline constexpr std::uint8_t kRead = 1;
inline constexpr std::uint8_t kWrite = 2;
inline constexpr std::uint8_t kExecute = 4;
inline constexpr std::uint8_t kAll = kRead | kWrite | kExecute;
}  // namespace rights

class Mpu {
 public:
  static constexpr unsigned kRegions = NVIC_MPU_REGIONS;

  static bool holds(std::uint32_t offset) { return offset >= NVIC_O_MPU_TYPE && offset <= NVIC_O_MPU_RASR_A3; }
  std::uint32_t read(std::uint32_t offset) const;
  void write(std::uint32_t offset, std::uint32_t value);
  void reset();
  // CTRL, RNR and every region's RBAR and RASR, for a snapshot.
  void state(StateIo& io);
  // Called after every write that may change what the MPU allows (CTRL,
  // RBAR, RASR), after reset and after a snapshot's load.
  void onChange(std::function<void()> listener) { changed_ = std::move(listener); }

  bool enabled() const { return (ctrl_ & NVIC_MPU_CTRL_ENABLE) != 0; }
  // Whether the MPU checks code at this execution priority: with HFNMIENA
  // clear, the HardFault and NMI handlers (and FAULTMASK) run on the
  // default memory map (B3.5.2).
  bool checks(bool negativePriority) const {
    return enabled() && (!negativePriority || (ctrl_ & NVIC_MPU_CTRL_HFNMIENA) != 0);
  }
  // The private peripheral bus, where the system control space lies, is
  // always accessed through the default memory map (B3.5.1).
  static bool checked(std::uint32_t address) {
    return address - std::uint32_t{MEMORY_PPB_BASE} >= std::uint32_t{MEMORY_PPB_SIZE};
  }

  // What the region map gives code of this privilege at `address` (the
  // MPU checking it): rights::k* bits.
  std::uint8_t rightsAt(std::uint32_t address, bool privileged) const;
  bool allows(std::uint32_t address, MemoryAccess access, bool privileged) const;
  // The whole check for an access of the core to [address, address +
  // length): true unless the MPU checks code at this priority there and
  // refuses it some byte.
  bool permits(std::uint32_t address, std::uint32_t length, MemoryAccess access, bool privileged,
               bool negativePriority) const;
  // The rights over [begin, end): those every byte has, and those some byte
  // has. They differ where a region's edge or a disabled subregion's edge
  // lies inside and the two sides differ.
  struct Span {
    std::uint8_t everywhere = 0;
    std::uint8_t somewhere = 0;
    bool uniform() const { return everywhere == somewhere; }
  };
  Span rightsOver(std::uint32_t begin, std::uint32_t end, bool privileged) const;
  // Every address where the rights may change: the enabled regions' ends,
  // and their subregions' where any is disabled; sorted.
  std::vector<std::uint64_t> edges() const;

 private:
  struct Region {
    std::uint32_t rbar = 0;  // ADDR only
    std::uint32_t rasr = 0;
  };
  // The enabled region of the highest number that holds `address` outside
  // its disabled subregions.
  const Region* regionAt(std::uint32_t address) const;
  void changed() const {
    if (changed_) changed_();
  }

  std::uint32_t ctrl_ = 0;
  std::uint32_t rnr_ = 0;
  std::array<Region, kRegions> regions_{};
  std::function<void()> changed_;
};

}  // namespace vandrel::sim
