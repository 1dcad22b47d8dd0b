/*
 * Switches a terminal to raw mode for an object's lifetime, registering the old settings with
 * StopSignals meanwhile, and sorts typed keys into bytes for the firmware, notes for the user and
 * a request to quit.
 */
#include "sim/app/terminal.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "sim/app/stop_signals.h"
#include "sim/app/values.h"

namespace vandrel::sim {

RawTerminal::RawTerminal(int fd) : fd_(fd) {
  if (tcgetattr(fd_, &saved_) != 0)
    throw std::runtime_error(std::string("cannot read terminal settings: ") + std::strerror(errno));
  termios raw = saved_;
  cfmakeraw(&raw);
  raw.c_oflag |= OPOST | ONLCR;  // keep our own messages readable; UART bytes go out as they are
  // With VMIN and VTIME both 0 a read returns at once, with no bytes if no key is waiting.
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(fd_, TCSANOW, &raw) != 0)
    throw std::runtime_error(std::string("cannot set raw mode: ") + std::strerror(errno));
  StopSignals::restoreOnExit(fd_, saved_);
}

RawTerminal::~RawTerminal() {
  StopSignals::forgetRestore();
  tcsetattr(fd_, TCSANOW, &saved_);
}

// afterEscape_ outlives the call, so Ctrl-A may end one chunk and its key start the next. On quit
// the rest of `keys` is dropped: "ab", Ctrl-A, "xc" appends "ab" and returns true.
bool KeyFilter::feed(const std::string& keys, std::string& out) {
  for (char c : keys) {
    if (afterEscape_) {
      afterEscape_ = false;
      if (c == 'x' || c == 'X') return true;
      if (c == kEscape) {
        out += kEscape;
      } else if (c == 'h' || c == 'H' || c == '?') {
        notes_.push_back("keys after Ctrl-A: x quits, Ctrl-A sends one Ctrl-A to the firmware, h lists these");
      } else {
        notes_.push_back(fmt::format("Ctrl-A then {} is not a key of the simulator's and was not sent "
                                     "(Ctrl-A h lists the keys)",
                                     escape(std::string(1, c))));
      }
      continue;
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
