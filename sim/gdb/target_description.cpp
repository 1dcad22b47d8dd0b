#include "sim/gdb/target_description.h"

#include <fmt/format.h>

#include "sim/cpu/memory.h"
#include "sim/gdb/registers.h"

namespace vandrel::sim::gdb {
namespace {

// Where the register blocks sit; everything else outside the memories and
// the private peripheral bus (ITM, DWT, FPB, TPIU, the system control space)
// is unmapped to the debugger too.
constexpr std::uint32_t kPeripheralsBase = MEMORY_PERIPH_BASE;
constexpr std::uint32_t kPeripheralsSize = 0x00100000;

}  // namespace

std::string targetDescription() {
  std::string xml =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n<target version=\"1.0\">\n"
      "<architecture>arm</architecture>\n"
      // Bare metal: without it gdb may take the host's (GNU/Linux) ABI,
      // whose unwinder stops at every frame.
      "<osabi>none</osabi>\n";
  std::string_view open;
  unsigned n = 0;
  for (const RegisterInfo& r : registerTable()) {
    if (r.feature != open) {
      if (!open.empty()) xml += "</feature>\n";
      xml += fmt::format("<feature name=\"{}\">\n", r.feature);
      open = r.feature;
    }
    xml += fmt::format("<reg name=\"{}\" bitsize=\"{}\" regnum=\"{}\"", r.name, r.bits, n++);
    if (!r.type.empty()) xml += fmt::format(" type=\"{}\"", r.type);
    xml += "/>\n";
  }
  xml += "</feature>\n</target>\n";
  return xml;
}

std::string memoryMap() {
  const auto region = [](std::string_view type, std::uint32_t base, std::uint32_t size) {
    return fmt::format("<memory type=\"{}\" start=\"0x{:x}\" length=\"0x{:x}\"/>\n", type, base, size);
  };
  return "<?xml version=\"1.0\"?>\n"
         "<!DOCTYPE memory-map PUBLIC \"+//IDN gnu.org//DTD GDB Memory Map V1.0//EN\" "
         "\"http://sourceware.org/gdb/gdb-memory-map.dtd\">\n<memory-map>\n" +
         fmt::format("<memory type=\"flash\" start=\"0x{:x}\" length=\"0x{:x}\">"
                     "<property name=\"blocksize\">0x{:x}</property></memory>\n",
                     kFlash.base, kFlash.size, MEMORY_FLASH_ERASE_BLOCK) +
         region("rom", kRom.base, kRom.size) + region("ram", kSram.base, kSram.size) +
         region("ram", kPeripheralsBase, kPeripheralsSize) + region("ram", MEMORY_PPB_BASE, MEMORY_PPB_SIZE) +
         "</memory-map>\n";
}

std::optional<std::string> xferChunk(std::string_view document, std::size_t offset, std::size_t length) {
  if (offset > document.size()) return std::nullopt;
  const std::string_view rest = document.substr(offset);
  if (rest.size() <= length) return "l" + std::string(rest);
  return "m" + std::string(rest.substr(0, length));
}

}  // namespace vandrel::sim::gdb
