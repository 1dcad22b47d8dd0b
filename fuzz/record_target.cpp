// Fuzz target: a record file as --replay reads it (sim/app/input_record.h),
// checked against a fixed run's header.
//
// What must hold: the text is refused with a UsageError of one line, or read
// as a log whose inputs are in the run's order, each of a kind the format
// names; nothing else is thrown.

#include <cstdint>
#include <sstream>
#include <string>

#include "fuzz/check.h"
#include "sim/app/input_record.h"
#include "sim/app/output_file.h"

namespace {

using namespace vandrel::sim;

RecordHeader header() {
  RecordHeader h;
  h.identity = SnapshotIdentity{"vandrel.elf", 0x0123456789abcdefu, "vandrel-rom.elf", 0xfedcba9876543210u};
  h.options = {"--send-at 3.100000 s:x"};
  h.start = 0;
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const RecordHeader expected = header();
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  try {
    const InputLog log = parseRecord(in, "fuzz.rec", expected);
    for (std::size_t i = 1; i < log.size(); ++i)
      fuzz_check(!(log.events()[i].at < log.events()[i - 1].at), "an input before the one before it");
    for (const InputEvent& e : log.events()) {
      InputKind back{};
      fuzz_check(inputKindFromName(inputKindName(e.kind), back) && back == e.kind, "an input of no named kind");
    }
  } catch (const UsageError& e) {
    const std::string what = e.what();
    fuzz_check(what.find('\n') == std::string::npos && !what.empty(), "a refusal not on one line");
  } catch (...) {
    fuzz_fail("something other than a refusal was thrown");
  }
  return 0;
}
