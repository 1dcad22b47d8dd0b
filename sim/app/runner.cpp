#include "sim/app/runner.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "sim/app/stop_signals.h"
#include "sim/app/values.h"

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
  // A replay's input is fed between slices, at its time, as it was taken.
  if (replay_ && replayed_ < replay_->size())
    sliceEnd = std::min(sliceEnd, std::max(replay_->events()[replayed_].at.time, board_.now()));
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

std::optional<Ending> Runner::feedReplay() {
  const auto& inputs = replay_->events();
  while (replayed_ < inputs.size() && inputs[replayed_].at.time <= board_.now()) {
    const InputEvent& e = inputs[replayed_];
    // The same run reaches every input at the same cycle: anything else is
    // a run that has gone its own way (a record of another build of the
    // simulator, or a bug), and what follows would not be the recorded run.
    if (e.at != place())
      return Ending{kExitInternal,
                    fmt::format("--replay: the run left its record at {}: input {} ({}) was taken at cycle {}, and "
                                "the replay is at cycle {}",
                                formatSimTime(board_.now()), replayed_ + 1, inputKindName(e.kind), e.at.cycles,
                                board_.machine().cycles())};
    ++replayed_;
    switch (e.kind) {
      case InputKind::Typed:
      case InputKind::TypedWhenReady:
        take(e);
        break;
      case InputKind::Quit:
        return Ending{kExitOk, fmt::format("quit at {}", formatSimTime(board_.now()))};
      case InputKind::End:
        return Ending{kExitOk, fmt::format("the record ends at {}", formatSimTime(board_.now()))};
      default:
        return Ending{kExitInternal, fmt::format("--replay: input {} ({}) is not one this run can replay",
                                                 replayed_, inputKindName(e.kind))};
    }
  }
  return std::nullopt;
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
