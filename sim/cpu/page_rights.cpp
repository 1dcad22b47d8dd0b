/*
 * Keeps a record of rights for each page of SRAM and applies it to the emulator, so that the MPU's
 * grants and the write watch can change the same page without undoing each other. grant(),
 * withhold() and watchStores() each change their own part of the record, and protectionOf()
 * combines the parts into what protect() sets. Stores that hit a page without WRITE arrive at
 * onWriteProt(), which asks the observer, makes the store itself or passes it to the refusal
 * handlers. backSram() has to supply the host bytes before a watched store can be made.
 */
#include "sim/cpu/page_rights.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "sim/cpu/memory.h"
#include "sim/cpu/mpu.h"

namespace vandrel::sim {
namespace {

static_assert(kSram.base % PageRights::kPage == 0 && kSram.size % PageRights::kPage == 0,
              "SRAM is whole emulator pages");
static_assert(std::endian::native == std::endian::little, "a store's value is copied as the core's bytes");

std::uint32_t toPerms(std::uint8_t r) {
  return ((r & rights::kRead) ? UC_PROT_READ : 0) | ((r & rights::kWrite) ? UC_PROT_WRITE : 0) |
         ((r & rights::kExecute) ? UC_PROT_EXEC : 0);
}

}  // namespace

PageRights::PageRights(Emulator& emu)
    : emu_(emu), sramPages_(kSram.size / kPage, SramPage{rights::kAll}) {
  writeProtHook_ = emu_.addMemoryEventHook(UC_HOOK_MEM_WRITE_PROT, &PageRights::onWriteProt, this);
}

PageRights::SramPage* PageRights::sramPage(std::uint32_t address) {
  // Null means the address is outside SRAM, where no record is kept. Within it, base + 0x7FF gives
  // page 1.
  if (!kSram.holds(address, 1)) return nullptr;
  return &sramPages_[(address - kSram.base) / kPage];
}

std::uint8_t PageRights::protectionOf(const SramPage& p) const {
  return static_cast<std::uint8_t>(p.granted & ~p.withheld & (p.watched ? ~rights::kWrite : rights::kAll));
}

void PageRights::protect(std::uint64_t begin, std::uint64_t end, std::uint8_t r) {
  uc_mem_protect(emu_.handle(), begin, end - begin, toPerms(r));
}

bool PageRights::grant(std::uint64_t begin, std::uint64_t end, std::uint8_t r) {
  // Outside SRAM nothing else shares the page.
  const std::uint64_t sramEnd = std::uint64_t{kSram.base} + kSram.size;
  // 64-bit bounds let a range end at 0x100000000, which 32 bits cannot hold.
  const std::uint64_t from = std::max<std::uint64_t>(begin, kSram.base), to = std::min(end, sramEnd);
  if (from >= to) {
    protect(begin, end, r);
    return false;
  }
  if (begin < from) protect(begin, from, r);
  if (to < end) protect(to, end, r);
  // In SRAM, runs of pages that end with the same protection share a call.
  std::uint64_t run = from;
  std::uint8_t runRights = 0;
  bool writeChanged = false;
  for (std::uint64_t at = from; at < to; at += kPage) {
    SramPage& p = *sramPage(static_cast<std::uint32_t>(at));
    const std::uint8_t before = protectionOf(p);
    p.granted = r;
    p.withheld = 0;
    const std::uint8_t now = protectionOf(p);
    // The protections in force are compared, not the grants: a watched page has no WRITE before or
    // after and so never counts, while giving back a withheld WRITE does.
    writeChanged = writeChanged || ((before ^ now) & rights::kWrite) != 0;
    // A run is closed when the protection changes. Four pages granted read and write, with the
    // third watched, take three calls. The first page only opens a run; without the test on `from`
    // it could close an empty one.
    if (at != from && now != runRights) {
      protect(run, at, runRights);
      run = at;
    }
    runRights = now;
  }
  protect(run, to, runRights);
  return writeChanged;
}

void PageRights::withhold(std::uint32_t page, std::uint8_t granted, std::uint8_t r) {
  SramPage* p = sramPage(page);
  // `granted` matters only here, outside SRAM; a page of SRAM uses its own record, where withheld
  // rights add up until the next grant clears them.
  if (p == nullptr) return protect(page, std::uint64_t{page} + kPage, granted & ~r);
  p->withheld |= r;
  protect(page, std::uint64_t{page} + kPage, protectionOf(*p));
}

void PageRights::flushTlb() {
  // SRAM's first page toggles WRITE and is put back.
  const std::uint8_t now = protectionOf(sramPages_.front());
  // Both calls are needed: the first forces the change of WRITE, the second brings the emulator
  // back in line with the page's record.
  protect(kSram.base, kSram.base + kPage, now ^ rights::kWrite);
  protect(kSram.base, kSram.base + kPage, now);
}

bool PageRights::watchable(std::uint32_t address, std::uint32_t length) {
  return length != 0 && kSram.holds(address, length);
}

void PageRights::watchStores(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& ranges) {
  // The ranges replace the earlier set, so a page missing from them gets its WRITE back if the MPU
  // grants it. A range from base + 0x3F0 to base + 0x410 marks pages 0 and 1.
  std::vector<bool> want(sramPages_.size(), false);
  for (const auto& [first, last] : ranges)
    for (std::uint32_t page = (first - kSram.base) / kPage; page <= (last - kSram.base) / kPage; ++page)
      want[page] = true;
  watched_ = 0;
  for (std::size_t i = 0; i < sramPages_.size(); ++i) {
    SramPage& p = sramPages_[i];
    watched_ += want[i] ? 1 : 0;
    // Pages whose state stays the same cost no call to the emulator.
    if (p.watched == want[i]) continue;
    p.watched = want[i];
    const std::uint32_t page = kSram.base + static_cast<std::uint32_t>(i) * kPage;
    protect(page, std::uint64_t{page} + kPage, protectionOf(p));
  }
}

bool PageRights::onWriteProt(uc_engine*, uc_mem_type, uint64_t address64, int size, int64_t value, void* self) {
  PageRights& r = *static_cast<PageRights*>(self);
  const auto address = static_cast<std::uint32_t>(address64);
  const SramPage* p = r.sramPage(address);
  if (p != nullptr && p->watched) {
    // The observer comes before the rights check, so it also hears of stores that the MPU goes on
    // to refuse. Its false ends the handling at once, with nothing written and no refusal handler
    // asked.
    if (r.observer_ && !r.observer_(address, static_cast<std::uint32_t>(size))) return false;
    // `watched` is left out of this test on purpose: it asks whether the store would have been
    // allowed without the watch.
    if ((p->granted & ~p->withheld & rights::kWrite) != 0) {
      r.makeStore(address, size, value);
      return true;
    }
  }
  for (const Refusal& refusal : r.refusals_)
    if (refusal(address, size)) return true;
  return false;
}

void PageRights::makeStore(std::uint32_t address, int size, std::int64_t value) {
  // Only this page's bytes: the emulator makes a store that runs on into the
  // next page again byte by byte, each checked against its own page.
  const std::uint32_t pageEnd = (address & ~(kPage - 1)) + kPage;
  // A 4-byte store at page offset 0x3FE has n = 2. The copy takes the low bytes of `value`, which
  // are the ones at the lower addresses on a little-endian host.
  const std::uint32_t n = std::min<std::uint32_t>(static_cast<std::uint32_t>(size), pageEnd - address);
  std::memcpy(sram_.data() + (address - kSram.base), &value, n);
  // Code translated from these bytes is run afresh (what the emulator's own
  // store looks for).
  uc_ctl_remove_cache(emu_.handle(), address, std::uint64_t{address} + n);
}

}  // namespace vandrel::sim
