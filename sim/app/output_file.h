// A file the run writes (a log, a trace): opened before the run starts, every
// write checked. A failed write does not throw (writes happen inside the
// emulator's callbacks); it is kept, and the runner ends the run with it.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vandrel::sim {

// A problem with the command line or its files, found before the run starts.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class OutputFile {
 public:
  // Throws UsageError naming `option` and the path when it cannot be created.
  // "-" is standard output, written through at once (its text keeps its
  // place among the terminal's) and left open.
  OutputFile(std::string option, const std::filesystem::path& path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void write(std::string_view text);
  // Pushes buffered text to the file, so that a full disk shows during the run.
  void flush();
  // Flushes and closes; later writes are dropped.
  void close();

  // The first failure, as one line: "--log-uart: cannot write '/x': No space left on device".
  const std::optional<std::string>& error() const { return error_; }

 private:
  void fail();

  std::string option_;
  std::filesystem::path path_;
  std::FILE* file_ = nullptr;
  bool standardOutput_ = false;
  std::optional<std::string> error_;
};

// Checks before the run that `path` can be created, for a file written only
// at the end; throws UsageError naming `option` and the path.
void checkWritable(const std::string& option, const std::filesystem::path& path);

}  // namespace vandrel::sim
