// The emulator's page protections (uc_mem_protect, pages of 1 KiB) and its
// one hook for stores that meet a page without WRITE, owned here so that
// two users can share a page:
// - the MPU (MpuGuard) grants each page its rights for the code running
//   now, and a load or store hook may withhold one for the access it is in;
// - a write watchpoint takes WRITE from the pages of its range, so that
//   only stores to those pages reach the hook: stores to every other page
//   run at full speed (a store hook, however narrow, sends every store of
//   the program through the emulator's slow path).
// A page's protection is what the MPU grants, less what is withheld, less
// WRITE while it is watched.
//
// A store that meets a page without WRITE comes to onWriteProt. On a
// watched page the watch hears of it first (its address and size as the
// core makes it: before its bytes are made, as a store hook would), and may
// refuse it, to have it made again later (see RunControl). Then,
// where the MPU grants the write, the store is made here, into SRAM's host
// bytes, and the translations of code on its bytes are dropped (the
// emulator leaves a store that the hook lets through unmade, and no longer
// looks for code it overwrites); any other store goes to the refusal
// handlers in the order added (flash and ROM drop theirs, the MPU refuses).
//
// Facts of the emulator this rests on (pinned in emulator_test.cpp): the
// hook sees each word of STRD, STM and PUSH, and STREX, with its value; a
// store that leaves a page without WRITE for the next page comes whole,
// then again byte by byte for the bytes on the page; one that enters such
// a page from the one before comes byte by byte, for its bytes there; one
// refused ends the run with the block's earlier instructions done and the
// instruction's earlier stores made, but not its write-back.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "sim/cpu/emulator.h"

namespace vandrel::sim {

class PageRights {
 public:
  static constexpr std::uint32_t kPage = 0x400;  // uc_ctl_get_page_size, pinned in emulator_test.cpp

  // Asked for a store that the page's rights refuse: true if it handled it
  // (it is not made); false passes it on. When none handles it the run ends
  // (UC_ERR_WRITE_PROT).
  using Refusal = std::function<bool(std::uint32_t address, int size)>;
  // Told of each core store to a watched page; false refuses it (not made:
  // the emulator ends its run there).
  using StoreObserver = std::function<bool(std::uint32_t address, std::uint32_t size)>;

  explicit PageRights(Emulator& emu);
  PageRights(const PageRights&) = delete;
  PageRights& operator=(const PageRights&) = delete;

  // SRAM's bytes on the host, as mapped (uc_mem_map_ptr): where the stores
  // let through on watched pages are made.
  void backSram(std::span<std::uint8_t> bytes) { sram_ = bytes; }
  void addRefusal(Refusal refusal) { refusals_.push_back(std::move(refusal)); }

  // The MPU's side. [begin, end) gets the rights `r` (rights::k*), which
  // also gives back what was withheld there. True if that changed WRITE of
  // a page of SRAM in the emulator (which flushes its TLB); a page watched
  // keeps its WRITE off.
  bool grant(std::uint64_t begin, std::uint64_t end, std::uint8_t r);
  // From a load or store hook: takes `r` from the page, whose rights are
  // `granted`, for the access being made (the page's protection is checked
  // after the hook) until the page's next grant.
  void withhold(std::uint32_t page, std::uint8_t granted, std::uint8_t r);
  // Makes the emulator forget the rights it cached (a change of READ alone
  // leaves pages readable in its TLB until a change of WRITE on any RAM
  // page flushes it).
  void flushTlb();

  // The watch's side. Whether stores to [address, address + length) can be
  // watched by pages (in SRAM: elsewhere there are registers and bit-band
  // aliases, or flash and ROM, where stores are dropped).
  static bool watchable(std::uint32_t address, std::uint32_t length);
  // Every watched range, as (first byte, last byte); each must be watchable.
  // Between runs.
  void watchStores(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& ranges);
  void onWatchedStore(StoreObserver observer) { observer_ = std::move(observer); }
  // Pages without WRITE for a watch now (for tests).
  std::size_t watchedPages() const { return watched_; }

 private:
  // What a page of SRAM has.
  struct SramPage {
    std::uint8_t granted;
    std::uint8_t withheld = 0;
    bool watched = false;
  };
  static bool onWriteProt(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t value, void* self);
  SramPage* sramPage(std::uint32_t address);
  std::uint8_t protectionOf(const SramPage& p) const;
  void protect(std::uint64_t begin, std::uint64_t end, std::uint8_t r);
  void makeStore(std::uint32_t address, int size, std::int64_t value);

  Emulator& emu_;
  EmulatorHook writeProtHook_;
  std::span<std::uint8_t> sram_;
  std::vector<Refusal> refusals_;
  StoreObserver observer_;
  std::vector<SramPage> sramPages_;
  std::size_t watched_ = 0;
};

}  // namespace vandrel::sim
