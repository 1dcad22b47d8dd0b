#include "sim/app/stop_signals.h"

#include <unistd.h>

#include "sim/app/options.h"

namespace vandrel::sim {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// A signal handler can only reach state like this: the one place where the
// simulator keeps file-scope state.
volatile std::sig_atomic_t g_received = 0;
volatile std::sig_atomic_t g_restoreFd = -1;
termios g_restoreSettings{};

void onSignal(int signal) {
  if (g_received == 0) {
    g_received = signal;
    return;
  }
  // The second signal: the user does not want to wait for the slice.
  if (g_restoreFd >= 0) tcsetattr(g_restoreFd, TCSANOW, &g_restoreSettings);
  _exit(StopSignals::exitCode(signal));
}

}  // namespace

StopSignals::StopSignals() {
  g_received = 0;
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a wait for input returns at once
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &sa, &saved_[i]);
}

StopSignals::~StopSignals() {
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &saved_[i], nullptr);
}

int StopSignals::received() { return g_received; }

void StopSignals::restoreOnExit(int fd, const termios& settings) {
  g_restoreSettings = settings;
  g_restoreFd = fd;
}

void StopSignals::forgetRestore() { g_restoreFd = -1; }

int StopSignals::exitCode(int signal) { return kExitSignalBase + signal; }

const char* StopSignals::name(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

}  // namespace vandrel::sim
