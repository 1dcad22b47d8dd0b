// Snapshot files (--save-at, --restore): the whole board's state at one
// simulated time, for a later run to start from.
//
// The file is a magic line, then named, typed records (sim/core/state.h):
// the format's version, the image's and the ROM's identity (file name and a
// 64-bit FNV-1a hash of each file's bytes), the time, then the board's own
// state. A restore checks the version, the image and the ROM before it
// reads anything else, and every field's name and type after that; any
// mismatch is one line and exit 2.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "sim/board/board.h"

namespace vandrel::sim {

// What a snapshot belongs to: the image and the ROM it ran.
struct SnapshotIdentity {
  std::string image;  // file name, for messages
  std::uint64_t imageHash = 0;
  std::string rom;
  std::uint64_t romHash = 0;

  static SnapshotIdentity of(const std::filesystem::path& image, const std::filesystem::path& rom);
};

// A file's identity: the 64-bit FNV-1a hash of its bytes (UsageError naming
// `what` if it cannot be read).
std::uint64_t hashOfFile(const std::filesystem::path& file, const char* what);

class SnapshotFile {
 public:
  // Bumped whenever the records change in a way a reader must know.
  static constexpr std::uint32_t kVersion = 1;

  // The board's state now; the file is written whole or not at all
  // (std::runtime_error naming it).
  static void save(const std::filesystem::path& file, Board& board, const SnapshotIdentity& identity);
  // Loads the board from the file; UsageError (one line, naming the file)
  // if it cannot be read or is not a snapshot of this image and ROM.
  static void restore(const std::filesystem::path& file, Board& board, const SnapshotIdentity& identity);
  // The time a snapshot file was taken at, without loading it.
  static SimTime timeOf(const std::filesystem::path& file);
};

}  // namespace vandrel::sim
