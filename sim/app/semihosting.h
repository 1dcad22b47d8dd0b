// ARM semihosting for the firmware (`bkpt 0xab`, with --semihosting): the
// console (":tt" is the simulator's standard input and output), files under
// one root folder, simulated time, the command line, the heap and stack, and
// the end of the run with the firmware's own exit code. What newlib's
// rdimon.specs needs, and the features block that tells it EXIT_EXTENDED and
// a separate standard error are there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/app/file_root.h"
#include "sim/core/time.h"
#include "sim/cpu/elf_image.h"
#include "sim/cpu/machine.h"

namespace vandrel::sim {

struct SemihostingOptions {
  std::optional<std::filesystem::path> root;  // no root: no file access
  std::string cmdline;                        // SYS_GET_CMDLINE's text
  bool crlf = false;  // the console is a raw terminal: each LF goes out as CR LF
  int in = 0, out = 1, err = 2;  // the console's descriptors
};

// How the firmware ended the run.
struct FirmwareExit {
  bool success = false;    // an application exit with code 0
  std::uint32_t code = 0;  // the exit code (or the code given with another reason)
  std::string what;        // "exited with code 3", "stopped: run-time error (code 6)"
};

class Semihosting final : public SemihostingHost {
 public:
  // `say` puts one line on the user's standard error. The image gives the
  // heap's start (the end of what it places in SRAM).
  Semihosting(Machine& machine, const ElfImage& image, SemihostingOptions options,
              std::function<void(const std::string&)> say);
  ~Semihosting() override;
  Semihosting(const Semihosting&) = delete;
  Semihosting& operator=(const Semihosting&) = delete;

  bool serve() override;
  const std::optional<FirmwareExit>& exited() const { return exited_; }

  // Reads up to `max` bytes of the console's input: the bytes, or none and
  // `error` set to the host's errno (left 0 at the end of the input).
  using ConsoleReader = std::function<std::string(std::size_t max, int& error)>;
  // The console's input from `reader` instead of standard input (--record
  // notes what it reads, --replay gives what was noted).
  void readConsoleWith(ConsoleReader reader) { consoleReader_ = std::move(reader); }
  // A read of standard input, as the console's input is by default.
  std::string readStandardInput(std::size_t max, int& error) const;

 private:
  struct Handle {
    enum class Kind { ConsoleIn, ConsoleOut, ConsoleErr, Features, File };
    Kind kind = Kind::File;
    UniqueFd fd;            // a file's
    std::size_t offset = 0;  // in the features block
  };
  std::int32_t call(std::uint32_t op, std::uint32_t param);

  std::int32_t open(std::uint32_t param);
  std::int32_t close(std::uint32_t param);
  std::int32_t write(std::uint32_t param);
  std::int32_t read(std::uint32_t param);
  std::int32_t seek(std::uint32_t param);
  std::int32_t length(std::uint32_t param);
  std::int32_t isTty(std::uint32_t param);
  std::int32_t commandLine(std::uint32_t param);
  std::int32_t heapInfo(std::uint32_t param);
  std::int32_t elapsed(std::uint32_t param);
  std::int32_t exit(std::uint32_t reason, std::uint32_t code, bool extended);

  // The firmware's memory; nullopt for an address with nothing behind it.
  std::optional<std::vector<std::uint8_t>> load(std::uint32_t address, std::size_t length);
  std::optional<std::uint32_t> word(std::uint32_t address);
  std::optional<std::string> cString(std::uint32_t address);
  bool store(std::uint32_t address, std::span<const std::uint8_t> bytes);
  bool storeWord(std::uint32_t address, std::uint32_t value);

  void consoleWrite(int fd, std::string_view bytes);
  Handle* handle(std::uint32_t number);
  // Sets SYS_ERRNO's value from a host errno and returns `result`.
  std::int32_t fail(int hostErrno, std::int32_t result = -1);

  Machine& machine_;
  SemihostingOptions options_;
  std::optional<FileRoot> root_;
  std::function<void(const std::string&)> say_;
  std::uint32_t heapBase_ = 0;
  std::vector<std::optional<Handle>> handles_;  // handle n is handles_[n - 1]
  std::int32_t errno_ = 0;                      // SYS_ERRNO's value, newlib's numbering
  std::vector<std::uint32_t> unsupportedSaid_;  // operations already reported as unsupported
  std::optional<FirmwareExit> exited_;
  ConsoleReader consoleReader_;
};

}  // namespace vandrel::sim
