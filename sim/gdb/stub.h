// The debugger's commands, one packet at a time, on the machine: registers,
// memory, breakpoints and watchpoints, resume and step, stop replies, and the
// `monitor` commands. Knows nothing of sockets or framing.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/core/input_log.h"
#include "sim/cpu/machine.h"
#include "sim/gdb/registers.h"

namespace vandrel::sim::gdb {

// Signal numbers in stop replies, as gdb names them.
enum Signal : int { kSigInt = 2, kSigTrap = 5, kSigSegv = 11 };

class Stub {
 public:
  // What the connection does once the replies are sent.
  enum class After {
    Stay,     // wait for the next packet
    Resumed,  // the core runs: the stop reply comes with the next stop
    Detach,   // let the firmware run on without the debugger
    Kill,     // end the simulation
  };
  struct Response {
    std::vector<std::string> packets;  // payloads, in order
    After after = After::Stay;
    bool startNoAck = false;  // acknowledgements end after these replies
  };

  // What the stub reaches beyond the core.
  struct Board {
    std::function<std::string()> timeText;  // the simulated time as the user reads it
    std::function<void()> reset;            // the whole board as at power-on (default: the core's reset)
    std::function<void()> flashed;          // gdb's `load` has written new flash contents (may be empty)
    // Reverse execution (may be empty: not offered): back one instruction
    // (`step`) or to the last breakpoint or watchpoint hit; the stop, or
    // none at the start of recorded history. Throws std::exception with a
    // one-line message if it cannot.
    std::function<std::optional<RunResult>(bool step)> reverse;
    // The debugger changed memory, registers or the board (may be empty).
    std::function<void()> changed;
    // Each change as an input of the run (--record; may be empty): a write
    // to memory or a register, a reset, a flash load's steps, an attach or
    // a detach (the server's).
    std::function<void(InputKind kind, std::uint32_t target, std::string bytes)> input;
  };

  Stub(Machine& machine, Board board);

  Response handle(std::string_view packet);

  // The reply for a run that stopped for the debugger or in a fault;
  // remembered for `?`.
  std::string stopReply(const RunResult& result);
  // The reply for a stop by a signal (the attach, the interrupt byte).
  std::string stopReply(Signal signal);
  // Tells Board::input of a change, if it listens.
  void note(InputKind kind, std::uint32_t target, std::string bytes = {}) {
    if (board_.input) board_.input(kind, target, std::move(bytes));
  }

 private:
  std::string readMemory(std::string_view args);
  std::string writeMemory(std::string_view args, bool binary);
  std::string breakpoint(std::string_view packet);
  std::string xfer(std::string_view args);
  Response monitor(std::string_view hexCommand);
  Response resume(bool step, std::string_view address);
  Response vCont(std::string_view actions);
  Response reverse(bool step);
  // The debugger's write has changed the board.
  void changed() {
    if (board_.changed) board_.changed();
  }
  std::string flash(std::string_view command);

  Machine& machine_;
  RegisterFile registers_;
  Board board_;
  bool flashing_ = false;  // between the first vFlashErase or vFlashWrite and vFlashDone
  std::string lastStop_;
  // gdb takes an ARM watchpoint to stop before the accessing instruction and
  // steps it; here it has run already, so that step is done at once.
  bool accessAlreadyStepped_ = false;
};

}  // namespace vandrel::sim::gdb
