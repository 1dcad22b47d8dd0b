#include "sim/app/terminal.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>

namespace vandrel::sim {

namespace {
// A signal handler can only reach state like this: the one place where the
// simulator keeps file-scope state.
volatile std::sig_atomic_t g_terminate = 0;
void onSignal(int) { g_terminate = 1; }
}  // namespace

RawTerminal::RawTerminal(int fd) : fd_(fd) {
  if (tcgetattr(fd_, &saved_) != 0)
    throw std::runtime_error(std::string("cannot read terminal settings: ") + std::strerror(errno));
  termios raw = saved_;
  cfmakeraw(&raw);
  raw.c_oflag |= OPOST | ONLCR;  // keep our own messages readable; UART bytes go out as they are
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(fd_, TCSANOW, &raw) != 0)
    throw std::runtime_error(std::string("cannot set raw mode: ") + std::strerror(errno));
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
}

RawTerminal::~RawTerminal() { tcsetattr(fd_, TCSANOW, &saved_); }

bool RawTerminal::terminationRequested() { return g_terminate != 0; }

bool readAvailable(int fd, std::string& out, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return true;
  char buf[256];
  const ssize_t n = read(fd, buf, sizeof buf);
  if (n <= 0) return n < 0 && (errno == EAGAIN || errno == EINTR);
  out.append(buf, static_cast<std::size_t>(n));
  return true;
}

bool KeyFilter::feed(const std::string& keys, std::string& out) {
  for (char c : keys) {
    if (afterEscape_) {
      afterEscape_ = false;
      if (c == 'x' || c == 'X') return true;
      if (c == kEscape) out += kEscape;
      continue;  // any other key after Ctrl-A is swallowed
    }
    if (c == kEscape) {
      afterEscape_ = true;
      continue;
    }
    out += (mapDelToBs_ && c == 0x7F) ? '\b' : c;
  }
  return false;
}

}  // namespace vandrel::sim
