#include "sim/cpu/mpu_guard.h"

#include <algorithm>
#include <array>

#include "sim/cpu/memory.h"

namespace vandrel::sim {
namespace {

constexpr std::uint32_t kPage = PageRights::kPage;
static_assert(pageAligned(kFlash) && pageAligned(kSram), "the memories are whole emulator pages");

bool inMemory(std::uint32_t address) { return Memory::regionHolding(address, 1) != nullptr; }

// What a page has with no MPU: flash and ROM read and execute, SRAM all;
// everything else mapped is a register block or a bit-band alias, read and
// written through callbacks and never executed.
std::uint8_t baseRights(std::uint32_t address) {
  if (kFlash.holds(address, 1) || kRom.holds(address, 1)) return rights::kRead | rights::kExecute;
  if (kSram.holds(address, 1)) return rights::kAll;
  return rights::kRead | rights::kWrite;
}

}  // namespace

MpuGuard::MpuGuard(Emulator& emu, PageRights& rights, const Mpu& mpu, ModeNow mode, AccessPc accessPc,
                   std::function<void()> attention)
    : emu_(emu),
      rights_(rights),
      mpu_(mpu),
      modeNow_(std::move(mode)),
      accessPc_(std::move(accessPc)),
      attention_(std::move(attention)) {
  // Pages without WRITE: refused everywhere, or refused just now by a split
  // page's hook. Anything the MPU allows is let through.
  rights_.addRefusal([this](std::uint32_t address, int size) {
    return active_ && refused(MemoryAccess::Write, address, size);
  });
}

void MpuGuard::settingsChanged() {
  cache_.clear();
  due_ = true;
  attention_();
}

void MpuGuard::modeMayHaveChanged() {
  // With the MPU off nothing depends on the mode.
  if (!active_ && !mpu_.enabled()) return;
  due_ = true;
  attention_();
}

bool MpuGuard::refusesStore(std::uint32_t address) const {
  if (!active_) return false;
  const Mode m = modeNow_();
  return !mpu_.permits(address, 1, MemoryAccess::Write, m.privileged, m.negativePriority);
}

bool MpuGuard::update() {
  due_ = false;
  const Mode mode = modeNow_();
  const bool wasActive = active_;
  mode_ = mode;
  const bool checking = checksNow();
  if (!checking && !wasActive) return false;  // off, and nothing to undo: no cost
  // What each mode wants is computed once per settings (and map).
  auto cached = std::find_if(cache_.begin(), cache_.end(), [&](const Wanted& w) { return w.mode == mode; });
  if (cached == cache_.end()) {
    Wanted w{mode, {}, {}};
    w.spans = desired(w.split);
    cache_.push_back(std::move(w));
    cached = std::prev(cache_.end());
  }
  const Spans& want = cached->spans;
  Split split = cached->split;
  if (checking && !wasActive) installHooks();
  active_ = true;
  const Applied done = apply(want);
  bool changed = done.changed;
  applied_ = want;  // spans of blocks since unmapped are forgotten
  // Each split page its own region in the emulator (a no-op once it is), so
  // that a hook can change it alone, and as desired again after a hook took
  // a right from it.
  isolate(split, 0, std::uint64_t{1} << 32);
  if (changed && !done.flushed) rights_.flushTlb();
  if (split != split_) {
    hookSplitPages(split);
    changed = true;
  }
  split_ = std::move(split);
  if (!checking) {
    // Everything is as mapped again: the hooks go.
    active_ = false;
    applied_.clear();
    readHook_ = EmulatorHook{};
    fetchHook_ = EmulatorHook{};
  }
  return changed;
}

std::uint8_t MpuGuard::appliedAt(std::uint32_t address) const {
  auto it = applied_.upper_bound(address);
  if (it != applied_.begin()) {
    --it;
    if (it->second.end > address) return it->second.perms;
  }
  return baseRights(address);
}

void MpuGuard::hookSplitPages(const Split& split) {
  codeHooks_.clear();
  for (const std::uint32_t page : split.codePages) {
    codeHooks_.push_back(emu_.addCodeHook(&MpuGuard::onSplitCode, this, page, page + kPage - 1));
    emu_.dropCode(page, page + kPage);
  }
  for (const std::uint32_t page : split_.codePages) emu_.dropCode(page, page + kPage);
  splitReadHook_ = EmulatorHook{};
  splitWriteHook_ = EmulatorHook{};
  if (!split.readPages.empty())
    splitReadHook_ = emu_.addMemoryHook(UC_HOOK_MEM_READ, &MpuGuard::onSplitAccess, this, split.readPages.front(),
                                        split.readPages.back() + kPage - 1);
  if (!split.writePages.empty())
    splitWriteHook_ = emu_.addMemoryHook(UC_HOOK_MEM_WRITE, &MpuGuard::onSplitAccess, this,
                                         split.writePages.front(), split.writePages.back() + kPage - 1);
}

void MpuGuard::mapped(std::uint32_t base, std::uint32_t size) {
  cache_.clear();  // the map changed
  const std::uint64_t end = std::uint64_t{base} + size;
  // A block mapped afresh has its own permissions.
  for (auto it = applied_.lower_bound(base); it != applied_.end() && it->first < end;) it = applied_.erase(it);
  if (!active_) return;
  Split split;
  const Spans want = desired(split);
  // Only the new block's part: the rest stands as applied.
  Spans part;
  for (const auto& [begin, span] : want)
    if (begin >= base && begin < end) part.emplace(begin, span);
  const Applied done = apply(part);
  for (const auto& [begin, span] : part) applied_[begin] = span;
  isolate(split, base, end);
  if (done.changed && !done.flushed) rights_.flushTlb();
  if (split != split_) hookSplitPages(split);
  split_ = std::move(split);
}

void MpuGuard::isolate(const Split& split, std::uint64_t begin, std::uint64_t end) {
  for (const std::uint32_t page : split.pages)
    if (page >= begin && page < end) rights_.grant(page, std::uint64_t{page} + kPage, appliedAt(page));
}

MpuGuard::Spans MpuGuard::desired(Split& split) const {
  Spans out;
  const auto put = [&](std::uint64_t begin, std::uint64_t end, std::uint8_t r) {
    if (!out.empty()) {
      auto last = std::prev(out.end());
      if (last->second.end == begin && last->second.perms == r) {
        last->second.end = end;
        return;
      }
    }
    out.emplace(static_cast<std::uint32_t>(begin), Span{end, r});
  };
  uc_mem_region* regions = nullptr;
  std::uint32_t count = 0;
  if (uc_mem_regions(emu_.handle(), &regions, &count) != UC_ERR_OK) return out;
  const std::vector<std::uint64_t> edges = mpu_.edges();
  const bool checking = checksNow();
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t begin = regions[i].begin;
    const std::uint64_t end = regions[i].end + 1;  // the emulator gives the last byte
    const auto first = static_cast<std::uint32_t>(begin);
    const std::uint8_t base = baseRights(first);
    if (!checking || !Mpu::checked(first)) {
      put(begin, end, base);
      continue;
    }
    // Page boundaries where the rights may change: the region's ends and
    // each edge's page; a page with an edge strictly inside is split.
    std::vector<std::uint64_t> points{begin, end};
    std::vector<std::uint64_t> inside;
    for (const std::uint64_t e : edges) {
      if (e <= begin || e >= end) continue;
      const std::uint64_t down = e & ~std::uint64_t{kPage - 1};
      points.push_back(down);
      if (down != e) {
        points.push_back(down + kPage);
        inside.push_back(down);
      }
    }
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    for (std::size_t k = 0; k + 1 < points.size(); ++k) {
      const std::uint64_t s = points[k], t = points[k + 1];
      if (s < begin || t > end) continue;
      const auto page = static_cast<std::uint32_t>(s);
      const bool edgeInside = std::find(inside.begin(), inside.end(), s) != inside.end();
      if (!edgeInside) {
        put(s, t, base & mpu_.rightsAt(page, mode_.privileged));
        continue;
      }
      const Mpu::Span r = mpu_.rightsOver(page, page + kPage, mode_.privileged);
      const std::uint8_t every = base & r.everywhere, some = base & r.somewhere;
      // The rights some byte has; each access the rest refuses is checked
      // by a hook.
      if (some != every) {
        split.pages.push_back(page);
        if ((some & ~every & rights::kRead) != 0) split.readPages.push_back(page);
        if ((some & ~every & rights::kWrite) != 0) split.writePages.push_back(page);
        if ((some & ~every & rights::kExecute) != 0) split.codePages.push_back(page);
      }
      put(s, t, some);
    }
  }
  uc_free(regions);
  return out;
}

MpuGuard::Applied MpuGuard::apply(const Spans& want) {
  Applied done;
  for (const auto& [begin, span] : want) {
    std::uint64_t at = begin;
    while (at < span.end) {
      // What the range from `at` has now: as last applied, or as mapped.
      std::uint8_t now = baseRights(static_cast<std::uint32_t>(at));
      std::uint64_t next = span.end;
      auto it = applied_.upper_bound(static_cast<std::uint32_t>(at));
      if (it != applied_.end()) next = std::min<std::uint64_t>(next, it->first);
      if (it != applied_.begin()) {
        const auto prev = std::prev(it);
        if (prev->second.end > at) {
          now = prev->second.perms;
          next = std::min(next, prev->second.end);
        }
      }
      if (now != span.perms) {
        const bool sramWrite = rights_.grant(at, next, span.perms);
        done.changed = true;
        // A change of WRITE on memory flushes the TLB by itself (in SRAM,
        // a watched page's stays off).
        const auto a = static_cast<std::uint32_t>(at);
        if (sramWrite || (((now ^ span.perms) & rights::kWrite) != 0 && inMemory(a) && !kSram.holds(a, 1)))
          done.flushed = true;
      }
      at = next;
    }
  }
  return done;
}

void MpuGuard::installHooks() {
  readHook_ = emu_.addMemoryEventHook(UC_HOOK_MEM_READ_PROT, &MpuGuard::onReadProt, this);
  fetchHook_ = emu_.addMemoryEventHook(UC_HOOK_MEM_FETCH_PROT, &MpuGuard::onFetchProt, this);
}

// Pages without READ: refused everywhere, or refused just now by a split
// page's hook. Anything the MPU allows is let through.
bool MpuGuard::onReadProt(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t, void* self) {
  return static_cast<MpuGuard*>(self)->refused(MemoryAccess::Read, static_cast<std::uint32_t>(address), size);
}

bool MpuGuard::refused(MemoryAccess access, std::uint32_t address, int size) {
  if (mpu_.permits(address, static_cast<std::uint32_t>(size), access, mode_.privileged, mode_.negativePriority))
    return true;
  violation_ = Violation{access, address, accessPc_(address, access == MemoryAccess::Write)};
  return false;
}

// Each load or store on a split page. A refused one takes the right from the
// page now, so that this very access meets the protection hook (the page's
// permissions are checked after this hook); the next block boundary gives
// it back.
void MpuGuard::onSplitAccess(uc_engine*, uc_mem_type type, uint64_t address64, int size, int64_t, void* self) {
  MpuGuard& g = *static_cast<MpuGuard*>(self);
  const auto address = static_cast<std::uint32_t>(address64);
  const std::uint32_t page = address & ~(kPage - 1);
  const bool write = type == UC_MEM_WRITE;
  const std::vector<std::uint32_t>& pages = write ? g.split_.writePages : g.split_.readPages;
  if (!std::binary_search(pages.begin(), pages.end(), page)) return;
  const MemoryAccess access = write ? MemoryAccess::Write : MemoryAccess::Read;
  if (g.mpu_.permits(address, static_cast<std::uint32_t>(size), access, g.mode_.privileged, g.mode_.negativePriority))
    return;
  const std::uint8_t right = write ? rights::kWrite : rights::kRead;
  g.rights_.withhold(page, g.appliedAt(page), right);
  g.due_ = true;
  g.attention_();
}

bool MpuGuard::onFetchProt(uc_engine*, uc_mem_type, uint64_t address64, int, int64_t, void* self) {
  MpuGuard& g = *static_cast<MpuGuard*>(self);
  const auto address = static_cast<std::uint32_t>(address64);
  // A fetch from a bit-band alias is the bus's fault, not the MPU's.
  if (!g.mpu_.permits(address, 2, MemoryAccess::Fetch, g.mode_.privileged, g.mode_.negativePriority))
    g.violation_ = Violation{MemoryAccess::Fetch, address, address};
  return false;
}

void MpuGuard::onSplitCode(uc_engine*, uint64_t address64, uint32_t size, void* self) {
  MpuGuard& g = *static_cast<MpuGuard*>(self);
  const auto address = static_cast<std::uint32_t>(address64);
  if (g.mpu_.permits(address, size, MemoryAccess::Fetch, g.mode_.privileged, g.mode_.negativePriority)) return;
  // A stop from a code hook leaves the instruction unrun, PC at it.
  g.violation_ = Violation{MemoryAccess::Fetch, address, address};
  g.emu_.stop();
}

}  // namespace vandrel::sim
