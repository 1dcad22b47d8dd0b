// Outcomes of random code that the simulator does not yet turn into what the
// chip does, each being fixed now in its own area. A fuzz run counts them
// and goes on, so that they do not hide new findings; with FUZZ_STRICT=1 in
// the environment they stop the run like any other finding. Inputs that
// show them are kept under fuzz/findings/.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

struct OpenFinding {
  std::string_view messageStart;  // how the run's error message begins
  std::string_view what;
};

inline constexpr OpenFinding kOpenFindings[] = {
    {"the emulator raised its exception 3 ", "instruction fetch from an execute-never region"},
    {"the emulator raised its exception 7 ", "BKPT: no debug monitor, should escalate to HardFault"},
    {"the emulator raised its exception 17 ", "coprocessor instruction without the coprocessor (NOCP)"},
    {"the emulator raised its exception 18 ", "invalid state or PC on exception return (INVSTATE/INVPC)"},
    {"the emulator raised its exception 22 ", "unaligned LDRD/STRD/LDM/STM (UNALIGNED)"},
    {"invalid EXC_RETURN", "an EXC_RETURN value that is not one (INVPC)"},
    {"EXC_RETURN 0x", "an EXC_RETURN that does not fit the active exceptions (INVPC)"},
    {"the emulator stopped by itself", "WFE/WFI that the run loop does not sleep through"},
};

// True when `message` is one of the open findings (and the run is not
// strict). The first input of each kind in a process is saved in
// FUZZ_OPEN_DIR, when set, as open-<kind>-<pid>.
inline bool isOpenFinding(const std::string& message, const std::uint8_t* data, std::size_t size) {
  static const bool strict = std::getenv("FUZZ_STRICT") != nullptr;
  static std::set<std::size_t> seen;
  if (strict) return false;
  for (std::size_t k = 0; k < std::size(kOpenFindings); ++k) {
    const OpenFinding& f = kOpenFindings[k];
    if (message.compare(0, f.messageStart.size(), f.messageStart) != 0) continue;
    const char* dir = std::getenv("FUZZ_OPEN_DIR");
    if (seen.insert(k).second && dir != nullptr) {
      const std::string path = std::string(dir) + "/open-" + std::to_string(k) + "-" + std::to_string(getpid());
      if (std::FILE* out = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, out);
        std::fclose(out);
      }
    }
    return true;
  }
  return false;
}
