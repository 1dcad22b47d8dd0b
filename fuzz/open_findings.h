// Outcomes of random code that the simulator does not yet turn into what the
// chip does, each for the owner of its area to fix. A fuzz run counts them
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
  std::string_view messagePart;  // a part of the run's error message
  std::string_view what;
};

inline constexpr OpenFinding kOpenFindings[] = {
    {"bit-band access to ", "a bit-band alias whose word does not answer: the chip takes a bus fault"},
    {"(UC_ERR_FETCH_PROT)", "an instruction fetch from a region the emulator maps without execute (bit-band alias)"},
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
    if (message.find(f.messagePart) == std::string::npos) continue;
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
