// Fuzz target: the console's formatted output against a reference model of
// its grammar.
//
// Input: one flags byte (bit 0: the line drains while formatting; otherwise
// it is stalled), kMaxArgs argument selectors, then the format string (up to
// its first NUL). The n-th argument-taking conversion gets entry selector[n]
// of the integer or of the string pool, so every %s gets a valid string, as
// a caller passes.
//
// Stalled line: the transmit FIFO is full and nothing leaves, so every byte
// stays in the transmit ring. Each UARTwrite call then ends in exactly one
// main-context UARTIntEnable of the transmit interrupt, and the ring's fill at
// those calls gives the split into UARTwrite calls, which must match the
// model's, drops at a full ring included. Draining line: the bytes on the wire
// must be the model's.

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz/check.h"
#include "tests/console/fake_chip.h"
#include "utils/uartstdio.h"

extern "C" void UARTStdioTestReset(void);

namespace {

using console_test::g_chip;

constexpr std::size_t kMaxArgs = 8;
constexpr std::size_t kMaxFormat = 600;
// Inputs whose output takes more UARTwrite calls than this (wide %s fields)
// are cut: they test nothing new and only slow the search.
constexpr std::size_t kMaxWrites = 3000;
constexpr std::size_t kRingCapacity = 1023;

const std::uint32_t kIntegers[] = {
    0,          1,          7,          9,          10,         15,         16,
    42,         99,         100,        255,        0x141,      0xA5,       12345,
    999999999,  1000000000, 0x0FFFFFFF, 0x10000000, 0x7FFFFFFF, 0x80000000, 0x80000001,
    0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFD6 /* -42 */,   '%',        'A',
};
const char* const kStrings[] = {
    "", "a", "ab", "abcdef", "line\nfeed", "%d is no format here", "cr\r\nlf",
    "0123456789abcdefghijklmnopqrstuvwxyz", "\n", "\xff\x80 high",
};

struct Arg {
  bool isString = false;
  std::uint32_t number = 0;
  const char* text = "";
};

// ---- The reference model ----------------------------------------------------

// What one format does: the bytes of every UARTwrite call, in order, and the
// arguments it takes. `cutAt` is set when a conversion would need more than
// kMaxArgs arguments: the format is to be cut before its '%'.
struct Formatted {
  std::vector<std::string> writes;
  std::vector<Arg> args;
  std::optional<std::size_t> cutAt;
  bool tooLong = false;
};

std::string digits(std::uint32_t value, std::uint32_t base) {
  static const char kDigit[] = "0123456789abcdef";
  std::string s;
  do {
    s.insert(s.begin(), kDigit[value % base]);
    value /= base;
  } while (value != 0);
  return s;
}

// A numeric field: the fill count is width - digits - sign; only a count of 1
// to 14 is written. Zero fill puts the sign first, space fill after the fill.
std::string numericField(std::uint32_t magnitude, bool negative, std::uint32_t base, std::uint32_t width,
                         char fill) {
  const std::string d = digits(magnitude, base);
  const std::int64_t f = std::int64_t{width} - static_cast<std::int64_t>(d.size()) - (negative ? 1 : 0);
  const std::string pad = (f >= 1 && f <= 14) ? std::string(static_cast<std::size_t>(f), fill) : "";
  const std::string sign = negative ? "-" : "";
  return fill == '0' ? sign + pad + d : pad + sign + d;
}

Formatted model(const std::string& format, const std::uint8_t* selectors) {
  Formatted out;
  const char* p = format.c_str();
  std::size_t calls = 0;
  auto write = [&](std::string bytes) {
    out.writes.push_back(std::move(bytes));
    if (++calls > kMaxWrites) out.tooLong = true;
  };
  auto take = [&](bool isString, std::size_t percentAt) -> std::optional<Arg> {
    const std::size_t n = out.args.size();
    if (n == kMaxArgs) {
      out.cutAt = percentAt;
      return std::nullopt;
    }
    Arg a;
    a.isString = isString;
    if (isString) a.text = kStrings[selectors[n] % std::size(kStrings)];
    else a.number = kIntegers[selectors[n] % std::size(kIntegers)];
    out.args.push_back(a);
    return a;
  };

  while (*p != '\0' && !out.tooLong) {
    std::string literal;
    while (*p != '\0' && *p != '%') literal += *p++;
    write(literal);
    if (*p == '\0') break;
    const std::size_t percentAt = static_cast<std::size_t>(p - format.c_str());
    ++p;
    std::uint32_t width = 0;
    char fill = ' ';
    char c = *p++;
    while (c >= '0' && c <= '9') {
      if (c == '0' && width == 0) fill = '0';
      width = width * 10u + static_cast<std::uint32_t>(c - '0');
      c = *p++;
    }
    switch (c) {
      case '%': write("%"); break;
      case 'c': {
        auto a = take(false, percentAt);
        if (!a) return out;
        write(std::string(1, static_cast<char>(a->number & 0xFF)));
        break;
      }
      case 'd':
      case 'i': {
        auto a = take(false, percentAt);
        if (!a) return out;
        const bool negative = (a->number & 0x80000000u) != 0;
        write(numericField(negative ? 0u - a->number : a->number, negative, 10, width, fill));
        break;
      }
      case 'u':
      case 'x':
      case 'X':
      case 'p': {
        auto a = take(false, percentAt);
        if (!a) return out;
        write(numericField(a->number, false, c == 'u' ? 10 : 16, width, fill));
        break;
      }
      case 's': {
        auto a = take(true, percentAt);
        if (!a) return out;
        const std::string s(a->text);
        write(s);
        if (s.size() < width) {
          if (width - s.size() > kMaxWrites) {
            out.tooLong = true;
            return out;
          }
          for (std::size_t i = s.size(); i < width && !out.tooLong; ++i) write(" ");
        }
        break;
      }
      default:
        write("ERROR");
        if (c == '\0') return out;
        break;
    }
  }
  return out;
}

// The ring's rule for one write: each LF goes in as CR LF; the write stops at
// the first byte that finds the ring full (a CR stored before a full ring
// stays).
void appendToRing(std::string& ring, const std::string& bytes, std::size_t capacity) {
  for (char c : bytes) {
    if (c == '\n') {
      if (ring.size() == capacity) return;
      ring += '\r';
    }
    if (ring.size() == capacity) return;
    ring += c;
  }
}

// ---- Calling the console with the right argument types ------------------------

template <std::size_t N, typename... A>
void printfWith(const char* format, const std::vector<Arg>& args, A... a) {
  if constexpr (N == kMaxArgs) {
    UARTprintf(format, a...);
  } else {
    if (N < args.size() && args[N].isString) printfWith<N + 1>(format, args, a..., args[N].text);
    else printfWith<N + 1>(format, args, a..., N < args.size() ? args[N].number : 0u);
  }
}

void startConsole() {
  g_chip.Reset();
  UARTStdioTestReset();
  UARTStdioConfig(0, 115200, 120000000);
  g_chip.ClearCalls();
}

void checkStalled(const std::string& format, const Formatted& f) {
  startConsole();
  // One byte waits in the ring behind a full FIFO, so that every write,
  // also one of 0 bytes, primes and enables the transmit interrupt.
  g_chip.FillTxFifo();
  UARTwrite("s", 1);
  std::vector<int> fills;
  g_chip.onCall = [&](const console_test::RomCall& call) {
    if (call.bInHandler || call.sName != "UARTIntEnable" || call.args.size() != 2 ||
        call.args[1] != console_test::kIntTx)
      return;
    const int free = UARTTxBytesFree();
    fuzz_check(free >= 1 && free <= 1024, "transmit ring free count out of range");
    fills.push_back(1024 - free);
  };
  g_chip.ClearCalls();
  printfWith<0>(format.c_str(), f.args);
  g_chip.onCall = nullptr;

  std::string ring = "s";
  std::vector<int> expectedFills;
  for (const std::string& w : f.writes) {
    appendToRing(ring, w, kRingCapacity);
    expectedFills.push_back(static_cast<int>(ring.size()));
  }
  fuzz_check(fills == expectedFills, "UARTwrite calls differ from the model's split");
  const std::string wire = g_chip.SendAll();
  fuzz_check(wire == std::string(console_test::FakeChip::kFifoDepth, '~') + ring,
             "bytes on the line differ from the model's");
}

bool isSubsequence(const std::string& part, const std::string& whole) {
  std::size_t j = 0;
  for (char c : whole)
    if (j < part.size() && part[j] == c) ++j;
  return j == part.size();
}

void checkDraining(const std::string& format, const Formatted& f) {
  startConsole();
  g_chip.bLineRunning = true;
  printfWith<0>(format.c_str(), f.args);
  g_chip.bLineRunning = false;
  const int free = UARTTxBytesFree();
  fuzz_check(free >= 1 && free <= 1024, "transmit ring free count out of range");
  const std::string wire = g_chip.SendAll();
  std::string all;
  for (const std::string& w : f.writes) appendToRing(all, w, SIZE_MAX);
  if (all.size() <= kRingCapacity) {
    fuzz_check(wire == all, "bytes on the draining line differ from the model's");
  } else {
    // A ring that filled dropped the ends of some writes; what went out is
    // still in order and nothing else.
    fuzz_check(isSubsequence(wire, all), "the draining line carries bytes out of order or not written");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 + kMaxArgs) return 0;
  const bool draining = (data[0] & 1) != 0;
  const std::uint8_t* selectors = data + 1;
  std::string format(reinterpret_cast<const char*>(data + 1 + kMaxArgs), size - 1 - kMaxArgs);
  format = format.substr(0, std::min(format.find('\0'), kMaxFormat));

  Formatted f = model(format, selectors);
  if (f.cutAt) {
    format.resize(*f.cutAt);
    f = model(format, selectors);
  }
  if (f.tooLong) return 0;

  try {
    if (draining) checkDraining(format, f);
    else checkStalled(format, f);
  } catch (const console_test::FakeChip::Stuck&) {
    fuzz_fail("the console never returned");
  }
  fuzz_check(!::testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed(),
             "the fake chip reported a failure");
  return 0;
}
