// What watches a run: the script of --expect and --send-after steps, the
// --fail-text spotter, the UART log, the MMIO trace and the waveform
// recorders. Each is built from the options by a small factory, hooks itself
// onto the board, and tells the runner when it wants the run to end.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/app/options.h"
#include "sim/board/board.h"

namespace vandrel::sim {

// How a run ends: its exit code and the one line that says why (may be empty).
struct Ending {
  int exitCode = kExitOk;
  std::string line;
};

class Watcher {
 public:
  virtual ~Watcher() = default;
  // After every slice: flushes what it writes; an ending ends the run.
  virtual std::optional<Ending> afterSlice() { return std::nullopt; }
  // The time limit is reached: what the watcher still misses.
  virtual std::optional<Ending> atTimeLimit(SimTime) { return std::nullopt; }
  // The run is ending, for this reason (before finish).
  virtual void ended(const Ending&) {}
  // The run is over: closes files and writes reports; an ending if that failed.
  virtual std::optional<Ending> finish(SimTime) { return std::nullopt; }
};

// A PC's symbol, from the firmware's image or the ROM's.
using Symbolizer = std::function<std::string(std::uint32_t pc)>;

// Every watcher the options ask for, with their output files open (a file
// that cannot be created throws UsageError naming its option).
std::vector<std::unique_ptr<Watcher>> makeWatchers(const Options& options, Board& board,
                                                   const Symbolizer& symbolize);

}  // namespace vandrel::sim
