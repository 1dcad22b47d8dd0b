#include "sim/cpu/mpu_guard.h"

#include <algorithm>
#include <array>

#include "sim/cpu/memory.h"

namespace vandrel::sim {
namespace {

// The emulator's page (uc_ctl_get_page_size; pinned in emulator_test.cpp).
constexpr std::uint32_t kPage = 0x400;
static_assert(pageAligned(kFlash) && pageAligned(kSram), "the memories are whole emulator pages");

std::uint32_t toPerms(std::uint8_t r) {
  return ((r & rights::kRead) ? UC_PROT_READ : 0) | ((r & rights::kWrite) ? UC_PROT_WRITE : 0) |
         ((r & rights::kExecute) ? UC_PROT_EXEC : 0);
}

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

MpuGuard::MpuGuard(Emulator& emu, const Mpu& mpu, ModeNow mode, AccessPc accessPc, std::function<void()> attention)
    : emu_(emu),
      mpu_(mpu),
      modeNow_(std::move(mode)),
      accessPc_(std::move(accessPc)),
      attention_(std::move(attention)) {}

void MpuGuard::settingsChanged() {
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
  if (reopened_ && !due_) {
    // A load let through on a split page left it readable in the TLB.
    reopened_ = false;
    flushTlb();
    return false;
  }
  due_ = reopened_ = false;
  const Mode mode = modeNow_();
  const bool wasActive = active_;
  mode_ = mode;
  const bool checking = checksNow();
  if (!checking && !wasActive) return false;  // off, and nothing to undo: no cost
  std::vector<std::uint32_t> split, splitCode;
  const Spans want = desired(split, splitCode);
  if (checking && !wasActive) installHooks();
  active_ = true;
  const bool changed = apply(want);
  applied_ = want;  // spans of blocks since unmapped are forgotten
  if (changed) flushTlb();
  if (splitCode != splitCode_) {
    codeHooks_.clear();
    for (const std::uint32_t page : splitCode) {
      codeHooks_.push_back(emu_.addCodeHook(&MpuGuard::onSplitCode, this, page, page + kPage - 1));
      emu_.dropCode(page, page + kPage);
    }
    for (const std::uint32_t page : splitCode_) emu_.dropCode(page, page + kPage);
  }
  split_ = std::move(split);
  splitCode_ = std::move(splitCode);
  if (!checking) {
    // Everything is as mapped again: the hooks go.
    active_ = false;
    applied_.clear();
    readHook_ = EmulatorHook{};
    writeHook_ = EmulatorHook{};
    fetchHook_ = EmulatorHook{};
    codeHooks_.clear();
  }
  return changed;
}

void MpuGuard::mapped(std::uint32_t base, std::uint32_t size) {
  const std::uint64_t end = std::uint64_t{base} + size;
  // A block mapped afresh has its own permissions.
  for (auto it = applied_.lower_bound(base); it != applied_.end() && it->first < end;) it = applied_.erase(it);
  if (!active_) return;
  std::vector<std::uint32_t> split, splitCode;
  Spans want = desired(split, splitCode);
  // Only the new block's part: the rest stands as applied.
  Spans part;
  for (const auto& [begin, span] : want)
    if (begin >= base && begin < end) part.emplace(begin, span);
  const bool changed = apply(part);
  for (const auto& [begin, span] : part) applied_[begin] = span;
  if (changed) flushTlb();
}

MpuGuard::Spans MpuGuard::desired(std::vector<std::uint32_t>& split, std::vector<std::uint32_t>& splitCode) const {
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
      std::uint8_t perms = base & r.everywhere;
      if ((base & r.somewhere) != perms) {
        if (!inMemory(page)) {
          // A register block's page takes the rights some byte has: its
          // stores cannot be made on the side here (documented).
          perms = base & r.somewhere;
        } else {
          split.push_back(page);
          if ((base & r.somewhere & rights::kExecute) != 0 && (perms & rights::kExecute) == 0) {
            perms |= rights::kExecute;  // each instruction checked by a code hook
            splitCode.push_back(page);
          }
        }
      }
      put(s, t, perms);
    }
  }
  uc_free(regions);
  return out;
}

bool MpuGuard::apply(const Spans& want) {
  bool changed = false;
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
        uc_mem_protect(emu_.handle(), at, next - at, toPerms(span.perms));
        changed = true;
      }
      at = next;
    }
  }
  return changed;
}

// A change of READ alone leaves pages readable in the emulator's TLB; a
// change of WRITE on any RAM page flushes it (pinned in emulator_test.cpp).
// SRAM's first page toggles and is put back.
void MpuGuard::flushTlb() {
  std::uint8_t now = baseRights(kSram.base);
  if (auto it = applied_.upper_bound(kSram.base); it != applied_.begin()) {
    const auto prev = std::prev(it);
    if (prev->second.end > kSram.base) now = prev->second.perms;
  }
  uc_mem_protect(emu_.handle(), kSram.base, kPage, toPerms(now ^ rights::kWrite));
  uc_mem_protect(emu_.handle(), kSram.base, kPage, toPerms(now));
}

void MpuGuard::installHooks() {
  readHook_ = emu_.addMemoryEventHook(UC_HOOK_MEM_READ_PROT, &MpuGuard::onReadProt, this);
  writeHook_ = emu_.addMemoryEventHook(UC_HOOK_MEM_WRITE_PROT, &MpuGuard::onWriteProt, this);
  fetchHook_ = emu_.addMemoryEventHook(UC_HOOK_MEM_FETCH_PROT, &MpuGuard::onFetchProt, this);
}

bool MpuGuard::onReadProt(uc_engine*, uc_mem_type, uint64_t address64, int size, int64_t, void* self) {
  MpuGuard& g = *static_cast<MpuGuard*>(self);
  const auto address = static_cast<std::uint32_t>(address64);
  if (g.mpu_.permits(address, static_cast<std::uint32_t>(size), MemoryAccess::Read, g.mode_.privileged,
                     g.mode_.negativePriority)) {
    // A split page's allowed part: the load goes on, and the page stays
    // readable in the TLB until the flush at the next block boundary.
    g.reopened_ = true;
    g.attention_();
    return true;
  }
  g.violation_ = Violation{MemoryAccess::Read, address, g.accessPc_(address, false)};
  return false;
}

bool MpuGuard::onWriteProt(uc_engine*, uc_mem_type, uint64_t address64, int size, int64_t value, void* self) {
  MpuGuard& g = *static_cast<MpuGuard*>(self);
  const auto address = static_cast<std::uint32_t>(address64);
  if (g.mpu_.permits(address, static_cast<std::uint32_t>(size), MemoryAccess::Write, g.mode_.privileged,
                     g.mode_.negativePriority)) {
    // A split page's allowed part: the emulator drops a store let through
    // here, so it is made now.
    std::array<std::uint8_t, 8> bytes{};
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size), bytes.size());
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
    if (kSram.holds(address, n)) g.emu_.tryWrite(address, std::span(bytes).first(n));
    return true;
  }
  g.violation_ = Violation{MemoryAccess::Write, address, g.accessPc_(address, true)};
  return false;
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
