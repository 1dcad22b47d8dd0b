/*
 * Connects a GDB server to the runner that drives the simulated board. On each serve() the server
 * is polled, and changes in its counters and in the core's halted state become serial lines and
 * runner halts or resumes; takeStop() offers it the stops that a run ends with. Callbacks built by
 * stubBoard() carry the debugger's requests back to the board, the history and the symbols. When
 * an input log is given, note() stamps these events with the board's place, so they have to be
 * noted before the board moves on.
 */
#include "sim/app/gdb_debugger.h"

#include <fmt/format.h>

#include "sim/app/values.h"
#include "sim/cpu/memory.h"

namespace vandrel::sim {

namespace {

// Going back, as the stub asks for it: the stop to report, or none at the
// start of history.
std::optional<RunResult> goBack(History& history, bool step) {
  const ReverseStop stop = step ? history.reverseStep() : history.reverseContinue();
  switch (stop.kind) {
    case ReverseStop::Kind::Begin: return std::nullopt;
    case ReverseStop::Kind::Hit: return stop.result;
    case ReverseStop::Kind::Step: break;
  }
  // A step back fills in only the time of its result, so a Debug stop of kind Step is built around
  // it; a hit already carries a full result.
  RunResult r{StopReason::Debug, {}, stop.result.time, std::nullopt};
  r.debug = DebugStop{DebugStop::Kind::Step};
  return r;
}

// Without a history, `reverse` and `changed` stay empty. The lambdas hold `board` and `history` by
// reference and pointer, so both must outlive the stub.
gdb::Stub::Board stubBoard(Board& board, History* history, std::function<void()> flashed,
                           std::function<void(InputKind, std::uint32_t, std::string)> input) {
  gdb::Stub::Board b{[&board] { return formatSimTime(board.now()); }, [&board] { board.reset(); },
                     std::move(flashed), {}, {}, std::move(input)};
  if (history != nullptr) {
    b.reverse = [history](bool step) { return goBack(*history, step); };
    b.changed = [history] { history->restart(); };
  }
  return b;
}

}  // namespace

// The callbacks capture `this` while members are still being set up: `record_` is declared after
// `server_` and gets its value later, so they must not run during the server's construction.
GdbDebugger::GdbDebugger(const Options& options, Board& board, Runner& runner, ElfImage& image, History* history,
                         InputLog* record)
    : board_(board),
      image_(image),
      imagePath_(options.image),
      server_(board.machine(), options.gdbHost, options.gdbPort.value_or(0),
              stubBoard(board, history, [this, &runner] { flashed(runner); },
                        [this](InputKind kind, std::uint32_t target, std::string bytes) {
                          note(kind, target, std::move(bytes));
                        })),
      record_(record) {
  // Core and runner are halted together, so the first serve() sees them agree and does not note a
  // second Halt.
  if (options.gdbWait) {
    board_.machine().control().halt();
    runner.halt();
    note(InputKind::Halt, 0);
  }
  const gdb::TcpListener& at = server_.listener();
  runner.serial().say(fmt::format("GDB server on {}:{}{}{}{}", at.address(), server_.port(),
                                  at.address() == options.gdbHost ? "" : fmt::format(" ({})", options.gdbHost),
                                  options.gdbWait ? "; the core waits at its reset vector for a debugger" : "",
                                  options.noHistoryBecause
                                      ? fmt::format("; no reverse execution with {}", *options.noHistoryBecause)
                                      : ""));
  // The protocol has no authentication of any kind.
  if (!at.loopback())
    runner.serial().say(fmt::format("warning: the GDB server listens on {}: anyone who can reach port {} can read "
                                    "and write the target's memory and registers",
                                    at.address(), server_.port()));
}

namespace {

// Whether flash holds every byte that `image` programs there.
bool flashHolds(Machine& machine, const ElfImage& image) {
  // Segments without bytes or outside flash are passed over, so an image that programs nothing
  // there counts as held.
  for (const ElfSegment& s : image.segments()) {
    if (s.bytes.empty()) continue;
    if (!kFlash.holds(s.loadAddress, s.bytes.size())) continue;
    if (machine.readMemory(s.loadAddress, s.bytes.size()) != s.bytes) return false;
  }
  return true;
}

}  // namespace

void adoptFlashedImage(Machine& machine, ElfImage& image, const std::filesystem::path& imagePath,
                       const std::function<void(const std::string&)>& say) {
  std::optional<ElfImage> file;
  // The file is read again because it may have been rebuilt since the run began. If it can't be
  // loaded, `file` stays empty and the case is treated like a mismatch.
  try {
    file.emplace(ElfImage::load(imagePath));
  } catch (const std::exception&) {
  }
  if (file && flashHolds(machine, *file)) {
    image = std::move(*file);
    say(fmt::format("gdb loaded new code into flash: its symbols are {}'s", imagePath.string()));
  } else {
    // Keeping the old symbols would put names on code that is no longer there.
    image = ElfImage(imagePath.string(), 0, {}, {});
    say(fmt::format("gdb loaded new code into flash, which {} does not hold: code is named by address only, and "
                    "the stack is not watched",
                    imagePath.string()));
  }
  // Needed in both branches, as the watches set for the previous image no longer fit.
  machine.watchImage(image);
}

void GdbDebugger::flashed(Runner& runner) {
  adoptFlashedImage(board_.machine(), image_, imagePath_, [&runner](const std::string& line) { runner.serial().say(line); });
}

void GdbDebugger::note(InputKind kind, std::uint32_t target, std::string bytes) {
  if (record_) record_->append({place(), kind, target, std::move(bytes)});
}

// Appends, leaving the descriptors already in `fds` in place.
void GdbDebugger::want(std::vector<pollfd>& fds) const {
  const std::vector<pollfd> wanted = server_.pollSet();
  fds.insert(fds.end(), wanted.begin(), wanted.end());
}

void GdbDebugger::serve(Runner& runner) {
  server_.poll(0);
  // A kill goes first and returns, so no attach, detach or halt is handled for a run that is
  // ending. `faulted_` is never cleared, so a fault taken earlier still decides the exit code.
  if (server_.killRequested()) {
    runner.end(Ending{faulted_ ? kExitFirmwareFault : kExitOk,
                      fmt::format("the debugger ended the run at {}", formatSimTime(board_.now()))});
    return;
  }
  // One line for each attach and each leaving, even of a debugger that came
  // and went between two looks.
  const std::string at = formatSimTime(board_.now());
  // The count shows what `attached()` alone would miss: if one debugger left and another came
  // since the last look, it goes from 1 to 2 while `attached()` stays true. The old one's leaving
  // is then told before the new attach.
  if (server_.attaches() != attaches_) {
    if (attached_) runner.serial().say(leftLine(at));
    attaches_ = server_.attaches();
    runner.serial().say(fmt::format("debugger attached at {}", at));
    attached_ = true;
  }
  if (attached_ && !server_.attached()) {
    runner.serial().say(leftLine(at));
    attached_ = false;
  }
  // Several refusals between two looks share one line.
  if (server_.refusals() != refusals_) {
    refusals_ = server_.refusals();
    runner.serial().say(fmt::format("another debugger was refused at {}: one is attached", at));
  }
  // The debugger's halt is the runner's: virtual time stands still.
  const bool halted = board_.machine().control().halted();
  // Acting only where core and runner differ gives one note per change, not one per call. Bit 0 of
  // the PC is masked off, so 0x08000401 is noted as 0x08000400.
  if (halted && !runner.halted()) {
    note(InputKind::Halt, board_.machine().reg(CoreRegister::Pc) & ~1u);
    runner.halt();
  }
  if (!halted && runner.halted()) {
    note(InputKind::Resume, 0);
    runner.resume();
  }
}

// An empty drop reason stands for an ordinary detach.
std::string GdbDebugger::leftLine(const std::string& at) const {
  const std::string& reason = server_.dropReason();
  return reason.empty() ? fmt::format("debugger detached at {}; the firmware runs on", at)
                        : fmt::format("debugger dropped at {}: {}; the firmware runs on", at, reason);
}

// False means the server did not take the stop; nothing is noted then and `faulted_` keeps its
// value.
bool GdbDebugger::takeStop(Runner& runner, const RunResult& result) {
  if (!server_.reportStop(result)) return false;
  // Where it stopped, for a replay to stop there too: the core's time (ahead
  // of the board's inside a slice) and where the slice was to end.
  std::string times(16, '\0');
  const SimTime core = board_.machine().now(), end = runner.sliceEnd();
  // Sixteen bytes, low byte first whatever the host's order: the core's time in 0 to 7, the
  // slice's end in 8 to 15. A time of 0x0102 starts 02 01, then zeros.
  for (int i = 0; i < 8; ++i) {
    times[i] = static_cast<char>(core >> (8 * i));
    times[8 + i] = static_cast<char>(end >> (8 * i));
  }
  note(InputKind::Stop, board_.machine().reg(CoreRegister::Pc) & ~1u, std::move(times));
  // The fault is told here although the debugger took the stop, and remembered for a later kill. A
  // Fault result must carry `fault`, which is dereferenced unchecked.
  if (result.reason == StopReason::Fault) {
    faulted_ = true;
    runner.serial().say(fmt::format("the firmware stopped at {}{}{}", formatSimTime(board_.now()),
                                    result.fault->watch ? ": " : "\n", result.fault->describe(&image_)));
  }
  return true;
}

}  // namespace vandrel::sim
