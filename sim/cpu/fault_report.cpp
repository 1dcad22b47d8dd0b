/*
 * Formats a stop as text for a person. A watch's report is one line and replaces everything else;
 * otherwise the text is a headline, the fault registers with their set bits named, and the frame
 * stacked on entry to the handler. The small helpers drop what is empty, so an address without a
 * symbol or a register without named bits still prints as plain hex. Nothing here reads the core:
 * the values come from the report's fields, the names from the symbols passed in.
 */
#include "sim/cpu/fault_report.h"

#include "driverlib/hw/hw_nvic.h"

#include <fmt/format.h>

#include <utility>

namespace vandrel::sim {
namespace {

// Names follow the order of the table, and a set bit with no entry in it is left out: for CFSR,
// 0x8200 gives "PRECISERR BFARVALID".
std::string bitNames(std::uint32_t value, std::initializer_list<std::pair<unsigned, const char*>> names) {
  std::string s;
  for (const auto& [bit, name] : names) {
    if ((value & (1u << bit)) == 0) continue;
    if (!s.empty()) s += ' ';
    s += name;
  }
  return s;
}

std::string where(std::uint32_t address, const ElfImage* symbols) {
  const std::string name = symbols != nullptr ? symbols->symbolize(address) : std::string();
  return name.empty() ? fmt::format("0x{:08x}", address) : fmt::format("0x{:08x} ({})", address, name);
}

std::string withBits(std::string_view reg, std::uint32_t value, const std::string& names) {
  return names.empty() ? fmt::format("{} 0x{:08x}", reg, value) : fmt::format("{} 0x{:08x} {}", reg, value, names);
}

}  // namespace

std::string cfsrBitNames(std::uint32_t cfsr) {
  return bitNames(cfsr, {{0, "IACCVIOL"},    {1, "DACCVIOL"},   {3, "MUNSTKERR"}, {4, "MSTKERR"},
                         {5, "MLSPERR"},     {7, "MMARVALID"},  {8, "IBUSERR"},   {9, "PRECISERR"},
                         {10, "IMPRECISERR"}, {11, "UNSTKERR"}, {12, "STKERR"},   {13, "LSPERR"},
                         {15, "BFARVALID"},  {16, "UNDEFINSTR"}, {17, "INVSTATE"}, {18, "INVPC"},
                         {19, "NOCP"},       {24, "UNALIGNED"}, {25, "DIVBYZERO"}});
}

std::string hfsrBitNames(std::uint32_t hfsr) {
  return bitNames(hfsr, {{1, "VECTTBL"}, {30, "FORCED"}, {31, "DEBUGEVT"}});
}

std::string WatchReport::describe(const ElfImage* symbols) const {
  switch (kind) {
    case Kind::StackOverflow:
      // The distances below are unsigned, so the SP or address must lie under the bottom:
      // 0x20000ff0 under 0x20001000 prints 16.
      if (bySp)
        return fmt::format("main stack overflow: SP 0x{:08x} at {}, {} byte(s) below the stack's bottom 0x{:08x}",
                           sp, where(pc, symbols), stackBottom - sp, stackBottom);
      return fmt::format("main stack overflow: {} wrote 0x{:08x}, {} byte(s) below the stack's bottom 0x{:08x}, "
                         "with SP 0x{:08x}",
                         where(pc, symbols), address, stackBottom - address, stackBottom, sp);
    case Kind::EmptyRomSlot: {
      // The return address is just past the call; the byte before it is
      // inside the calling instruction.
      const std::uint32_t returnAddress = pc & ~1u;
      // With LR 0x1235 the return address is 0x1234 and the lookup uses 0x1233, so a call that
      // ends its function is not named after the next one.
      const std::string caller = symbols != nullptr ? symbols->symbolize(returnAddress - 1) : std::string();
      return fmt::format("call into an empty ROM slot: slot {} of table {} ({}), which the ROM stand-in leaves "
                         "empty, from {} (return address 0x{:08x})",
                         slot, table, tableName, caller.empty() ? "?" : caller, returnAddress);
    }
  }
  return {};
}

std::string FaultReport::describe(const ElfImage* symbols) const {
  if (watch) return watch->describe(symbols);
  std::string s;
  if (lockup) {
    s = fmt::format("{} (core locked up at {})\n", cause, where(pc, symbols));
  } else {
    s = fmt::format("{} (exception {}): the core stays in its handler at {}\n", exceptionName(exception), exception,
                    where(pc, symbols));
  }
  // BFAR is printed whether or not it is valid; it means something only when BFARVALID is among
  // the names after CFSR.
  s += fmt::format("  {}, {}, BFAR 0x{:08x}", withBits("CFSR", cfsr, cfsrBitNames(cfsr)),
                   withBits("HFSR", hfsr, hfsrBitNames(hfsr)), bfar);
  if ((cfsr & NVIC_CFSR_MMARVALID) != 0) s += fmt::format(", MMFAR 0x{:08x}", mmfar);
  s += '\n';
  if (faultPc) s += fmt::format("  faulting instruction: {}\n", where(*faultPc, symbols));
  // In thread mode no handler was entered, so there is no frame to show.
  if (exception != 0) {
    s += fmt::format("  {} entered at {}; stacked:\n", exceptionName(exception), where(handler, symbols));
    s += fmt::format("    r0 0x{:08x}  r1 0x{:08x}  r2 0x{:08x}  r3 0x{:08x}  r12 0x{:08x}\n", frame.r0, frame.r1,
                     frame.r2, frame.r3, frame.r12);
    s += fmt::format("    lr {}  pc {}  xpsr 0x{:08x}", where(frame.lr, symbols), where(frame.pc, symbols),
                     frame.xpsr);
  }
  // Only a report without the frame ends in a newline here.
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

}  // namespace vandrel::sim
