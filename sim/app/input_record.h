// Record files (--record, --replay): a run's input log (sim/core/input_log.h)
// on disk, written line by line as the run goes, so that a run ended by a
// signal, or killed, keeps what it had.
//
// The file is text. A header, then one line per input:
//   vandrel-sim input record
//   version 1
//   image vandrel.elf 0f3a...           file name and 64-bit FNV-1a hash
//   rom vandrel-rom.elf 77c1...
//   option --send-at 4.000000 s:hi\r    each option that drives the run
//   start 0                             the run's first time (a snapshot's)
//   input TIME_PS CYCLES KIND TARGET HEX|-
// A replay checks the version, the image, the ROM, the options that drive
// the run and the start before it runs; any mismatch is one line, exit 2.
#pragma once

#include <cstdio>
#include <filesystem>
#include <istream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/app/options.h"
#include "sim/app/snapshot.h"
#include "sim/core/input_log.h"

namespace vandrel::sim {

// What a record belongs to, and what a replay must match.
struct RecordHeader {
  static constexpr unsigned kVersion = 1;

  SnapshotIdentity identity;
  // The options that shape what the firmware sees besides the log (stimuli,
  // interrupt timing, the snapshot started from, the scenario, the UARTs
  // with a far end on their pins), canonical (times in one unit, files by
  // their hash), in the order given.
  std::vector<std::string> options;
  SimTime start = 0;

  // This run's header.
  static RecordHeader of(const Options& options, const SnapshotIdentity& identity, SimTime start);
};

class RecordWriter {
 public:
  // Creates the file and writes the header (UsageError naming it if it
  // cannot be created).
  RecordWriter(const std::filesystem::path& file, const RecordHeader& header);
  ~RecordWriter();
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  // Written and flushed at once. A failed write is kept (and nothing more
  // is written) for failure() to tell.
  void write(const InputEvent& input);
  // The first failed write's line ("--record: cannot write 'x': ..."), once.
  std::optional<std::string> failure() { return std::exchange(failure_, std::nullopt); }

 private:
  bool line(const std::string& text);

  std::filesystem::path path_;
  std::FILE* file_ = nullptr;
  bool failed_ = false;
  std::optional<std::string> failure_;
};

// Reads a record and checks it against this run's header: UsageError, one
// line naming the file (and the line of an input that is not one), if it is
// not a record of this version, image, ROM, options and start.
InputLog readRecord(const std::filesystem::path& file, const RecordHeader& expected);
// The same from a stream; `name` is the file's name in the messages.
InputLog parseRecord(std::istream& in, const std::string& name, const RecordHeader& expected);

}  // namespace vandrel::sim
