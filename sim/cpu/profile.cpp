#include "sim/cpu/profile.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <utility>

namespace vandrel::sim {

void Profile::endBlock(std::uint64_t cycles) {
  // Without a block in progress (an exception was taken instead), the cycles
  // go to the next block.
  if (!inBlock_) return;
  charge(currentInstructions_, cycles - currentStart_);
  inBlock_ = false;
  lastEnd_ = cycles;
}

void Profile::charge(std::uint64_t instructions, std::uint64_t cycles) {
  Cost& own = self_[current_];
  own.instructions += instructions;
  own.cycles += cycles;
  // Each function on the stack once, however deep its recursion.
  for (std::size_t i = 0; i < stack_.size(); ++i) {
    const std::uint32_t entry = stack_[i].entry;
    bool seen = false;
    for (std::size_t j = 0; j < i && !seen; ++j) seen = stack_[j].entry == entry;
    if (seen) continue;
    Cost& t = total_[entry];
    t.instructions += instructions;
    t.cycles += cycles;
  }
}

const Profile::Place& Profile::place(std::uint32_t address) {
  auto it = places_.find(address);
  if (it == places_.end()) it = places_.emplace(address, placeOf_(address)).first;
  return it->second;
}

// A branch to a function's entry from another function: the callee takes
// over the caller's call frame.
bool Profile::tailCall(std::uint32_t address) {
  if (!placeOf_ || std::exchange(handlerEntry_, false) || !inBlockBefore_) return false;
  const Place& to = place(address);
  if (!to.entry || to.function.empty() || place(current_).function == to.function) return false;
  ++total_[address].calls;
  if (!stack_.empty() && stack_.back().returnTo != 0) stack_.back().entry = address;
  return true;
}

void Profile::beginBlock(std::uint32_t address, std::uint32_t instructions, std::uint32_t callReturn) {
  if (pendingCall_ != 0) {
    if (stack_.size() == kMaxDepth) stack_.erase(stack_.begin());  // never returned: forget the oldest
    stack_.push_back({address, pendingCall_, 0});
    ++total_[address].calls;
    pendingCall_ = 0;
    handlerEntry_ = false;
  } else {
    tailCall(address);
  }
  // A return: pop back to the frame that returns here, if any.
  for (std::size_t i = stack_.size(); i-- > 0;) {
    if (stack_[i].returnTo == 0) break;  // not across an exception
    if (stack_[i].returnTo == address) {
      stack_.resize(i);
      break;
    }
  }
  current_ = address;
  currentShape_ = instructions;
  currentInstructions_ = instructions + std::exchange(skipped_, 0);
  currentStart_ = lastEnd_;  // with what came between: an exception entry, a skipped loop
  inBlock_ = true;
  inBlockBefore_ = true;
  pendingCall_ = callReturn;
}

void Profile::cutBlock(std::uint32_t run) {
  if (!inBlock_ || run >= currentShape_) return;
  currentInstructions_ -= currentShape_ - run;
  currentShape_ = run;
  // The call at its end has not been made: the rest, run on from the cut as
  // a block of its own, makes it (or an exception entered at the cut returns
  // there, and the rest makes it then).
  pendingCall_ = 0;
}

void Profile::enterException(std::uint32_t handler) {
  if (stack_.size() == kMaxDepth) stack_.erase(stack_.begin());
  stack_.push_back({handler, 0, pendingCall_});
  ++total_[handler].calls;
  pendingCall_ = 0;
  handlerEntry_ = true;
}

void Profile::leaveException() {
  for (std::size_t i = stack_.size(); i-- > 0;) {
    if (stack_[i].returnTo == 0) {
      pendingCall_ = stack_[i].pendingCall;
      stack_.resize(i);
      handlerEntry_ = true;  // the interrupted code goes on: no branch
      return;
    }
  }
}

std::vector<Profile::Row> Profile::rows(const std::function<std::string(std::uint32_t)>& nameOf) const {
  std::map<std::string, Row> byName;
  const auto row = [&](std::uint32_t address) -> Row& {
    std::string name = nameOf(address);
    if (name.empty()) name = fmt::format("0x{:08x}", address);
    Row& r = byName[name];
    r.name = name;
    return r;
  };
  for (const auto& [address, c] : self_) {
    Row& r = row(address);
    r.selfInstructions += c.instructions;
    r.selfCycles += c.cycles;
  }
  for (const auto& [address, c] : total_) {
    Row& r = row(address);
    r.calls += c.calls;
    r.totalInstructions += c.instructions;
    r.totalCycles += c.cycles;
  }
  std::vector<Row> out;
  for (auto& [name, r] : byName) {
    // A function only ever reached by falling or branching into it has no
    // frame: its total is its own.
    r.totalInstructions = std::max(r.totalInstructions, r.selfInstructions);
    r.totalCycles = std::max(r.totalCycles, r.selfCycles);
    out.push_back(std::move(r));
  }
  std::sort(out.begin(), out.end(), [](const Row& a, const Row& b) {
    return a.selfCycles != b.selfCycles ? a.selfCycles > b.selfCycles : a.name < b.name;
  });
  return out;
}

std::string Profile::format(const std::vector<Row>& rows) {
  std::uint64_t allCycles = 0;
  for (const Row& r : rows) allCycles += r.selfCycles;
  std::string out = fmt::format("# {:>6} {:>14} {:>14} {:>14} {:>14} {:>10}  {}\n", "self%", "self_cycles",
                                "self_insns", "total_cycles", "total_insns", "calls", "function");
  for (const Row& r : rows) {
    const double share = allCycles == 0 ? 0.0 : 100.0 * static_cast<double>(r.selfCycles) / allCycles;
    out += fmt::format("  {:>6.2f} {:>14} {:>14} {:>14} {:>14} {:>10}  {}\n", share, r.selfCycles,
                       r.selfInstructions, r.totalCycles, r.totalInstructions, r.calls, r.name);
  }
  return out;
}

}  // namespace vandrel::sim
