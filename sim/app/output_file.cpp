/*
 * Writes a run's output through stdio and, once the file is open, keeps the first failure as a
 * message instead of throwing. After that failure write and flush do nothing, while close still
 * releases the file.
 */
#include "sim/app/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

namespace vandrel::sim {

OutputFile::OutputFile(std::string option, const std::filesystem::path& path)
    : option_(std::move(option)), path_(path), standardOutput_(path == "-") {
  if (standardOutput_) {
    file_ = stdout;
    path_ = "standard output";
    return;
  }
  file_ = std::fopen(path.c_str(), "w");
  if (file_ == nullptr)
    throw UsageError(fmt::format("{}: cannot write '{}': {}", option_, path_.string(), std::strerror(errno)));
}

OutputFile::~OutputFile() {
  // close() leaves file_ null, so a file already closed is not closed again here.
  if (file_ != nullptr && !standardOutput_) std::fclose(file_);
}

void OutputFile::write(std::string_view text) {
  if (file_ == nullptr || error_) return;
  // Text that only reached the buffer passes here and can still fail later, in flush() or close().
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) return fail();
  if (standardOutput_) flush();
}

void OutputFile::flush() {
  if (file_ == nullptr || error_) return;
  if (std::fflush(file_) != 0) fail();
}

void OutputFile::close() {
  if (file_ == nullptr) return;
  flush();
  std::FILE* f = std::exchange(file_, nullptr);
  // fclose comes before the error_ test, so the file is released even after an earlier failure,
  // whose message stays.
  if (!standardOutput_ && std::fclose(f) != 0 && !error_) fail();
}

void OutputFile::fail() {
  error_ = standardOutput_ ? fmt::format("{}: cannot write to standard output: {}", option_, std::strerror(errno))
                          : fmt::format("{}: cannot write '{}': {}", option_, path_.string(), std::strerror(errno));
}

// A path that did not exist is left behind as an empty file.
void checkWritable(const std::string& option, const std::filesystem::path& path) {
  // Opened without truncating: a run that fails later leaves an earlier file as it was.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0)
    throw UsageError(fmt::format("{}: cannot write '{}': {}", option, path.string(), std::strerror(errno)));
  ::close(fd);
}

}  // namespace vandrel::sim
