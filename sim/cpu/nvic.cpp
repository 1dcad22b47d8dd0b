/*
 * Keeps the enabled, pending, active and line-level bits of the exceptions and derives from them
 * which one is served next and the priority the core runs at. Changes to that state mark the
 * derived values stale through changed(); recalculate() rebuilds both in one pass when
 * highestPending() or executionPriority() next asks, so a burst of changes costs one pass. An
 * exception is pended by setPending() or a high line, activate() moves it from pending to active,
 * and deactivate() pends an IRQ again if its line is still high.
 */
#include "sim/cpu/nvic.h"

#include <algorithm>

namespace vandrel::sim {

bool Nvic::Set::anyFrom(unsigned first) const {
  // Only the word that holds `first` has bits to mask off; the words after it count whole. For
  // first = 16, `below` is 0xFFFF in word 0, so exceptions 0 to 15 are left out.
  for (unsigned w = first / 64; w < words_.size(); ++w) {
    const std::uint64_t below = w == first / 64 ? (std::uint64_t{1} << (first % 64)) - 1 : 0;
    if ((words_[w] & ~below) != 0) return true;
  }
  return false;
}

bool Nvic::exists(unsigned exception) {
  if (exception == 0 || exception >= kExceptionCount) return false;
  // 7 to 10 and 13 are reserved.
  return !(exception >= 7 && exception <= 10) && exception != 13;
}

void Nvic::reset() {
  enabled_ = pending_ = active_ = level_ = Set{};
  priority_ = {};
  for (unsigned e : {kNmi, kHardFault, kSvCall, kDebugMonitor, kPendSv, kSysTick}) enabled_.put(e, true);
  prigroup_ = 0;
  changed();
}

void Nvic::setIrqLevel(unsigned irq, bool high) {
  if (irq >= kIrqCount) return;
  const unsigned e = kFirstIrq + irq;
  level_.put(e, high);
  // An active IRQ is not pended here; deactivate() does that if the line is still high by then. A
  // line that drops leaves the pending bit as it is, so a short pulse stays pending.
  if (high && !active_.has(e) && !pending_.has(e)) {
    pending_.put(e, true);
    ++pendings_;
  }
  changed();
}

bool Nvic::enabled(unsigned exception) const { return exists(exception) && enabled_.has(exception); }

void Nvic::setEnabled(unsigned exception, bool on) {
  const bool configurable = isIrq(exception) || exception == kMemManage || exception == kBusFault ||
                            exception == kUsageFault;
  if (!configurable) return;
  enabled_.put(exception, on);
  changed();
}

void Nvic::setPending(unsigned exception) {
  if (!exists(exception) || exception == kReset) return;
  // Only the step from not pending to pending is counted: pending an exception twice in a row adds
  // one.
  if (!pending_.has(exception)) ++pendings_;
  pending_.put(exception, true);
  changed();
}

void Nvic::clearPending(unsigned exception) {
  if (!exists(exception)) return;
  pending_.put(exception, isIrq(exception) && level_.has(exception) && !active_.has(exception));
  changed();
}

unsigned Nvic::activeCount() const { return active_.count(); }

int Nvic::priority(unsigned exception) const {
  switch (exception) {
    case kReset: return -3;
    case kNmi: return -2;
    case kHardFault: return -1;
    default: return priority_[exception];
  }
}

void Nvic::setPriority(unsigned exception, std::uint8_t value) {
  if (!exists(exception) || exception <= kHardFault) return;
  priority_[exception] = value & kPriorityMask;
  changed();
}

void Nvic::setPriorityGrouping(unsigned prigroup) {
  prigroup_ = prigroup & 7;
  changed();
}

int Nvic::groupPriority(int priority) const {
  // Clearing low bits would change the fixed priorities (-1 would become -64 at g = 5), so they
  // pass through. At g = 5, 224 and 192 both give 192 and neither preempts the other; up to g = 4
  // all three implemented bits count.
  if (priority < 0) return priority;
  // PRIGROUP g: bits [g:0] are the subpriority.
  return priority & ~((2 << prigroup_) - 1);
}

void Nvic::activate(unsigned exception) {
  active_.put(exception, true);
  pending_.put(exception, false);
  changed();
}

void Nvic::deactivate(unsigned exception) {
  active_.put(exception, false);
  if (isIrq(exception) && level_.has(exception) && !pending_.has(exception)) {
    pending_.put(exception, true);
    ++pendings_;
  }
  changed();
}

void Nvic::recalculate() const {
  dirty_ = false;
  highestPending_ = 0;
  int best = 0;
  activeGroupPriority_ = kThreadPriority;
  active_.forEach([&](unsigned e) {
    if (e != 0) activeGroupPriority_ = std::min(activeGroupPriority_, groupPriority(priority(e)));
  });
  // Lowest number first, so that equal priorities go to the lower number.
  (pending_ & enabled_).forEach([&](unsigned e) {
    // 0 stands for "none yet", which works because exception 0 is skipped. The full priority is
    // compared here, subpriority included, unlike for the active ones above. With exceptions 19
    // and 22 both at 64, 19 is visited first and 64 < 64 keeps it.
    if (e != 0 && (highestPending_ == 0 || priority(e) < best)) {
      highestPending_ = e;
      best = priority(e);
    }
  });
}

unsigned Nvic::highestPending() const {
  if (dirty_) recalculate();
  return highestPending_;
}

bool Nvic::anyIrqPending() const { return pending_.anyFrom(kFirstIrq); }

int Nvic::executionPriority(bool primask, std::uint8_t basepri, bool faultmask) const {
  if (dirty_) recalculate();
  int p = activeGroupPriority_;
  // A BASEPRI whose implemented bits are 0 masks nothing. The masks can only lower the value: with
  // priority 64 active, BASEPRI 32 and PRIGROUP 0, the result is 32.
  if ((basepri & kPriorityMask) != 0) p = std::min(p, groupPriority(basepri & kPriorityMask));
  if (primask) p = std::min(p, 0);
  if (faultmask) p = std::min(p, -1);
  return p;
}

}  // namespace vandrel::sim

namespace vandrel::sim {

std::string exceptionName(unsigned exception) {
  static constexpr const char* kSystem[16] = {"thread mode", "Reset",    "NMI",      "HardFault",
                                              "MemManage",   "BusFault", "UsageFault", "exception 7",
                                              "exception 8", "exception 9", "exception 10", "SVCall",
                                              "DebugMon",    "exception 13", "PendSV", "SysTick"};
  if (exception < Nvic::kFirstIrq) return kSystem[exception];
  return "IRQ " + std::to_string(exception - Nvic::kFirstIrq);
}

void Nvic::state(StateIo& io) {
  StateIo::Group g(io, "NVIC");
  const std::pair<const char*, Set*> sets[] = {
      {"enabled", &enabled_}, {"pending", &pending_}, {"active", &active_}, {"level", &level_}};
  for (auto [name, set] : sets) {
    io.field(std::string(name) + "0", set->words_[0]);
    io.field(std::string(name) + "1", set->words_[1]);
  }
  std::vector<std::uint8_t> priorities(priority_.begin(), priority_.end());
  io.field("priority", priorities);
  if (io.loading()) {
    // The length is checked before the copy, which would otherwise run past priority_ for a longer
    // list.
    if (priorities.size() != priority_.size()) throw StateError("the snapshot's NVIC has another number of exceptions");
    std::copy(priorities.begin(), priorities.end(), priority_.begin());
  }
  io.field("prigroup", prigroup_);
  io.field("pendings", pendings_);
  // The derived values are not in the snapshot, so they are rebuilt from the loaded bits at the
  // next query.
  if (io.loading()) changed();
}

}  // namespace vandrel::sim
