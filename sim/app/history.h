// Reverse execution: a ring of in-memory snapshots of the whole board, taken
// as the run goes, and deterministic re-execution from them to an exact
// point (a cycle count at an instruction boundary).
//
// A point of the run is the core's cycle count there: every instruction
// takes at least one cycle, so the count grows from one instruction boundary
// to the next, and a run re-executed from a snapshot passes the same counts
// with the same state (the simulation is deterministic; its inputs from
// outside are fed again at their times).
//
// - Snapshots are taken between slices, where the board is whole, once the
//   core has executed `intervalCycles` since the last one (skipped busy-wait
//   cycles do not count: re-executing them costs nothing). The next slice
//   is cut short so that a busy core gets one about every interval. They
//   are held as 4 KiB pages shared with the snapshot before wherever equal
//   (most of the memories do not change), within `budgetBytes`; the oldest
//   goes first.
// - Going back one instruction: from the last snapshot before the point,
//   re-execute to a little before it, then instruction by instruction
//   noting every boundary up to the point; then again from the snapshot to
//   the last boundary before the point.
// - Going back to the last breakpoint or watchpoint hit: re-execute each
//   stretch between snapshots, newest first, with the debugger's stops on,
//   noting every hit before the point; then again to the last one, stopping
//   there as the forward run did. No hit in the whole history: the oldest
//   snapshot.
// - The frontier is the furthest point the run has reached. The UARTs'
//   bytes up to it reach nobody again (Board::quietUntil): going back and
//   then forward does not repeat them, as gdb's record and replay targets
//   behave; bytes past it are new.
// - Inputs from outside (typed at a UART's far end) are logged with the
//   time they came at and fed again at that time, in re-execution and when
//   the run goes forward through history again. New input while the run is
//   behind the frontier changes the future: history after that point goes.
//   A debugger's write (memory, registers, flash, a reset) does the same
//   and more: it cannot be fed again at an exact instruction, so history
//   starts afresh at the write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/core/input_log.h"

namespace vandrel::sim {

struct HistoryLimits {
  std::size_t budgetBytes = std::size_t{256} << 20;
  std::uint64_t intervalCycles = 20'000'000;
};

// What going back did.
struct ReverseStop {
  enum class Kind {
    Step,     // one instruction back
    Hit,      // at a breakpoint or watchpoint hit: `result` as the forward run reported it
    Begin,    // at the start of recorded history
  };
  Kind kind = Kind::Step;
  RunResult result;
};

class History {
 public:
  History(Board& board, HistoryLimits limits);
  History(const History&) = delete;
  History& operator=(const History&) = delete;

  // After a load of a snapshot, whatever is scheduled from outside the
  // board's state (command-line stimuli) is armed again from `now` on.
  void onRestore(std::function<void(SimTime now)> rearm) { rearm_ = std::move(rearm); }

  // Between slices of the forward run: feeds the logged inputs that are due,
  // moves the frontier, and takes a snapshot when one is due.
  void atRest();
  // The latest time the next slice may end at: the next logged input's time,
  // and about an interval's worth of cycles at the current clock.
  SimTime sliceEnd(SimTime proposed) const;

  // Input typed at UART `uart`'s far end now (given to the line as
  // typeWhenReceiverReady when `whenReady`).
  void typed(unsigned uart, std::string bytes, bool whenReady);
  // A debugger changed the board: history starts again here.
  void restart();

  // With the core halted for the debugger: goes back one instruction, or
  // to the last breakpoint or watchpoint hit before the point. Throws
  // std::runtime_error if re-execution does not reach the point again.
  ReverseStop reverseStep();
  ReverseStop reverseContinue();

  std::size_t snapshots() const { return ring_.size(); }
  std::size_t bytesHeld() const { return bytesHeld_; }
  // The cycle count and time of the oldest snapshot.
  std::optional<SimTime> beginTime() const;

 private:
  using Page = std::shared_ptr<const std::vector<std::uint8_t>>;
  struct Snapshot {
    std::uint64_t cycles = 0;
    std::uint64_t executed = 0;  // cycles less skipped ones
    SimTime time = 0;
    std::size_t inputs = 0;  // log entries fed before it
    std::vector<Page> pages;
  };
  void take();
  void dropOldest();
  void dropNewest();
  // Takes snapshot `s` out of the bytes held, less the pages that
  // `neighbour`, the one that stays beside it, shares.
  void release(const Snapshot& s, const Snapshot* neighbour);
  // Loads snapshot `i`; the log is fed from its place on.
  void load(std::size_t i);
  // Runs to `until` with the debugger's stops suspended, feeding logged
  // inputs on the way; the result of the last run.
  RunResult replayTo(SimTime until, bool stops);
  void feed(const InputEvent& in);
  void feedDue();
  // Re-executes from snapshot `i` at block speed to about `margin` cycles
  // before the point at `cycles` (at `time`); false if a block reached past
  // the point. Does nothing past the snapshot when the point is that close.
  bool approach(std::size_t i, std::uint64_t cycles, SimTime time, std::uint64_t margin);
  // Re-executes instruction by instruction to the boundary at `cycles`,
  // exactly; `passed` hears every boundary before it.
  void precise(std::uint64_t cycles, SimTime time, const std::function<void(std::uint64_t)>& passed);
  // The board and the log's place, between two re-executions.
  struct Mark {
    std::vector<std::uint8_t> state;
    std::size_t fed;
  };
  Mark mark();
  void load(const Mark& m);
  // The newest snapshot at or before the point.
  std::optional<std::size_t> before(std::uint64_t cycles) const;
  void moveFrontier();
  std::uint64_t executed() const;

  Board& board_;
  HistoryLimits limits_;
  std::deque<Snapshot> ring_;
  std::size_t bytesHeld_ = 0;
  InputLog log_;  // typed input only: UART in target, Typed or TypedWhenReady
  std::size_t fed_ = 0;  // log entries fed in this timeline
  std::uint64_t frontierCycles_ = 0;
  SimTime frontierTime_ = 0;
  std::function<void(SimTime)> rearm_;
};

}  // namespace vandrel::sim
