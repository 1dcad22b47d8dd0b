// Writes the changes of some Signals as a Value Change Dump (IEEE 1364) with a
// 1 ns timescale, which GTKWave, PulseView and sigrok-cli read.
//
// The file holds one `$var wire 1` per signal under the caller's name, every
// level at the start (#0, or the time a restored run starts at), then each change as it happens. finish() (or the destructor)
// ends it with a final timestamp and a newline. Signal times are picoseconds
// and are written rounded down to the nanosecond.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sim/core/signal.h"
#include "sim/core/time.h"

namespace vandrel::sim {

class VcdWriter {
 public:
  // Writes the header and the initial levels at once. Names must be unique
  // and free of white space (std::invalid_argument); a file that cannot be
  // written throws std::runtime_error, here or at a later change.
  VcdWriter(const std::filesystem::path& file, std::vector<std::pair<std::string, Signal*>> signals,
            const std::string& scope = "board", SimTime start = 0);
  // Finishes at the last change if finish() was not called; never throws.
  ~VcdWriter();
  VcdWriter(const VcdWriter&) = delete;
  VcdWriter& operator=(const VcdWriter&) = delete;

  // Writes the final timestamp, `end` or 1 ns after the last change if that
  // is later, and closes the file. Later changes are not written.
  void finish(SimTime end);

 private:
  // The open file, shared with the signals' listeners: once closed (by
  // finish or the destructor), the listeners that outlive it write nothing.
  class Output;
  std::shared_ptr<Output> out_;
};

}  // namespace vandrel::sim
