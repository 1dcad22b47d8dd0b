/*
 * Saves a board's state to a file and loads it back. The same field calls serve both directions: a
 * StateIo made as saver or as loader goes through the header's two steps and then Board::state, so
 * the order of those calls is the file's layout. Loading strips the magic line, checks the
 * version, reads the rest of the header and compares both hashes before the board is touched.
 */
#include "sim/app/snapshot.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "sim/app/output_file.h"
#include "sim/app/values.h"

namespace vandrel::sim {
namespace {

constexpr std::string_view kMagic = "vandrel-sim snapshot\n";

std::vector<std::uint8_t> readAll(const std::filesystem::path& file, const char* what) {
  std::ifstream in(file, std::ios::binary);
  // On Linux a directory can be opened for reading, so the stream's own state is not enough to
  // refuse one.
  if (!in || std::filesystem::is_directory(file))
    throw UsageError(fmt::format("{}: cannot read '{}'", what, file.string()));
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// FNV-1a, 64 bits: an identity for files, not a defence against forgery.
std::uint64_t fnv1a(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t h = 0xcbf29ce484222325u;
  for (std::uint8_t b : bytes) {
    // XOR before multiply is what makes this FNV-1a rather than FNV-1. The product wraps modulo
    // 2^64, and an empty file keeps the starting value 0xcbf29ce484222325.
    h ^= b;
    h *= 0x100000001b3u;
  }
  return h;
}

struct Header {
  std::uint32_t version = SnapshotFile::kVersion;
  SnapshotIdentity identity;
  SimTime time = 0;

  // The version comes first and alone, so that a reader of another version
  // stops there.
  void version_(StateIo& io) { io.field("version", version); }
  // save and readHeader both run this list, so the names and their order are part of the format; a
  // change here goes with a new kVersion.
  void rest(StateIo& io) {
    io.field("image", identity.image);
    io.field("imageHash", identity.imageHash);
    io.field("rom", identity.rom);
    io.field("romHash", identity.romHash);
    io.field("time", time);
  }
};

// The records after the magic line, or a one-line refusal.
std::vector<std::uint8_t> records(const std::filesystem::path& file) {
  std::vector<std::uint8_t> bytes = readAll(file, "--restore");
  // The size test comes first because std::equal reads 21 bytes from the start of the file; a
  // shorter one, even an empty one, is refused without reading past its end.
  if (bytes.size() < kMagic.size() || !std::equal(kMagic.begin(), kMagic.end(), bytes.begin()))
    throw UsageError(fmt::format("--restore: '{}' is not a vandrel-sim snapshot", file.string()));
  bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(kMagic.size()));
  return bytes;
}

Header readHeader(const std::filesystem::path& file, StateIo& io) {
  Header h;
  try {
    h.version_(io);
  } catch (const StateError&) {
    throw UsageError(fmt::format("--restore: '{}' has no version field: not a snapshot this simulator reads",
                                 file.string()));
  }
  if (h.version != SnapshotFile::kVersion)
    throw UsageError(fmt::format("--restore: '{}' is a snapshot of format version {}; this simulator reads version {}",
                                 file.string(), h.version, SnapshotFile::kVersion));
  try {
    h.rest(io);
  } catch (const StateError& e) {
    throw UsageError(fmt::format("--restore: '{}': {}", file.string(), e.what()));
  }
  return h;
}

}  // namespace

SnapshotIdentity SnapshotIdentity::of(const std::filesystem::path& image, const std::filesystem::path& rom) {
  return {image.filename().string(), hashOfFile(image, "image"), rom.filename().string(), hashOfFile(rom, "--rom")};
}

std::uint64_t hashOfFile(const std::filesystem::path& file, const char* what) { return fnv1a(readAll(file, what)); }

void SnapshotFile::save(const std::filesystem::path& file, Board& board, const SnapshotIdentity& identity) {
  StateIo io = StateIo::saver();
  Header h{kVersion, identity, board.now()};
  h.version_(io);
  h.rest(io);
  board.state(io);
  // Written beside the target and renamed: a snapshot is whole or absent.
  const std::filesystem::path partial = file.string() + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(kMagic.data(), static_cast<std::streamsize>(kMagic.size()));
    out.write(reinterpret_cast<const char*>(io.data().data()), static_cast<std::streamsize>(io.data().size()));
    // Closing flushes what is still buffered, so the test after it also catches a write that fails
    // only then.
    out.close();
    if (!out) {
      // Copied before remove, which may itself change errno.
      const int err = errno;
      std::filesystem::remove(partial);
      throw std::runtime_error(fmt::format("--save-at: cannot write '{}': {}", file.string(), std::strerror(err)));
    }
  }
  std::error_code ec;
  std::filesystem::rename(partial, file, ec);
  if (ec) throw std::runtime_error(fmt::format("--save-at: cannot write '{}': {}", file.string(), ec.message()));
}

SimTime SnapshotFile::timeOf(const std::filesystem::path& file) {
  StateIo io = StateIo::loader(records(file));
  return readHeader(file, io).time;
}

void SnapshotFile::restore(const std::filesystem::path& file, Board& board, const SnapshotIdentity& identity) {
  StateIo io = StateIo::loader(records(file));
  const Header h = readHeader(file, io);
  // Only the hashes decide, the names just serve the message: a renamed image with the same bytes
  // is accepted, a rebuilt one under its old name is not.
  if (h.identity.imageHash != identity.imageHash)
    throw UsageError(fmt::format("--restore: '{}' was taken with another image ({}), not this {}", file.string(),
                                 h.identity.image, identity.image));
  if (h.identity.romHash != identity.romHash)
    throw UsageError(fmt::format("--restore: '{}' was taken with another ROM ({}), not this {}", file.string(),
                                 h.identity.rom, identity.rom));
  try {
    board.state(io);
    io.expectEnd();
  } catch (const StateError& e) {
    throw UsageError(fmt::format("--restore: '{}': {}", file.string(), e.what()));
  }
}

}  // namespace vandrel::sim
