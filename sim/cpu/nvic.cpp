#include "sim/cpu/nvic.h"

#include <algorithm>

namespace vandrel::sim {

bool Nvic::exists(unsigned exception) {
  if (exception == 0 || exception >= kExceptionCount) return false;
  // 7 to 10 and 13 are reserved.
  return !(exception >= 7 && exception <= 10) && exception != 13;
}

void Nvic::reset() {
  state_ = {};
  for (unsigned e : {kNmi, kHardFault, kSvCall, kDebugMonitor, kPendSv, kSysTick}) state_[e].enabled = true;
  prigroup_ = 0;
  changed();
}

void Nvic::setIrqLevel(unsigned irq, bool high) {
  if (irq >= kIrqCount) return;
  State& s = state_[kFirstIrq + irq];
  s.level = high;
  if (high && !s.active && !s.pending) {
    s.pending = true;
    ++pendings_;
  }
  changed();
}

bool Nvic::enabled(unsigned exception) const { return exists(exception) && state_[exception].enabled; }

void Nvic::setEnabled(unsigned exception, bool on) {
  const bool configurable = isIrq(exception) || exception == kMemManage || exception == kBusFault ||
                            exception == kUsageFault;
  if (!configurable) return;
  state_[exception].enabled = on;
  changed();
}

void Nvic::setPending(unsigned exception) {
  if (!exists(exception) || exception == kReset) return;
  if (!state_[exception].pending) ++pendings_;
  state_[exception].pending = true;
  changed();
}

void Nvic::clearPending(unsigned exception) {
  if (!exists(exception)) return;
  State& s = state_[exception];
  s.pending = isIrq(exception) && s.level && !s.active;
  changed();
}

unsigned Nvic::activeCount() const {
  return static_cast<unsigned>(std::count_if(state_.begin(), state_.end(), [](const State& s) { return s.active; }));
}

int Nvic::priority(unsigned exception) const {
  switch (exception) {
    case kReset: return -3;
    case kNmi: return -2;
    case kHardFault: return -1;
    default: return state_[exception].priority;
  }
}

void Nvic::setPriority(unsigned exception, std::uint8_t value) {
  if (!exists(exception) || exception <= kHardFault) return;
  state_[exception].priority = value & kPriorityMask;
  changed();
}

void Nvic::setPriorityGrouping(unsigned prigroup) {
  prigroup_ = prigroup & 7;
  changed();
}

int Nvic::groupPriority(int priority) const {
  if (priority < 0) return priority;
  // PRIGROUP g: bits [g:0] are the subpriority.
  return priority & ~((2 << prigroup_) - 1);
}

void Nvic::activate(unsigned exception) {
  State& s = state_[exception];
  s.active = true;
  s.pending = false;
  changed();
}

void Nvic::deactivate(unsigned exception) {
  State& s = state_[exception];
  s.active = false;
  if (isIrq(exception) && s.level && !s.pending) {
    s.pending = true;
    ++pendings_;
  }
  changed();
}

void Nvic::recalculate() const {
  dirty_ = false;
  highestPending_ = 0;
  int best = 0;
  activeGroupPriority_ = kThreadPriority;
  for (unsigned e = 1; e < kExceptionCount; ++e) {
    const State& s = state_[e];
    if (s.active) activeGroupPriority_ = std::min(activeGroupPriority_, groupPriority(priority(e)));
    if (s.pending && enabled(e) && (highestPending_ == 0 || priority(e) < best)) {
      highestPending_ = e;
      best = priority(e);
    }
  }
}

unsigned Nvic::highestPending() const {
  if (dirty_) recalculate();
  return highestPending_;
}

bool Nvic::anyIrqPending() const {
  return std::any_of(state_.begin() + kFirstIrq, state_.end(), [](const State& s) { return s.pending; });
}

int Nvic::executionPriority(bool primask, std::uint8_t basepri, bool faultmask) const {
  if (dirty_) recalculate();
  int p = activeGroupPriority_;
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

}  // namespace vandrel::sim
