/*
 * Converts times and escaped texts between their written form and the simulator's values. A time
 * is first tried as a plain decimal in integer arithmetic, and only forms that this rejects go
 * through a double. Both paths share one unit table and one upper limit. Escaping and unescaping
 * use the same set of escapes, so a change to one needs the matching change in the other.
 */
#include "sim/app/values.h"

#include <fmt/format.h>

#include <cctype>
#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>

namespace vandrel::sim {

namespace {

// The largest time accepted, in picoseconds: just under SimTime's range.
constexpr unsigned __int128 kLargestTime = 18'000'000'000'000'000'000ull;

std::optional<SimTime> unitScale(std::string_view unit) {
  if (unit.empty() || unit == "s") return kSecond;
  if (unit == "ms") return kMillisecond;
  if (unit == "us") return kMicrosecond;
  if (unit == "ns") return kNanosecond;
  return std::nullopt;
}

// A plain decimal (digits, an optional fraction) and a unit, in exact integer
// arithmetic: a double's 53 bits cannot hold every such time in picoseconds
// (999999999999us would come out 64 ps off). Empty for any other form.
std::optional<SimTime> plainDecimal(std::string_view text) {
  std::size_t i = 0;
  unsigned __int128 whole = 0;
  // Clamping one above the limit keeps a long row of digits from overflowing, and the range check
  // below still rejects it.
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
    whole = std::min<unsigned __int128>(whole * 10 + static_cast<unsigned>(text[i] - '0'), kLargestTime + 1);
  const std::size_t wholeDigits = i;
  std::string_view fraction;
  if (i < text.size() && text[i] == '.') {
    const std::size_t from = ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    fraction = text.substr(from, i - from);
  }
  const std::optional<SimTime> scale = unitScale(text.substr(i));
  // "5." and ".5" pass, but a lone "." does not. An unknown unit also returns empty, which leaves
  // the error message to parseSimTime.
  if (wholeDigits + fraction.size() == 0 || !scale) return std::nullopt;
  unsigned __int128 ps = whole * *scale;
  SimTime place = *scale;
  // Each digit is worth a tenth of the one before: "1.5ms" starts at 1,000,000,000 ps and adds 5 *
  // 100,000,000. In "0.0015ns" the 1 adds 1 ps, then the 5 finds place at 1 and rounds the result
  // up to 2 ps.
  for (const char digit : fraction) {
    const unsigned d = static_cast<unsigned>(digit - '0');
    if (place < 10) {  // below a picosecond: round to the nearest
      if (d >= 5) ++ps;
      break;
    }
    place /= 10;
    ps += d * place;
  }
  // Throws instead of returning empty, so an oversized decimal is not tried again as a double.
  if (ps > kLargestTime) throw std::invalid_argument(fmt::format("time out of range: '{}'", text));
  return static_cast<SimTime>(ps);
}

}  // namespace

// For "1e3ms" the exact path stops at "e3ms", which is no unit. stod then reads 1000 and leaves
// "ms", giving one simulated second.
SimTime parseSimTime(std::string_view text) {
  if (const std::optional<SimTime> exact = plainDecimal(text)) return *exact;
  // Other forms the C library reads (1e3ms), to the nearest picosecond.
  const std::string s(text);
  std::size_t used = 0;
  double value = 0;
  try {
    value = std::stod(s, &used);
  } catch (const std::exception&) {
    throw std::invalid_argument(fmt::format("not a time: '{}' (try 3s, 250ms, 100us)", s));
  }
  const std::string_view unit = text.substr(used);
  const std::optional<SimTime> unitPs = unitScale(unit);
  if (!unitPs)
    throw std::invalid_argument(
        fmt::format("unknown time unit '{}' in '{}' (use s, ms, us or ns)", unit, s));
  const double scale = static_cast<double>(*unitPs);
  // Written as a negated comparison so that NaN, which stod accepts, is refused along with
  // negative values.
  if (!(value >= 0) || value * scale > static_cast<double>(kLargestTime))
    throw std::invalid_argument(fmt::format("time out of range: '{}'", s));
  // Not llround: its long long ends at 9.2e18 ps, below the range accepted.
  return static_cast<SimTime>(std::round(value * scale));
}

std::string unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i == text.size())
      throw std::invalid_argument(fmt::format("text ends in a lone backslash: '{}'", text));
    switch (text[i]) {
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case 'b': out += '\b'; break;
      case 't': out += '\t'; break;
      case 'e': out += '\x1b'; break;
      case '\\': out += '\\'; break;
      case 'x': {
        // Here i is on the 'x', so both digits exist only if i + 2 is still inside the text. The
        // digits are checked first because stoi alone would accept a sign or a space.
        const std::string hex(i + 2 < text.size() ? text.substr(i + 1, 2) : "");
        if (hex.size() != 2 || !std::isxdigit(static_cast<unsigned char>(hex[0])) ||
            !std::isxdigit(static_cast<unsigned char>(hex[1])))
          throw std::invalid_argument(fmt::format("\\x needs two hex digits in '{}'", text));
        out += static_cast<char>(std::stoi(hex, nullptr, 16));
        // Stops on the second digit; the loop's own step moves past it.
        i += 2;
        break;
      }
      default:
        throw std::invalid_argument(
            fmt::format("unknown escape '\\{}' in '{}' (known: \\r \\n \\b \\t \\e \\xHH \\\\)",
                        text[i], text));
    }
  }
  return out;
}

std::string escape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\x1b': out += "\\e"; break;
      case '\\': out += "\\\\"; break;
      default: {
        const auto byte = static_cast<unsigned char>(c);
        // Two digits are written every time because unescape reads exactly two, so a hex digit
        // that follows in the text stays separate.
        if (byte < 0x20 || byte >= 0x7F) out += fmt::format("\\x{:02x}", byte);
        else out += c;
      }
    }
  }
  return out;
}

// Cuts off what is below a microsecond rather than rounding: 1,999,999 ps prints as "0.000001 s".
std::string formatSimTime(SimTime t) {
  return fmt::format("{}.{:06} s", t / kSecond, (t % kSecond) / kMicrosecond);
}

// Also cuts off, so events less than a nanosecond apart can show the same time.
std::string formatLogTime(SimTime t) {
  return fmt::format("{}.{:09}", t / kSecond, (t % kSecond) / kNanosecond);
}

}  // namespace vandrel::sim
