// Runs the board in slices of simulated time: paced to the wall clock or as
// fast as it goes, up to the time limit, serving UART0's far end between
// slices, and ending by one exit policy (a fault, a watcher's verdict, the
// time limit, a signal, the user quitting, a failed write).
//
// The debugger seam: a Debugger is served every turn, running or halted.
// While the runner is halted the core does not run and virtual time stands
// still (so the UART and PWM models do not move either), but the serial
// endpoint and the debugger are still served and signals still end the run.
// The core is held the same way while a far end that the run waits for
// (--serial pty,wait or tcp:PORT,wait) has not come.
//
// The runner reads StopSignals; whoever builds it installs them first (the
// session does, before the terminal goes into raw mode).
#pragma once

#include <poll.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/app/history.h"
#include "sim/app/serial.h"
#include "sim/app/watchers.h"
#include "sim/board/board.h"
#include "sim/core/input_log.h"

namespace vandrel::sim {

class Runner;

class Debugger {
 public:
  virtual ~Debugger() = default;
  // Adds the descriptors whose input the runner should wait for.
  virtual void want(std::vector<pollfd>& fds) const = 0;
  // Called every turn after the wait, running or halted; may halt or resume
  // the runner, step the core, or end the run.
  virtual void serve(Runner& runner) = 0;
  // The core stopped on its own (a fault, a breakpoint...). True keeps it
  // halted for the debugger instead of ending the run.
  virtual bool takeStop(Runner& runner, const RunResult& result) = 0;
};

// The ending that a stop of the board makes by itself: a fault (with its
// report), an emulator or simulator failure, a block the board does not
// model. None for a time limit, a requested stop or a debug stop.
std::optional<Ending> stopEnding(const RunResult& result, Board& board, const ElfImage& image);

struct RunLimits {
  bool fast = false;
  std::optional<SimTime> until;
};

class Runner {
 public:
  // `image` names the code in a fault report; `serial` is the far end of
  // UART `uart`, and the one that tells the user the run's messages.
  Runner(Board& board, const ElfImage& image, SerialEndpoint& serial,
         std::vector<std::unique_ptr<Watcher>>& watchers, RunLimits limits, unsigned uart = 0);
  // Another UART's far end, served as the first one is.
  void addEndpoint(unsigned uart, SerialEndpoint& endpoint);

  // Runs until the exit policy ends the run; finishes every watcher and
  // returns the process's exit code.
  int run();

  void attach(Debugger& debugger) { debugger_ = &debugger; }
  // Reverse execution's history: snapshots between slices, typed input
  // logged.
  void attach(History& history) { history_ = &history; }
  // Ends the run with kExitTimeout once this much wall-clock time has passed.
  void setWallTimeout(std::chrono::duration<double> limit) { wallTimeout_ = limit; }
  // Calls `save` once the board's time reaches `t`: a slice ends there.
  // Times in order.
  void saveAt(SimTime t, std::function<void()> save) { saves_.push_back({t, std::move(save)}); }
  // Every input from outside (typed into a UART's far end, a quit, the
  // run's end) is appended to `log` at its place (--record).
  void record(InputLog& log) { record_ = &log; }
  // The run is driven by `log` instead (--replay): the UARTs are typed into
  // from it, each input at its place, and what the far ends type is dropped
  // (a quit key still quits); the core halts, stops and resumes where the
  // recorded debugger had it do so, and takes its writes and resets there;
  // the run ends where the log does. `flashed` is told of the end of a
  // recorded load into flash. `log` outlives the runner.
  void replay(const InputLog& log, std::function<void()> flashed) {
    replay_ = &log;
    replayFlashed_ = std::move(flashed);
  }
  // In a replay, the console input that the record has for this place
  // (semihosting's reads); throws std::runtime_error if it has none here.
  std::string replayConsoleRead(std::size_t max, int& error);
  // Where the slice that ran last was to end (a stop may have come first).
  SimTime sliceEnd() const { return sliceEnd_; }
  void halt() { halted_ = true; }
  void resume();
  bool halted() const { return halted_; }
  // Ends the run after this turn (a debugger's kill, for instance).
  void end(Ending ending) { ending_ = std::move(ending); }

  Board& board() { return board_; }
  SerialEndpoint& serial() { return serial_; }

 private:
  using Clock = std::chrono::steady_clock;

  std::optional<Ending> runSlice();
  void paceFromNow();
  // A far end that the run waits for (--serial ...,wait) has not come yet.
  bool heldForFarEnd() const;
  std::optional<Ending> checkAfterSlice(const RunResult& result);
  std::optional<Ending> atTimeLimit();
  int waitMs() const;
  void serve(int timeoutMs);
  void showProgress();
  void clearProgress();
  int finish(Ending ending);

  // A UART's far end and the bytes the UART sent that it has not had yet.
  struct FarEnd {
    unsigned uart;
    SerialEndpoint* endpoint;
    std::string pendingOut;
  };
  // What UART n's line lost or never typed, told to the user.
  void sayLosses(unsigned n);

  Board& board_;
  const ElfImage& image_;
  SerialEndpoint& serial_;
  std::deque<FarEnd> farEnds_;  // serial_'s first; never moved once added
  std::vector<std::unique_ptr<Watcher>>& watchers_;
  RunLimits limits_;
  Debugger* debugger_ = nullptr;
  History* history_ = nullptr;
  bool halted_ = false;
  std::optional<Ending> ending_;
  std::optional<std::chrono::duration<double>> wallTimeout_;
  struct Save {
    SimTime time;
    std::function<void()> save;
  };
  std::deque<Save> saves_;

  // The run's start, which --timeout counts from, whatever held the core.
  Clock::time_point runStart_;

  // --record and --replay.
  RunPlace place() const;
  void take(InputEvent input);
  // The replay's inputs due now, fed; an ending if the run has left its log.
  std::optional<Ending> feedReplay();
  // Whether an input of the replay is due where the board stands.
  bool replayDue() const;
  // Where the next slice of a replay ends, or the seek it arms for a stop.
  SimTime replaySliceEnd(SimTime proposed);
  // A stop of the core in a replay: the recorded debugger's, at its place.
  std::optional<Ending> takeReplayStop(const RunResult& result);
  Ending leftRecord(const InputEvent& e, std::string_view how) const;
  void apply(const InputEvent& e);
  InputLog* record_ = nullptr;
  const InputLog* replay_ = nullptr;
  std::function<void()> replayFlashed_;
  std::size_t replayed_ = 0;  // inputs of replay_ fed so far
  bool seeking_ = false;      // the core runs to the next Stop's cycle count
  SimTime sliceEnd_ = 0;

  // Pacing: the wall clock and the board's time at the last (re)start.
  Clock::time_point wallStart_;
  SimTime simStart_ = 0;
  // The one-line progress indicator on a terminal's standard error.
  bool progress_ = false;
  bool progressShown_ = false;
  Clock::time_point nextProgress_;
};

}  // namespace vandrel::sim
