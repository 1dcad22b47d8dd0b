#include "sim/app/history.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "sim/app/values.h"

namespace vandrel::sim {
namespace {

// Snapshots are held in pages of this size, shared where equal.
constexpr std::size_t kPage = 4096;
// Re-execution runs at block speed up to this many cycles before the
// point, then instruction by instruction; a block that reaches past the
// point is retried from further back, each time this many times further.
constexpr std::uint64_t kPreciseCycles = 4096;
constexpr std::uint64_t kFurther = 16;
// How far past a point's time a run may go to be sure to reach the point
// (several cycles share one time at fast clocks).
constexpr SimTime kReach = kMicrosecond;

// Bytes that re-execution makes reach nobody: everything until it is done.
constexpr SimTime kAllTime = std::numeric_limits<SimTime>::max();

bool whole(const RunResult& r) { return r.reason == StopReason::TimeLimit || r.reason == StopReason::Requested; }

bool hit(const RunResult& r) {
  return r.reason == StopReason::Debug && r.debug &&
         (r.debug->kind == DebugStop::Kind::Breakpoint || r.debug->kind == DebugStop::Kind::Watchpoint);
}

}  // namespace

History::History(Board& board, HistoryLimits limits) : board_(board), limits_(limits) {}

std::uint64_t History::executed() const { return board_.machine().cycles() - board_.machine().skippedCycles(); }

std::optional<SimTime> History::beginTime() const {
  if (ring_.empty()) return std::nullopt;
  return ring_.front().time;
}

void History::moveFrontier() {
  if (board_.machine().cycles() < frontierCycles_) return;
  frontierCycles_ = board_.machine().cycles();
  frontierTime_ = board_.now();
}

void History::atRest() {
  feedDue();
  moveFrontier();
  const std::uint64_t cycles = board_.machine().cycles();
  // Not while the run goes through history again: those points have theirs.
  if (!ring_.empty() && (cycles <= ring_.back().cycles || executed() - ring_.back().executed < limits_.intervalCycles))
    return;
  take();
}

SimTime History::sliceEnd(SimTime proposed) const {
  const SimTime now = board_.now();
  if (fed_ < log_.size()) proposed = std::min(proposed, std::max(now, log_.events()[fed_].at.time));
  // A busy core reaches the next interval in about this long.
  if (!ring_.empty() && board_.machine().cycles() >= ring_.back().cycles) {
    const std::uint64_t since = executed() - ring_.back().executed;
    const std::uint64_t left = since >= limits_.intervalCycles ? 0 : limits_.intervalCycles - since;
    const SimTime span = cyclesToTime(left, board_.machine().clockHz());
    proposed = std::min(proposed, now + std::max<SimTime>(span, kMicrosecond));
  }
  return proposed;
}

void History::take() {
  StateIo io = StateIo::saver(ring_.empty() ? 0 : ring_.back().pages.size() * kPage);
  board_.state(io);
  const std::vector<std::uint8_t>& data = io.data();
  Snapshot s{board_.machine().cycles(), executed(), board_.now(), fed_, {}};
  const Snapshot* prev = ring_.empty() ? nullptr : &ring_.back();
  for (std::size_t at = 0, i = 0; at < data.size(); at += kPage, ++i) {
    const std::size_t n = std::min(kPage, data.size() - at);
    const auto first = data.begin() + static_cast<std::ptrdiff_t>(at);
    if (prev != nullptr && i < prev->pages.size() && prev->pages[i]->size() == n &&
        std::equal(first, first + static_cast<std::ptrdiff_t>(n), prev->pages[i]->begin())) {
      s.pages.push_back(prev->pages[i]);
    } else {
      s.pages.push_back(std::make_shared<const std::vector<std::uint8_t>>(first, first + static_cast<std::ptrdiff_t>(n)));
      bytesHeld_ += n;
    }
  }
  bytesHeld_ += s.pages.size() * sizeof(Page);
  ring_.push_back(std::move(s));
  while (bytesHeld_ > limits_.budgetBytes && ring_.size() > 1) dropOldest();
}

void History::release(const Snapshot& s, const Snapshot* neighbour) {
  for (std::size_t i = 0; i < s.pages.size(); ++i)
    if (neighbour == nullptr || i >= neighbour->pages.size() || neighbour->pages[i] != s.pages[i])
      bytesHeld_ -= s.pages[i]->size();
  bytesHeld_ -= s.pages.size() * sizeof(Page);
}

void History::dropOldest() {
  release(ring_.front(), ring_.size() > 1 ? &ring_[1] : nullptr);
  ring_.pop_front();
}

void History::dropNewest() {
  release(ring_.back(), ring_.size() > 1 ? &ring_[ring_.size() - 2] : nullptr);
  ring_.pop_back();
}

void History::restart() {
  while (!ring_.empty()) dropOldest();
  log_.clear();
  fed_ = 0;
  frontierCycles_ = board_.machine().cycles();
  frontierTime_ = board_.now();
  board_.quietUntil(frontierTime_);
  take();
}

void History::typed(unsigned uart, std::string bytes, bool whenReady) {
  if (fed_ < log_.size() || board_.machine().cycles() < frontierCycles_) {
    // The run is behind the frontier: this input makes another future.
    log_.truncate(fed_);
    const std::uint64_t cycles = board_.machine().cycles();
    // The snapshots beyond go: their pages that the one before shares stay.
    while (!ring_.empty() && ring_.back().cycles > cycles) dropNewest();
    frontierCycles_ = cycles;
    frontierTime_ = board_.now();
    board_.quietUntil(frontierTime_);
  }
  log_.append({{board_.now(), board_.machine().cycles()},
               whenReady ? InputKind::TypedWhenReady : InputKind::Typed,
               uart,
               std::move(bytes)});
  feed(log_.events().back());
  ++fed_;
}

void History::feed(const InputEvent& in) {
  SerialLine& line = board_.serialLine(in.target);
  if (in.kind == InputKind::TypedWhenReady) line.typeWhenReceiverReady(in.bytes);
  else line.type(in.bytes);
}

void History::feedDue() {
  while (fed_ < log_.size() && log_.events()[fed_].at.time <= board_.now()) feed(log_.events()[fed_++]);
}

void History::load(std::size_t i) {
  const Snapshot& s = ring_[i];
  Mark m{{}, s.inputs};
  m.state.reserve(s.pages.size() * kPage);
  for (const Page& p : s.pages) m.state.insert(m.state.end(), p->begin(), p->end());
  load(m);
}

std::optional<std::size_t> History::before(std::uint64_t cycles) const {
  for (std::size_t i = ring_.size(); i-- > 0;)
    if (ring_[i].cycles < cycles) return i;
  return std::nullopt;
}

RunResult History::replayTo(SimTime until, bool stops) {
  RunControl& rc = board_.machine().control();
  rc.suspendStops(!stops);
  for (;;) {
    const bool input = fed_ < log_.size() && log_.events()[fed_].at.time <= until;
    const SimTime to = input ? log_.events()[fed_].at.time : until;
    RunResult r = to > board_.now() ? board_.run(to) : RunResult{StopReason::TimeLimit, {}, board_.now(), std::nullopt};
    if (!whole(r) || !input) {
      rc.suspendStops(false);
      return r;
    }
    feedDue();
  }
}

bool History::approach(std::size_t i, std::uint64_t cycles, SimTime time, std::uint64_t margin) {
  load(i);
  const SimTime start = board_.now();
  const SimTime back = cyclesToTime(margin, board_.machine().clockHz());
  if (time <= start + back) return true;
  board_.machine().control().proceed();
  const RunResult r = replayTo(time - back, false);
  if (!whole(r)) throw std::runtime_error(fmt::format("re-execution stopped on the way: {}", r.message));
  return board_.machine().cycles() <= cycles;
}

void History::precise(std::uint64_t cycles, SimTime time, const std::function<void(std::uint64_t)>& passed) {
  RunControl& rc = board_.machine().control();
  // Still feeding inputs at their times.
  for (;;) {
    rc.seek(cycles, passed);
    const RunResult r = replayTo(time + kReach, true);
    if (r.reason == StopReason::Debug && r.debug && r.debug->kind == DebugStop::Kind::Step) break;
    // A point where the core stopped in a fault: the fault stops it there again.
    if (r.reason == StopReason::Fault && board_.machine().cycles() == cycles) break;
    if (!whole(r) || board_.now() >= time + kReach)
      throw std::runtime_error(fmt::format("re-execution did not reach the point again (cycle {}, at {})", cycles,
                                           formatSimTime(time)));
  }
  if (board_.machine().cycles() != cycles)
    throw std::runtime_error(fmt::format("re-execution reached cycle {}, not {}", board_.machine().cycles(), cycles));
}

History::Mark History::mark() {
  StateIo io = StateIo::saver(ring_.empty() ? 0 : ring_.back().pages.size() * kPage);
  board_.state(io);
  return {io.take(), fed_};
}

void History::load(const Mark& m) {
  loadState(board_, m.state);
  fed_ = m.fed;
  if (rearm_) rearm_(board_.now());
}

ReverseStop History::reverseStep() {
  moveFrontier();
  const std::uint64_t here = board_.machine().cycles();
  const SimTime now = board_.now();
  board_.quietUntil(kAllTime);
  ReverseStop stop{ReverseStop::Kind::Begin, {}};
  std::optional<std::size_t> i = before(here);
  for (std::uint64_t margin = kPreciseCycles; i;) {
    // To a little before here at block speed, then instruction by
    // instruction, noting the boundaries on the way; then from that mark to
    // the last of them.
    if (!approach(*i, here, now, margin)) {
      margin *= kFurther;
      continue;
    }
    const bool fromSnapshot = board_.machine().cycles() == ring_[*i].cycles;
    const Mark near = mark();
    std::optional<std::uint64_t> last;
    SimTime lastTime = 0;
    precise(here, now, [&](std::uint64_t c) {
      last = c;
      lastTime = board_.machine().now();
    });
    if (last) {
      load(near);
      precise(*last, lastTime, {});
      stop.kind = ReverseStop::Kind::Step;
      break;
    }
    // Nothing stoppable in the stretch: from further back.
    if (fromSnapshot) {
      i = *i > 0 ? std::optional(*i - 1) : std::nullopt;
      margin = kPreciseCycles;
    } else {
      margin *= kFurther;
    }
  }
  // At the start of history already: the core stays where it is.
  board_.machine().control().halt();
  board_.quietUntil(frontierTime_);
  stop.result.time = board_.now();
  return stop;
}

ReverseStop History::reverseContinue() {
  moveFrontier();
  const std::uint64_t here = board_.machine().cycles();
  const SimTime now = board_.now();
  RunControl& rc = board_.machine().control();
  board_.quietUntil(kAllTime);
  ReverseStop stop{ReverseStop::Kind::Begin, {}};
  for (std::optional<std::size_t> i = before(here); i; i = *i > 0 ? std::optional(*i - 1) : std::nullopt) {
    const bool newest = *i + 1 >= ring_.size() || ring_[*i + 1].cycles >= here;
    const std::uint64_t end = newest ? here : ring_[*i + 1].cycles;
    const SimTime endTime = newest ? now : ring_[*i + 1].time;
    // Every hit of the stretch, as the forward run stopped at them.
    std::optional<std::uint64_t> last;
    load(*i);
    rc.proceed();
    for (;;) {
      const RunResult r = replayTo(endTime + kReach, true);
      if (!hit(r) || board_.machine().cycles() >= end) break;
      last = board_.machine().cycles();
      rc.resume();
    }
    if (!last) continue;
    load(*i);
    rc.proceed();
    for (;;) {
      RunResult r = replayTo(endTime + kReach, true);
      if (!hit(r) || board_.machine().cycles() > *last)
        throw std::runtime_error("re-execution did not reach the hit again");
      if (board_.machine().cycles() == *last) {
        stop = ReverseStop{ReverseStop::Kind::Hit, std::move(r)};
        break;
      }
      rc.resume();
    }
    break;
  }
  if (stop.kind == ReverseStop::Kind::Begin && !ring_.empty()) load(0);
  rc.halt();
  board_.quietUntil(frontierTime_);
  stop.result.time = board_.now();
  return stop;
}

}  // namespace vandrel::sim
