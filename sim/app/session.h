// One run of the simulator from the command line: the board, the far ends of
// the UARTs, the watchers the options ask for, and the runner that runs it all.
#pragma once

#include <memory>
#include <vector>

#include "sim/app/gdb_debugger.h"
#include "sim/app/history.h"
#include "sim/app/input_record.h"
#include "sim/app/options.h"
#include "sim/app/runner.h"
#include "sim/app/semihosting.h"
#include "sim/app/snapshot.h"
#include "sim/app/serial.h"
#include "sim/app/stop_signals.h"
#include "sim/app/watchers.h"
#include "sim/board/board.h"
#include "sim/cpu/elf_image.h"

namespace vandrel::sim {

class Session {
 public:
  // Builds everything and opens every file before the run starts: a problem
  // with the options or their files throws (UsageError, std::runtime_error).
  Session(const Options& options, ElfImage& image, const ElfImage& rom);
  ~Session();

  // Runs to the end and returns the process exit code.
  int run();

  Board& board() { return board_; }
  Runner& runner() { return *runner_; }

 private:
  void scheduleInput();
  // The command line's stimuli (--send-at, --pin-at, --press) due after
  // `after` (all of them without).
  void armStimuli(std::optional<SimTime> after);
  // --restore and --save-at: loads the snapshot, checks the files.
  void prepareSnapshots();
  std::string symbolize(std::uint32_t pc) const;

  StopSignals signals_;  // first in, last out: for as long as the terminal is raw
  const Options& options_;
  ElfImage& image_;  // its symbols follow a debugger's load
  const ElfImage& rom_;
  Board board_;
  std::vector<std::unique_ptr<Watcher>> watchers_;
  std::unique_ptr<Semihosting> semihosting_;  // with --semihosting
  std::unique_ptr<SerialEndpoint> serial_;                     // the first UART's: it tells the messages
  std::vector<std::unique_ptr<SerialEndpoint>> moreSerials_;  // the other UARTs' given --serial UARTn=
  std::unique_ptr<Runner> runner_;
  std::unique_ptr<History> history_;        // with --history
  std::unique_ptr<GdbDebugger> debugger_;  // with --gdb
  std::optional<SnapshotIdentity> identity_;  // with --restore, --save-at, --record or --replay
  InputLog inputs_;                           // --record's, or --replay's
  std::unique_ptr<RecordWriter> recordFile_;  // with --record
};

}  // namespace vandrel::sim
