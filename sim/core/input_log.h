// Everything that reached a run from outside the simulator, in order, each
// at the place in the run where it arrived: bytes typed into a UART by a
// terminal, a pty or a TCP client, and what a debugger did (its halts, steps
// and resumes, its writes to memory and registers, a reset, a flash load).
//
// A run is deterministic apart from these: a run fed the same inputs at the
// same places is the same run. --record writes the log as it grows, --replay
// feeds one back, and re-execution from a snapshot (reverse execution) feeds
// the part after the snapshot again. Stimuli given on the command line
// (--send-at, --pin-at, --press, --input, a scenario) are not inputs of the
// log: the command line already fixes them.
//
// A place is the board's time (the scheduler's, SimTime) and the core's cycle
// count there; both only grow, and the cycle count grows with every
// instruction, so (time, cycles) orders every input of a run, several at one
// place in the order they came.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/core/time.h"

namespace vandrel::sim {

struct RunPlace {
  SimTime time = 0;           // the board's (scheduler's) time
  std::uint64_t cycles = 0;   // the core's cycle count

  friend bool operator==(const RunPlace&, const RunPlace&) = default;
  friend auto operator<=>(const RunPlace&, const RunPlace&) = default;
};

enum class InputKind : std::uint8_t {
  // UART `target` is typed `bytes` at the line rate from this place on.
  Typed,
  // The same, held until the UART's receiver comes on (standard input).
  TypedWhenReady,
  // The user quit (Ctrl-A x on the terminal).
  Quit,
  // The run ended here (for any reason): a replay ends here too.
  End,
  // The debugger halted the core here, between two slices of the run (an
  // attach, an interrupt from gdb, a halt asked for before the run).
  Halt,
  // The core stopped for the debugger here, inside a slice, before the
  // instruction at `target` (its PC): a breakpoint, a watchpoint, a step's
  // end, a fault or a BKPT that the debugger took. `bytes`: the core's time
  // then, which may be ahead of the board's, and the time the slice of the
  // run was to end at (which bounds what it skipped of a busy-wait loop),
  // 8 bytes each, little-endian.
  Stop,
  // The debugger let the core run on from here (for one instruction or
  // more: where it stops next is that Stop's place).
  Resume,
  // The debugger wrote `bytes` at address `target`, as the firmware would.
  WriteMemory,
  // The debugger wrote register `target` (its number in the GDB server's
  // target description): `bytes` is the value, little-endian, at the
  // register's width.
  WriteRegister,
  // A debugger attached (halting debug on) or left (off).
  Attach,
  Detach,
  // The debugger reset the board (monitor reset).
  Reset,
  // The debugger erased flash [target, target + length in `bytes` as 4
  // little-endian bytes), programmed `bytes` at `target`, ended a load.
  EraseFlash,
  ProgramFlash,
  FlashDone,
  // Semihosting read the console's input (its standard input) here, in a
  // call of the firmware's: `bytes` as read; none at the end of the input,
  // or with `target` the host's errno of a failed read.
  ConsoleRead,
};

// The names of the kinds in a record file; a kind's name is never reused.
std::string_view inputKindName(InputKind kind);
// False for a name that no kind has.
bool inputKindFromName(std::string_view name, InputKind& kind);

struct InputEvent {
  RunPlace at;
  InputKind kind = InputKind::Typed;
  std::uint32_t target = 0;  // the UART, the address or the register; the PC of a Halt
  std::string bytes;

  friend bool operator==(const InputEvent&, const InputEvent&) = default;
};

class InputLog {
 public:
  // Appends an input at or after the last one's place (std::logic_error
  // for an earlier one: a log is in the run's order). `onAppend` hears it.
  void append(InputEvent event);

  // Keeps the first `n` inputs and drops the rest (a run that went back and
  // took another future).
  void truncate(std::size_t n) {
    if (n < events_.size()) events_.resize(n);
  }
  void clear() { events_.clear(); }

  const std::vector<InputEvent>& events() const { return events_; }
  std::size_t size() const { return events_.size(); }
  bool empty() const { return events_.empty(); }

  // The inputs from the first one at or after `place` on (at the same time
  // and cycle count: all of them).
  std::span<const InputEvent> from(RunPlace place) const;
  // The same by time alone: every input at or after `t`.
  std::span<const InputEvent> fromTime(SimTime t) const;
  // The index of the first input at or after `place` (size() if none).
  std::size_t indexAt(RunPlace place) const;

  // Called with each input as it is appended (a record file writes it).
  void onAppend(std::function<void(const InputEvent&)> listener) { listener_ = std::move(listener); }

 private:
  std::vector<InputEvent> events_;
  std::function<void(const InputEvent&)> listener_;
};

}  // namespace vandrel::sim
