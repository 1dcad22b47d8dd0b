#include "sim/app/runner.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "sim/app/stop_signals.h"
#include "sim/app/values.h"
#include "sim/gdb/packet.h"
#include "sim/gdb/registers.h"

namespace vandrel::sim {

namespace {

// Simulated time run between two looks at the endpoints and the wall clock.
constexpr SimTime kPacedSlice = 5 * kMillisecond;
constexpr SimTime kFastSlice = 100 * kMillisecond;
// Typed input read ahead of UART0's line: about a third of a second at
// 115200 baud. Beyond it the far end is read only as the line takes bytes.
constexpr std::size_t kInputAhead = 4096;
// How long a halted runner waits for input before looking again.
constexpr int kHaltedWaitMs = 100;
// The progress indicator shows once a run has taken this long, and is redrawn this often.
constexpr auto kProgressAfter = std::chrono::seconds(1);
constexpr auto kProgressEvery = std::chrono::milliseconds(250);

}  // namespace

Runner::Runner(Board& board, const ElfImage& image, SerialEndpoint& serial,
               std::vector<std::unique_ptr<Watcher>>& watchers, RunLimits limits, unsigned uart)
    : board_(board), image_(image), serial_(serial), watchers_(watchers), limits_(limits) {
  addEndpoint(uart, serial_);
  progress_ = limits_.fast && ::isatty(STDERR_FILENO) && !serial_.isUsersTerminal();
}

void Runner::addEndpoint(unsigned uart, SerialEndpoint& endpoint) {
  FarEnd& far = farEnds_.emplace_back(FarEnd{uart, &endpoint, {}});
  board_.serialLine(uart).onTransmit([&far](SimTime, std::uint8_t byte) { far.pendingOut += static_cast<char>(byte); });
}

void Runner::resume() {
  halted_ = false;
  // Pace from here: a halt is not time to catch up on.
  paceFromNow();
}

void Runner::paceFromNow() {
  wallStart_ = Clock::now();
  simStart_ = board_.now();
}

bool Runner::heldForFarEnd() const {
  return std::any_of(farEnds_.begin(), farEnds_.end(), [](const FarEnd& far) { return far.endpoint->holdsCore(); });
}

int Runner::run() {
  wallStart_ = runStart_ = Clock::now();
  simStart_ = board_.now();
  nextProgress_ = wallStart_ + kProgressAfter;
  if (history_) history_->atRest();  // history starts here
  for (;;) {
    // Paced, a slice runs only once the wall clock has caught up: input that
    // wakes the wait early is served, not a reason to run ahead.
    const bool held = heldForFarEnd();
    if (!halted_ && !held && waitMs() == 0) {
      if (auto ending = runSlice()) return finish(std::move(*ending));
    }
    serve(halted_ || held ? kHaltedWaitMs : waitMs());
    // The wait for a far end is not time to catch up on either.
    if (held && !heldForFarEnd()) paceFromNow();
    if (ending_) return finish(std::move(*ending_));
    if (const int s = StopSignals::received())
      return finish(Ending{StopSignals::exitCode(s),
                           fmt::format("stopped by {} at {}", StopSignals::name(s), formatSimTime(board_.now()))});
    for (const FarEnd& far : farEnds_)
      if (far.endpoint->error()) return finish(Ending{kExitInternal, *far.endpoint->error()});
    if (wallTimeout_ && Clock::now() - runStart_ >= *wallTimeout_)
      return finish(Ending{kExitTimeout, fmt::format("--timeout: {:g} s of wall-clock time passed, at {} simulated",
                                                     wallTimeout_->count(), formatSimTime(board_.now()))});
    if (progress_) showProgress();
  }
}

std::optional<Ending> Runner::runSlice() {
  SimTime sliceEnd = board_.now() + (limits_.fast ? kFastSlice : kPacedSlice);
  if (limits_.until) sliceEnd = std::min(sliceEnd, *limits_.until);
  if (!saves_.empty()) sliceEnd = std::min(sliceEnd, std::max(saves_.front().time, board_.now()));
  if (history_) sliceEnd = history_->sliceEnd(sliceEnd);
  if (replay_) {
    // What is due here first: a replay may halt before the run's first slice.
    if (auto ending = feedReplay()) return ending;
    if (halted_) return std::nullopt;
    sliceEnd = replaySliceEnd(sliceEnd);
  }
  sliceEnd_ = sliceEnd;
  const RunResult result = board_.run(sliceEnd);
  for (FarEnd& far : farEnds_) {
    far.endpoint->send(far.pendingOut);
    far.pendingOut.clear();
  }
  // A snapshot is taken where the board is whole: not at a debugger's stop,
  // whose hit re-execution must find again in the stretch before it.
  if (history_ && (result.reason == StopReason::TimeLimit || result.reason == StopReason::Requested))
    history_->atRest();
  // A snapshot is taken between slices, where the board is whole.
  if (result.reason == StopReason::TimeLimit || result.reason == StopReason::Requested)
    while (!saves_.empty() && board_.now() >= saves_.front().time) {
      saves_.front().save();
      saves_.pop_front();
    }
  return checkAfterSlice(result);
}

std::optional<Ending> stopEnding(const RunResult& result, Board& board, const ElfImage& image) {
  switch (result.reason) {
    case StopReason::Fault:
      // A watch's stop is one line; a fault's report several.
      return Ending{kExitFirmwareFault, fmt::format("the firmware stopped at {}{}{}", formatSimTime(board.now()),
                                                    result.fault->watch ? ": " : "\n",
                                                    result.fault->describe(&image))};
    case StopReason::Error:
      return Ending{kExitInternal, fmt::format("the run stopped at {}: {}", formatSimTime(board.now()), result.message)};
    case StopReason::Unmodelled: {
      const std::uint32_t pc = board.machine().lastUnmodelled()->pc;
      const std::string symbol = image.symbolize(pc);
      return Ending{kExitUnmodelled, fmt::format("at {}, {} (0x{:08x}): {}", formatSimTime(board.now()),
                                                 symbol.empty() ? "?" : symbol, pc, result.message)};
    }
    case StopReason::Debug:
    case StopReason::Requested:
    case StopReason::TimeLimit:
      break;
  }
  return std::nullopt;
}

std::optional<Ending> Runner::checkAfterSlice(const RunResult& result) {
  // In a replay, the recorded debugger's.
  if (replay_ && (result.reason == StopReason::Debug || result.reason == StopReason::Fault)) {
    if (auto ending = takeReplayStop(result)) return ending;
    return std::nullopt;
  }
  // A fault or a breakpoint, watchpoint or step: the core is the debugger's
  // when it takes it.
  if ((result.reason == StopReason::Fault || result.reason == StopReason::Debug) && debugger_ &&
      debugger_->takeStop(*this, result)) {
    halted_ = true;
    return std::nullopt;
  }
  if (auto ending = stopEnding(result, board_, image_)) return ending;
  for (auto& w : watchers_)
    if (auto ending = w->afterSlice()) return ending;
  if (limits_.until && board_.now() >= *limits_.until) return atTimeLimit();
  return std::nullopt;
}

std::optional<Ending> Runner::atTimeLimit() {
  // On a pipe a run that reaches its limit ends without a word; on a terminal
  // the closing line says so.
  Ending ending{kExitOk, serial_.isUsersTerminal()
                             ? fmt::format("time limit reached at {}", formatSimTime(board_.now()))
                             : std::string()};
  for (auto& w : watchers_) {
    if (auto missing = w->atTimeLimit(board_.now())) {
      if (ending.exitCode == kExitOk) ending.exitCode = missing->exitCode;
      ending.line = missing->line;
    }
  }
  return ending;
}

int Runner::waitMs() const {
  if (limits_.fast) return 0;
  const auto due = wallStart_ + std::chrono::microseconds((board_.now() - simStart_) / kMicrosecond);
  const auto ahead = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now());
  return static_cast<int>(std::max<std::int64_t>(0, ahead.count()));
}

void Runner::serve(int timeoutMs) {
  for (FarEnd& far : farEnds_) {
    const SerialLine& line = board_.serialLine(far.uart);
    const std::uint64_t ahead = line.bytesQueued() + line.bytesWaitingForReceiver();
    far.endpoint->setInputRoom(ahead >= kInputAhead ? 0 : kInputAhead - static_cast<std::size_t>(ahead));
  }
  std::vector<pollfd> fds;
  for (const FarEnd& far : farEnds_) far.endpoint->want(fds);
  if (debugger_) debugger_->want(fds);
  // Waits for input, or for the wall clock to catch up with the board; a
  // signal ends the wait early.
  if (replay_ && replayDue()) timeoutMs = 0;  // a replay never waits for what it knows
  if (!fds.empty() || timeoutMs > 0) ::poll(fds.data(), fds.size(), timeoutMs);

  for (FarEnd& far : farEnds_) {
    SerialInput in = far.endpoint->take();
    if (in.quit) {
      if (record_) record_->append({place(), InputKind::Quit, far.uart, {}});
      end(Ending{kExitOk, fmt::format("quit at {}", formatSimTime(board_.now()))});
    } else if (!in.bytes.empty() && !replay_) {
      take({place(), far.endpoint->holdsInputForReceiver() ? InputKind::TypedWhenReady : InputKind::Typed, far.uart,
            std::move(in.bytes)});
    }
  }
  if (replay_ && !ending_)
    if (auto ending = feedReplay()) end(std::move(*ending));
  if (debugger_) debugger_->serve(*this);
}

RunPlace Runner::place() const { return {board_.now(), board_.machine().cycles()}; }

void Runner::take(InputEvent input) {
  const bool whenReady = input.kind == InputKind::TypedWhenReady;
  SerialLine& line = board_.serialLine(input.target);
  if (history_) history_->typed(input.target, input.bytes, whenReady);
  else if (whenReady) line.typeWhenReceiverReady(input.bytes);
  else line.type(input.bytes);
  if (record_) record_->append(std::move(input));
}

// The place of a Stop is reached by running to a little before the core's
// time there (slices never perturb a run), then to its exact cycle count
// with run control's seek. The margin is more than the longest block the
// emulator translates, so that the slice cannot end beyond the stop.
SimTime Runner::replaySliceEnd(SimTime proposed) {
  if (replayed_ >= replay_->size()) return proposed;
  const InputEvent& e = replay_->events()[replayed_];
  if (e.kind == InputKind::ConsoleRead) return proposed;  // taken in the firmware's call
  if (e.kind != InputKind::Stop) return std::min(proposed, std::max(e.at.time, board_.now()));
  const auto word = [&e](std::size_t at) {
    SimTime v = 0;
    for (std::size_t i = 8; i-- > 0;) v = v << 8 | static_cast<std::uint8_t>(e.bytes.size() >= at + 8 ? e.bytes[at + i] : 0);
    return v;
  };
  const SimTime coreAt = word(0), recordedEnd = word(8);
  if (!seeking_) {
    const Machine& core = board_.machine();
    const SimTime margin = cyclesToTime(8192, core.clockHz());
    // Never past the board's time at the stop either: the seek can bring the
    // board's time up to it, never back.
    const SimTime near = std::min(e.at.time, coreAt > margin ? coreAt - margin : 0);
    if (core.now() < near && core.cycles() < e.at.cycles) return std::min(proposed, near);
    board_.machine().control().seek(e.at.cycles);
    seeking_ = true;
  }
  // The slice ends where the recorded one did: its end bounds what the run
  // skips of a busy-wait loop, and a stop in one is where the skip ended.
  const SimTime end = std::max(recordedEnd, board_.now());
  return limits_.until ? std::min(end, *limits_.until) : end;
}

std::optional<Ending> Runner::takeReplayStop(const RunResult& result) {
  seeking_ = false;
  if (replayed_ >= replay_->size() || replay_->events()[replayed_].kind != InputKind::Stop)
    return Ending{kExitInternal, fmt::format("--replay: the run left its record at {}: the core stopped at cycle {} "
                                             "({}), which the record does not have",
                                             formatSimTime(board_.now()), board_.machine().cycles(),
                                             result.reason == StopReason::Fault ? "a fault" : "a debug stop")};
  const InputEvent& e = replay_->events()[replayed_];
  // The board's time at a stop inside a slice is where its last slice or
  // event left it, which slicing decides: the recorded one is brought up.
  if (board_.machine().cycles() == e.at.cycles && board_.now() < e.at.time) board_.scheduler().advanceTo(e.at.time);
  if (e.at != place()) return leftRecord(e, "stopped");
  // At the same cycle count of another path the core is at another
  // instruction (a write that the replay missed, say).
  const std::uint32_t pc = board_.machine().reg(CoreRegister::Pc) & ~1u;
  if (pc != e.target)
    return Ending{kExitInternal, fmt::format("--replay: the run left its record at {}: input {} (stop) was before the "
                                             "instruction at 0x{:08x}, the replay stopped before 0x{:08x}",
                                             formatSimTime(board_.now()), replayed_ + 1, e.target, pc)};
  ++replayed_;
  board_.machine().control().halt();  // a fault's stop halts the core for the debugger as a debug stop does
  halted_ = true;
  return std::nullopt;
}

Ending Runner::leftRecord(const InputEvent& e, std::string_view how) const {
  // The same run reaches every input at the same cycle: anything else is a
  // run that has gone its own way (a record of another build of the
  // simulator, or a bug), and what follows would not be the recorded run.
  return Ending{kExitInternal,
                fmt::format("--replay: the run left its record at {}: input {} ({}) was {} at {} and cycle {}, the "
                            "replay is at {} and cycle {}",
                            formatSimTime(board_.now()), replayed_ + 1, inputKindName(e.kind), how,
                            formatSimTime(e.at.time), e.at.cycles, formatSimTime(board_.now()),
                            board_.machine().cycles())};
}

bool Runner::replayDue() const {
  if (replayed_ >= replay_->size()) return halted_;
  const InputEvent& e = replay_->events()[replayed_];
  return e.kind != InputKind::Stop && e.kind != InputKind::ConsoleRead && e.at.time <= board_.now();
}

std::string Runner::replayConsoleRead(std::size_t max, int& error) {
  const auto& inputs = replay_->events();
  if (replayed_ >= inputs.size() || inputs[replayed_].kind != InputKind::ConsoleRead)
    throw std::runtime_error(fmt::format("--replay: the run left its record at {}: the firmware read its console, "
                                         "which the record has not here",
                                         formatSimTime(board_.now())));
  const InputEvent& e = inputs[replayed_];
  if (e.at != place()) throw std::runtime_error(leftRecord(e, "read").line);
  ++replayed_;
  error = static_cast<int>(e.target);
  return e.bytes.substr(0, max);
}

std::optional<Ending> Runner::feedReplay() {
  const auto& inputs = replay_->events();
  while (replayed_ < inputs.size()) {
    const InputEvent& e = inputs[replayed_];
    // Not yet: a stop and a console read are taken where they happen.
    if (e.kind == InputKind::Stop || e.kind == InputKind::ConsoleRead || e.at.time > board_.now()) return std::nullopt;
    if (e.at != place()) return leftRecord(e, "taken");
    ++replayed_;
    if (e.kind == InputKind::Quit) return Ending{kExitOk, fmt::format("quit at {}", formatSimTime(board_.now()))};
    if (e.kind == InputKind::End)
      return Ending{kExitOk, fmt::format("the record ends at {}", formatSimTime(board_.now()))};
    apply(e);
  }
  // A record cut off while the debugger held the core: nothing would resume it.
  if (halted_) return Ending{kExitOk, fmt::format("the record ends at {}, halted", formatSimTime(board_.now()))};
  return std::nullopt;
}

void Runner::apply(const InputEvent& e) {
  Machine& core = board_.machine();
  RunControl& control = core.control();
  switch (e.kind) {
    case InputKind::Typed:
    case InputKind::TypedWhenReady: take(e); break;
    case InputKind::Halt:
      control.halt();
      halted_ = true;
      break;
    case InputKind::Resume:
      control.resume();
      resume();
      break;
    // What the GDB server does as a debugger comes and goes.
    case InputKind::Attach:
      core.setHaltingDebug(true);
      control.halt();
      halted_ = true;
      break;
    case InputKind::Detach:
      control.clear();
      core.setHaltingDebug(false);
      if (control.halted()) control.resume();
      break;
    case InputKind::WriteMemory:
      core.debugWrite(e.target, std::span(reinterpret_cast<const std::uint8_t*>(e.bytes.data()), e.bytes.size()));
      break;
    case InputKind::WriteRegister: gdb::RegisterFile(core).write(e.target, gdb::toHex(e.bytes)); break;
    case InputKind::Reset: board_.reset(); break;
    case InputKind::EraseFlash: {
      std::uint32_t length = 0;
      for (int i = 3; i >= 0 && e.bytes.size() == 4; --i) length = length << 8 | static_cast<std::uint8_t>(e.bytes[i]);
      core.eraseFlash(e.target, length);
      break;
    }
    case InputKind::ProgramFlash:
      core.programFlash(e.target, std::span(reinterpret_cast<const std::uint8_t*>(e.bytes.data()), e.bytes.size()));
      break;
    case InputKind::FlashDone:
      core.flashProgrammed();
      if (replayFlashed_) replayFlashed_();
      break;
    case InputKind::Stop:
    case InputKind::ConsoleRead:
    case InputKind::Quit:
    case InputKind::End: break;  // taken where they come
  }
}

void Runner::showProgress() {
  const auto now = Clock::now();
  if (now < nextProgress_) return;
  nextProgress_ = now + kProgressEvery;
  const double wall = std::chrono::duration<double>(now - wallStart_).count();
  const double sim = static_cast<double>(board_.now() - simStart_) / static_cast<double>(kSecond);
  std::fprintf(stderr, "\rvandrel-sim: %s simulated, %.1fx real time\x1b[K", formatSimTime(board_.now()).c_str(),
               wall > 0 ? sim / wall : 0.0);
  progressShown_ = true;
}

void Runner::clearProgress() {
  if (progressShown_) std::fputs("\r\x1b[K", stderr);
  progressShown_ = false;
}

int Runner::finish(Ending ending) {
  clearProgress();
  if (record_) record_->append({place(), InputKind::End, 0, {}});
  // Every file closes whole, whatever ended the run; a failure to write one
  // turns a run that would have passed into a failure.
  for (auto& w : watchers_) w->ended(ending);
  for (auto& w : watchers_) {
    if (auto failed = w->finish(board_.now())) {
      serial_.say(failed->line);
      if (ending.exitCode < kExitFirmwareFault || ending.exitCode == kExitFailText) ending.exitCode = failed->exitCode;
    }
  }
  for (const UnimplementedRegister& r : board_.machine().unimplementedRegisters())
    serial_.say(fmt::format("{} register at offset 0x{:03x} (0x{:08x}) is not implemented by the model: {} read(s), "
                            "{} write(s) read 0 or were ignored",
                            r.block, r.offset, r.base + r.offset, r.reads, r.writes));
  // UART0's losses always (its line is typed into by --input and --send-at
  // too), every other far end's own.
  std::vector<unsigned> uarts{0};
  for (const FarEnd& far : farEnds_)
    if (std::find(uarts.begin(), uarts.end(), far.uart) == uarts.end()) uarts.push_back(far.uart);
  for (const unsigned uart : uarts) sayLosses(uart);
  for (FarEnd& far : farEnds_) far.endpoint->finish();
  if (!ending.line.empty()) serial_.say(ending.line);
  return ending.exitCode;
}

void Runner::sayLosses(unsigned n) {
  SerialLine& line = board_.serialLine(n);
  const std::string uart = fmt::format("UART{}", n);
  if (const auto queued = line.bytesQueued())
    serial_.say(fmt::format("{} typed byte(s) still queued for {}'s line at the end, not sent", queued, uart));
  if (const auto waiting = line.bytesWaitingForReceiver())
    serial_.say(fmt::format("{} byte(s) of input never typed: {}'s receiver did not come on", waiting, uart));
  if (const auto overrun = board_.uart(n).overrunBytes())
    serial_.say(fmt::format("{} receive overrun: {} byte(s) lost", uart, overrun));
  if (const auto lost = line.bytesLostAtReceiver())
    serial_.say(fmt::format("{} typed byte(s) lost: {}'s receiver was off or {} not routed to it", lost, uart,
                            board_.receivePinName(n)));
}

}  // namespace vandrel::sim
