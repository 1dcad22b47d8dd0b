// The simulator's command line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sim/core/time.h"

namespace vandrel::sim {

struct SendAt {
  SimTime time;
  std::string bytes;
};

struct Options {
  std::filesystem::path image;
  std::filesystem::path rom;  // empty: next to the simulator
  bool fast = false;
  std::optional<SimTime> until;
  std::optional<std::filesystem::path> input;
  std::vector<SendAt> sendAt;
  std::vector<std::string> expect;
  std::optional<std::filesystem::path> logUart;
  std::optional<std::filesystem::path> traceMmio;
  std::optional<std::filesystem::path> vcd;
  bool pwmReport = false;
  std::optional<std::filesystem::path> plot;
  bool rawKeys = false;  // send the Backspace key's DEL untranslated
  std::optional<std::filesystem::path> profile;
  bool irqEveryInstruction = false;  // --irq-granularity instruction
  std::optional<std::uint64_t> irqJitterSeed;
  std::uint32_t irqJitterMax = 0;  // cycles
};

// --irq-jitter's largest delay when SEED comes alone.
inline constexpr std::uint32_t kDefaultIrqJitterCycles = 1000;

// Exit codes, for scripts and CI.
enum ExitCode : int {
  kExitOk = 0,            // time limit reached, every --expect seen, or the user quit
  kExitExpectMissed = 1,  // an --expect text had not appeared by the end
  kExitUsage = 2,         // bad command line, image or ROM
  kExitFirmwareFault = 3, // the core stopped in a fault or unexpected-interrupt handler
  kExitInternal = 4,      // the emulator itself failed
};

// Parses argv; on --help or a usage error prints and returns the exit code to
// end with instead of options.
struct ParsedOptions {
  std::optional<Options> options;
  int exitCode = kExitOk;
};
ParsedOptions parseOptions(int argc, char** argv);

}  // namespace vandrel::sim
