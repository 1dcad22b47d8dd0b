// Applies the MPU to the core's accesses through the emulator's page
// protections, at no cost while the MPU is off: no hook is installed and
// every page keeps the permissions its memory has.
//
// While the MPU checks the code running now, every mapped page outside the
// private peripheral bus is granted the permissions its memory has, less
// what the MPU denies that code there (through PageRights, which owns the
// emulator's protections of pages of 1 KiB). A page in which
// a region's edge (or a disabled subregion's) separates different rights is
// split: it keeps each right some byte has, and each access the rest
// refuses is checked at its address, by a load or store hook and a code hook
// over the page. The emulator does not know
// privilege, so the protections are those of one mode at a time (privileged
// or not, and whether the HardFault or NMI handler runs without HFNMIENA);
// they are brought in line at the first block boundary after each change of
// mode or of the MPU's registers.
//
// Facts of the emulator this rests on (pinned in emulator_test.cpp): an
// access the protections refuse reaches the protection hook first, and
// refused there ends the run with the earlier instructions of its block done
// (UC_ERR_*_PROT); a change of READ alone leaves a page readable in the
// emulator's TLB until a change of WRITE on any page flushes it; a fetch
// refused after its code was translated ends the run at the fetch; a load
// or store hook runs before the page's permissions are checked, so that
// taking the right from it there refuses that very access (with a load hook
// installed every load anywhere is slower, about 5 times; stores take the
// slow path anyway).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "sim/cpu/emulator.h"
#include "sim/cpu/mpu.h"
#include "sim/cpu/page_rights.h"

namespace vandrel::sim {

class MpuGuard {
 public:
  // The code running now, as the MPU tells it apart.
  struct Mode {
    bool privileged = true;
    bool negativePriority = false;  // HardFault, NMI or FAULTMASK
    bool operator==(const Mode&) const = default;
  };
  // An access the MPU refused: the instruction making it has not run.
  struct Violation {
    MemoryAccess access;
    std::uint32_t address;
    std::uint32_t pc;  // the instruction (the address itself for a fetch)
  };
  using ModeNow = std::function<Mode()>;
  // The instruction making a data access to `address` now (see RunLoop).
  using AccessPc = std::function<std::uint32_t(std::uint32_t address, bool write)>;

  // `attention` makes the next block boundary call update().
  MpuGuard(Emulator& emu, PageRights& rights, const Mpu& mpu, ModeNow mode, AccessPc accessPc,
           std::function<void()> attention);
  MpuGuard(const MpuGuard&) = delete;
  MpuGuard& operator=(const MpuGuard&) = delete;

  // The MPU's registers changed (or were loaded).
  void settingsChanged();
  // An exception entry or return, or MSR CONTROL: the mode may differ now.
  void modeMayHaveChanged();
  // Whether update() has work to do.
  bool due() const { return due_; }
  // At a block boundary, or between runs; true if any page's protection
  // changed (the block about to run must then be looked up afresh).
  bool update();
  // A block was mapped at [base, base + size) (the bus maps blocks when first
  // touched): it gets the protections of the mode now, before its access.
  void mapped(std::uint32_t base, std::uint32_t size);

  // Whether a core store at `address` is refused now (flash and ROM, where
  // stores are otherwise dropped).
  bool refusesStore(std::uint32_t address) const;
  std::optional<Violation> takeViolation() { return std::exchange(violation_, std::nullopt); }
  // Pages whose rights are split by an edge inside, as last applied.
  std::size_t splitPages() const { return split_.pages.size(); }

 private:
  struct Span {
    std::uint64_t end;  // exclusive
    std::uint8_t perms;
  };
  using Spans = std::map<std::uint32_t, Span>;

  static bool onReadProt(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t value, void* self);
  static bool onFetchProt(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t value, void* self);
  static void onSplitCode(uc_engine*, uint64_t address, uint32_t size, void* self);
  static void onSplitAccess(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t value, void* self);
  // From a protection hook: true (let through) if the MPU allows it, else
  // the violation is kept.
  bool refused(MemoryAccess access, std::uint32_t address, int size);
  // The permissions applied at `address` (as mapped where none were).
  std::uint8_t appliedAt(std::uint32_t address) const;

  bool checksNow() const { return mpu_.checks(mode_.negativePriority); }
  // The permissions every page should have now, and the split pages.
  struct Split {
    std::vector<std::uint32_t> pages;      // every split page
    std::vector<std::uint32_t> readPages;  // those where some loads are refused
    std::vector<std::uint32_t> writePages; // those where some stores are refused
    std::vector<std::uint32_t> codePages;  // those where some fetches are refused
    bool operator==(const Split&) const = default;
  };
  Spans desired(Split& split) const;
  void hookSplitPages(const Split& split);
  // Makes each split page in [begin, end) a region of its own in the
  // emulator (a no-op once it is) with the permissions applied, so that a
  // hook can change it alone, and puts back a right a hook took from it.
  void isolate(const Split& split, std::uint64_t begin, std::uint64_t end);
  // Protects what differs from what is applied.
  struct Applied {
    bool changed = false;  // some page's protection
    bool flushed = false;  // the TLB, by a change of WRITE on memory
  };
  Applied apply(const Spans& want);
  void installHooks();

  Emulator& emu_;
  PageRights& rights_;
  const Mpu& mpu_;
  ModeNow modeNow_;
  AccessPc accessPc_;
  std::function<void()> attention_;

  bool active_ = false;  // protections and hooks in place
  bool due_ = false;
  Mode mode_;
  Spans applied_;
  Split split_;
  // What each mode seen since the last change of settings or map wants.
  struct Wanted {
    Mode mode;
    Spans spans;
    Split split;
  };
  std::vector<Wanted> cache_;
  std::optional<Violation> violation_;
  EmulatorHook readHook_, fetchHook_;
  std::vector<EmulatorHook> codeHooks_;
  EmulatorHook splitReadHook_, splitWriteHook_;
};

}  // namespace vandrel::sim
