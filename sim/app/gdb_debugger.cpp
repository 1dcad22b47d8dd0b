/*
 * Keeps the runner and the core halted or running together while a GDB client is in charge. The
 * runner polls the descriptors from want, then calls serve, which lets the server act and copies
 * the core's halted state to the runner. Stops travel the other way: takeStop offers them to the
 * server. A fault taken there is remembered, so a later kill ends the run as a firmware fault.
 */
#include "sim/app/gdb_debugger.h"

#include <fmt/format.h>

#include "sim/app/values.h"

namespace vandrel::sim {

GdbDebugger::GdbDebugger(const Options& options, Board& board, Runner& runner, const ElfImage& image)
    : board_(board),
      image_(image),
      server_(board.machine(), options.gdbHost, options.gdbPort.value_or(0),
              [&board] { return formatSimTime(board.now()); }) {
  if (options.gdbWait) {
    board_.machine().control().halt();
    runner.halt();
  }
  runner.serial().say(fmt::format("GDB server on {}:{}{}", options.gdbHost, server_.port(),
                                  options.gdbWait ? "; the core waits at its reset vector for a debugger" : ""));
}

void GdbDebugger::want(std::vector<pollfd>& fds) const {
  for (const int fd : server_.descriptors()) fds.push_back(pollfd{fd, POLLIN, 0});
}

void GdbDebugger::serve(Runner& runner) {
  server_.poll(0);
  if (server_.killRequested()) {
    runner.end(Ending{faulted_ ? kExitFirmwareFault : kExitOk,
                      fmt::format("the debugger ended the run at {}", formatSimTime(board_.now()))});
    return;
  }
  if (server_.attached() != attached_) {
    attached_ = server_.attached();
    runner.serial().say(attached_ ? fmt::format("debugger attached at {}", formatSimTime(board_.now()))
                                  : fmt::format("debugger detached at {}; the firmware runs on",
                                                formatSimTime(board_.now())));
  }
  // The debugger's halt is the runner's: virtual time stands still.
  const bool halted = board_.machine().control().halted();
  // Both calls act only on a difference, because resume() restarts the pacing clock and must not
  // run on every pass.
  if (halted && !runner.halted()) runner.halt();
  if (!halted && runner.halted()) runner.resume();
}

// False hands the stop back to the runner, which ends the run on a fault.
bool GdbDebugger::takeStop(Runner& runner, const RunResult& result) {
  if (!server_.reportStop(result)) return false;
  if (result.reason == StopReason::Fault) {
    faulted_ = true;
    runner.serial().say(fmt::format("the firmware stopped at {}\n{}", formatSimTime(board_.now()),
                                    result.fault->describe(&image_)));
  }
  return true;
}

}  // namespace vandrel::sim
