// The user's terminal as the far end of UART0: raw mode for as long as the
// object lives, restored on every way out (return, exception, a second
// signal), and the built-in terminal's key handling.
#pragma once

#include <termios.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vandrel::sim {

class RawTerminal {
 public:
  // Puts the terminal on `fd` into raw mode (no echo, no line buffering, no
  // signals from keys: Ctrl-C goes to the firmware like any byte).
  explicit RawTerminal(int fd);
  ~RawTerminal();
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

 private:
  int fd_;
  termios saved_{};
};

// The keys after Ctrl-A typed at the terminal: x quits, Ctrl-A sends one
// Ctrl-A to the firmware, h lists the keys; any other is not sent and is
// answered with a note. Optionally maps the Backspace key (DEL, 0x7F) to BS
// (0x08), as a terminal program's delete-to-backspace setting does.
class KeyFilter {
 public:
  static constexpr char kEscape = 0x01;  // Ctrl-A

  explicit KeyFilter(bool mapDelToBs) : mapDelToBs_(mapDelToBs) {}

  // Appends the bytes to send to `out`; returns true when the user asked to quit.
  bool feed(const std::string& keys, std::string& out);
  // What the keys asked to be told (the list of keys, an unknown key), once.
  std::vector<std::string> takeNotes() { return std::exchange(notes_, {}); }

 private:
  std::vector<std::string> notes_;
  bool mapDelToBs_;
  bool afterEscape_ = false;
};

}  // namespace vandrel::sim
