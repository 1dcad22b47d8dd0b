// Fuzz target: ELF bytes into the simulator's image loader, and a short run
// of what loads on the board.
//
// Allowed outcomes: a refusal, as one line naming what is wrong; or a clean
// load whose bounded run ends at the time limit, on a stop the firmware asked
// for, or in a fault the core took. An emulator error, a message of several
// lines or another exception is a finding (and ASan and UBSan report the
// rest).

#include <cstdint>
#include <cstdio>
#include <exception>
#include <span>
#include <string>

#include "fuzz/check.h"
#include "sim/board/board.h"
#include "sim/cpu/elf_image.h"
#include "sim/cpu/sim_error.h"

namespace {

using namespace vandrel::sim;

// Bounded: the real image's start-up delay is skipped fast, so a few
// milliseconds reach its first peripheral accesses.
constexpr SimTime kRunFor = 5 * kMillisecond;

// A ROM with an empty routine table: enough for images that never call it,
// and a fault for those that do.
ElfImage stubRom() {
  ElfSegment segment;
  segment.loadAddress = segment.address = 0x01000000;
  segment.memorySize = 0x100;
  segment.bytes.assign(0x100, 0);
  return ElfImage("stub-rom", 0x01000000, {std::move(segment)}, {});
}

void checkOneLine(const std::string& message) {
  fuzz_check(!message.empty() && message.find('\n') == std::string::npos, "a refusal that is not one line");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::optional<ElfImage> image;
  try {
    image = ElfImage::parse("fuzz.elf", std::span(data, size));
  } catch (const SimError& e) {
    checkOneLine(e.what());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "exception: %s\n", e.what());
    fuzz_fail("the ELF reader threw something other than a refusal");
  }

  try {
    Board board(*image, stubRom());
    const RunResult r = board.run(kRunFor);
    if (r.reason == StopReason::Error) {
      std::fprintf(stderr, "emulator error: %s\n", r.message.c_str());
      fuzz_fail("the run ended in an emulator error");
    }
  } catch (const SimError& e) {
    checkOneLine(e.what());  // the board refused the image (it does not fit the memories)
  } catch (const std::exception& e) {
    std::fprintf(stderr, "exception: %s\n", e.what());
    fuzz_fail("the board threw something other than a refusal");
  }
  return 0;
}
