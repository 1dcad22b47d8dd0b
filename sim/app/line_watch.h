// Watching UART0's line for texts: the --expect / --send-after script, the
// --fail-text spotter, and the --log-uart line format.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/core/time.h"

namespace vandrel::sim {

// One step of a script: wait for `text` on the line, then type `send` if any
// (--send-after), or nothing (--expect).
struct ScriptStep {
  std::string text;
  std::optional<std::string> send;
  unsigned uart = 0;  // the UART whose line carries `text` (and takes `send`)

  bool isExpect() const { return !send; }
};

// Steps taken one after the other: each text is looked for in what the line
// carries after the previous step's text.
class LineScript {
 public:
  explicit LineScript(std::vector<ScriptStep> steps) : steps_(std::move(steps)) {}

  // Feeds one byte; returns the step this byte completed, if any.
  const ScriptStep* feed(std::uint8_t byte);
  bool done() const { return next_ == steps_.size(); }
  // The steps not reached yet.
  std::span<const ScriptStep> pending() const { return std::span(steps_).subspan(next_); }

 private:
  std::vector<ScriptStep> steps_;
  std::size_t next_ = 0;
  std::string window_;
};

// Any of several texts, anywhere on the line.
class TextSpotter {
 public:
  explicit TextSpotter(std::vector<std::string> texts);

  // Feeds one byte; returns the text it completed, if any.
  const std::string* feed(std::uint8_t byte);

 private:
  std::vector<std::string> texts_;
  std::size_t longest_ = 0;
  std::string window_;
};

// One line of the UART log: "<seconds with 9 decimals> <tx|rx> 0xHH <char or name>\n".
std::string uartLogLine(SimTime t, const char* direction, std::uint8_t byte);

}  // namespace vandrel::sim
