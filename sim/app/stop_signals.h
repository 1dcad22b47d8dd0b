// SIGINT, SIGTERM and SIGHUP for the length of a run: the first one asks the
// run to stop at the next slice (so every file is closed whole); a second one
// ends the process at once, with the terminal's settings put back.
#pragma once

#include <termios.h>

#include <csignal>

namespace vandrel::sim {

class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The first signal received, or 0.
  static int received();
  // Settings to put back on `fd` if a second signal ends the process.
  static void restoreOnExit(int fd, const termios& settings);
  static void forgetRestore();

  // 128 + the signal's number, as a shell reports it: 130, 143, 129.
  static int exitCode(int signal);
  // "SIGINT", "SIGTERM", "SIGHUP".
  static const char* name(int signal);

 private:
  struct sigaction saved_[3]{};
};

}  // namespace vandrel::sim
