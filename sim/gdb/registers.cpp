/*
 * Translates between the debugger's register numbers and the machine's registers, with values
 * carried as little-endian hex. One table fixes each number's name and width; read() and write()
 * check the number against it, then value() and setValue() pick the core, FPU pair or FPSCR by
 * range. The whole-file forms walk the table in order, so its order is also the layout of their
 * packets.
 */
#include "sim/gdb/registers.h"

#include <array>

#include "sim/gdb/packet.h"

namespace vandrel::sim::gdb {
namespace {

constexpr std::string_view kCore = "org.gnu.gdb.arm.m-profile";
constexpr std::string_view kSystem = "org.gnu.gdb.arm.m-system";
constexpr std::string_view kFpu = "org.gnu.gdb.arm.vfp";

// Numbers 0..22 follow CoreRegister's order; then the FPU.
constexpr unsigned kCoreCount = 23;
// Doubles take numbers 23 to 38, and FPSCR is 39.
constexpr unsigned kFirstDouble = kCoreCount;
constexpr unsigned kDoubleCount = 16;
constexpr unsigned kFpscrNumber = kFirstDouble + kDoubleCount;

// An entry's position is its register number, so inserting or moving one renumbers those after it
// and must be matched in value() and setValue().
constexpr std::array<RegisterInfo, kFpscrNumber + 1> kTable{{
    {"r0", 32, "", kCore},          {"r1", 32, "", kCore},         {"r2", 32, "", kCore},
    {"r3", 32, "", kCore},          {"r4", 32, "", kCore},         {"r5", 32, "", kCore},
    {"r6", 32, "", kCore},          {"r7", 32, "", kCore},         {"r8", 32, "", kCore},
    {"r9", 32, "", kCore},          {"r10", 32, "", kCore},        {"r11", 32, "", kCore},
    {"r12", 32, "", kCore},         {"sp", 32, "data_ptr", kCore}, {"lr", 32, "", kCore},
    {"pc", 32, "code_ptr", kCore},  {"xpsr", 32, "", kCore},       {"msp", 32, "data_ptr", kSystem},
    {"psp", 32, "data_ptr", kSystem}, {"primask", 32, "", kSystem}, {"basepri", 32, "", kSystem},
    {"faultmask", 32, "", kSystem}, {"control", 32, "", kSystem},
    {"d0", 64, "ieee_double", kFpu},  {"d1", 64, "ieee_double", kFpu},  {"d2", 64, "ieee_double", kFpu},
    {"d3", 64, "ieee_double", kFpu},  {"d4", 64, "ieee_double", kFpu},  {"d5", 64, "ieee_double", kFpu},
    {"d6", 64, "ieee_double", kFpu},  {"d7", 64, "ieee_double", kFpu},  {"d8", 64, "ieee_double", kFpu},
    {"d9", 64, "ieee_double", kFpu},  {"d10", 64, "ieee_double", kFpu}, {"d11", 64, "ieee_double", kFpu},
    {"d12", 64, "ieee_double", kFpu}, {"d13", 64, "ieee_double", kFpu}, {"d14", 64, "ieee_double", kFpu},
    {"d15", 64, "ieee_double", kFpu}, {"fpscr", 32, "", kFpu},
}};

// The core range is cast straight to CoreRegister, so the enum must end where that range does.
// This checks only the last enumerator, not the order of the others.
static_assert(static_cast<unsigned>(CoreRegister::Control) + 1 == kCoreCount);

// The Thumb state lives in xPSR; the debugger sees PC without bit 0.
constexpr std::uint32_t kThumbBit = 1;

}  // namespace

std::span<const RegisterInfo> registerTable() { return kTable; }

// Expects a number already checked against the table: anything past the doubles falls through to
// FPSCR.
std::uint64_t RegisterFile::value(unsigned n) const {
  if (n < kCoreCount) {
    const std::uint32_t v = machine_.reg(static_cast<CoreRegister>(n));
    return n == static_cast<unsigned>(CoreRegister::Pc) ? v & ~kThumbBit : v;
  }
  if (n < kFpscrNumber) {
    // d3 is number 26, so s = 6: s6 supplies the low word and s7 the high one.
    const unsigned s = 2 * (n - kFirstDouble);
    return std::uint64_t{machine_.singleReg(s)} | std::uint64_t{machine_.singleReg(s + 1)} << 32;
  }
  return machine_.fpscr();
}

void RegisterFile::setValue(unsigned n, std::uint64_t v) {
  if (n < kCoreCount) {
    const auto r = static_cast<CoreRegister>(n);
    const auto word = static_cast<std::uint32_t>(v);
    // Puts back the bit that value() hides: writing 0x08000100 stores 0x08000101, and it reads
    // back as 0x08000100.
    machine_.setReg(r, r == CoreRegister::Pc ? word | kThumbBit : word);
  } else if (n < kFpscrNumber) {
    const unsigned s = 2 * (n - kFirstDouble);
    machine_.setSingleReg(s, static_cast<std::uint32_t>(v));
    machine_.setSingleReg(s + 1, static_cast<std::uint32_t>(v >> 32));
  } else {
    machine_.setFpscr(static_cast<std::uint32_t>(v));
  }
}

std::optional<std::string> RegisterFile::read(unsigned n) const {
  if (n >= kTable.size()) return std::nullopt;
  return hexLittleEndian(value(n), kTable[n].bits / 8);
}

std::string RegisterFile::readAll() const {
  std::string s;
  // n stays inside the table, so read() always has a value to dereference.
  for (unsigned n = 0; n < kTable.size(); ++n) s += *read(n);
  return s;
}

bool RegisterFile::write(unsigned n, std::string_view hex) {
  if (n >= kTable.size()) return false;
  const auto bytes = fromHex(hex);
  // The size must match exactly; a short value is refused, not zero-extended.
  if (!bytes || bytes->size() != kTable[n].bits / 8) return false;
  std::uint64_t v = 0;
  // The first byte is the lowest: "00010008" becomes 0x08000100.
  for (std::size_t i = 0; i < bytes->size(); ++i) v |= std::uint64_t{(*bytes)[i]} << (8 * i);
  setValue(n, v);
  // The listener runs after the register is set and gets the bytes as sent, so for PC they lack
  // the Thumb bit added by setValue().
  if (written_) written_(n, std::string(bytes->begin(), bytes->end()));
  return true;
}

bool RegisterFile::writeAll(std::string_view hex) {
  std::size_t total = 0;
  // Four bits per digit: 24 registers of 8 digits and 16 of 16 make 448.
  for (const RegisterInfo& r : kTable) total += r.bits / 4;
  if (hex.size() != total || !fromHex(hex)) return false;  // nothing written from a bad packet
  std::size_t at = 0;
  for (unsigned n = 0; n < kTable.size(); ++n) {
    const std::size_t digits = kTable[n].bits / 4;
    // The result can be ignored, because the length and digits were checked above and each slice
    // has its register's width.
    write(n, hex.substr(at, digits));
    at += digits;
  }
  return true;
}

}  // namespace vandrel::sim::gdb
