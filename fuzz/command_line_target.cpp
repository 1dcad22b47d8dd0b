// Fuzz target: the simulator's command-line values and options.
//
// The first byte picks the parser, the rest is its text:
//   0 a time: either refused (std::invalid_argument) or, for a plain count
//     with a unit, exactly that many units, and for any other accepted text
//     the nearest picosecond to what it says;
//   1 an escaped text: equal to an independent decoding, or refused where
//     that decoding refuses;
//   2 a whole command line (arguments split at NUL bytes): options or an exit
//     code, never an exception.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "sim/app/options.h"
#include "sim/app/values.h"

namespace {

using namespace vandrel::sim;

// The times the simulator accepts end well below 2^64 ps; beyond 10^19 ps
// (about 116 days) a refusal is as right as a value.
constexpr unsigned __int128 kLargestTime = 10'000'000'000'000'000'000ull;

std::optional<SimTime> unitScale(const std::string& unit) {
  if (unit.empty() || unit == "s") return kSecond;
  if (unit == "ms") return kMillisecond;
  if (unit == "us") return kMicrosecond;
  if (unit == "ns") return kNanosecond;
  return std::nullopt;
}

void checkTime(const std::string& text) {
  std::optional<SimTime> got;
  try {
    got = parseSimTime(text);
  } catch (const std::invalid_argument&) {
  }

  // Up to 12 decimal digits and a unit, within the range: exact, and never
  // refused.
  std::size_t digits = 0;
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
  const std::optional<SimTime> scale = unitScale(text.substr(digits));
  if (digits >= 1 && digits <= 12 && scale) {
    const unsigned __int128 want = static_cast<unsigned __int128>(std::stoull(text.substr(0, digits))) * *scale;
    if (want <= kLargestTime) {
      fuzz_check(got.has_value(), "a plain time was refused");
      fuzz_check(*got == want, "a plain time parsed to another value");
      return;
    }
  }
  if (!got) return;
  // Anything else accepted: a number the C library reads and a known unit,
  // giving that many picoseconds to rounding.
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  const std::optional<SimTime> unit = unitScale(end);
  fuzz_check(unit.has_value(), "a time with an unknown unit was accepted");
  const double want = value * static_cast<double>(*unit);
  fuzz_check(want >= 0 && want < 1.85e19, "a time out of range was accepted");
  fuzz_check(std::fabs(static_cast<double>(*got) - want) <= std::max(1.0, want * 1e-12),
             "a time parsed to another value");
}

// The escapes, decoded independently: \r \n \b \t \e \\ and \xHH.
std::optional<std::string> decode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (i + 1 == text.size()) return std::nullopt;
    const char e = text[++i];
    const std::string simple = "rnbte\\";
    const std::string value = "\r\n\b\t\x1b\\";
    if (const auto k = simple.find(e); k != std::string::npos) {
      out += value[k];
    } else if (e == 'x' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

void checkText(const std::string& text) {
  std::optional<std::string> got;
  try {
    got = unescape(text);
  } catch (const std::invalid_argument&) {
  }
  fuzz_check(got == decode(text), "an escaped text decoded differently");
}

void checkCommandLine(const std::string& text) {
  std::vector<std::string> args{"vandrel-sim"};
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\0') {
      args.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  try {
    const ParsedOptions parsed = parseOptions(static_cast<int>(args.size()), argv.data());
    if (parsed.options) {
      fuzz_check(parsed.exitCode == kExitOk, "options together with an exit code");
      fuzz_check(!parsed.options->image.empty() || std::find(args.begin() + 1, args.end(), "") != args.end(),
                 "options without an image");
    } else {
      fuzz_check(parsed.exitCode == kExitOk || parsed.exitCode == kExitUsage, "an unexpected exit code");
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "exception: %s\n", e.what());
    fuzz_fail("the command line threw");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0:
      if (text.find('\0') == std::string::npos) checkTime(text);
      break;
    case 1: checkText(text); break;
    case 2: checkCommandLine(text); break;
  }
  return 0;
}
