#include "sim/app/values.h"

#include <fmt/format.h>

#include <cctype>
#include <cmath>
#include <stdexcept>

namespace vandrel::sim {

SimTime parseSimTime(std::string_view text) {
  const std::string s(text);
  std::size_t used = 0;
  double value = 0;
  try {
    value = std::stod(s, &used);
  } catch (const std::exception&) {
    throw std::invalid_argument(fmt::format("not a time: '{}' (try 3s, 250ms, 100us)", s));
  }
  const std::string_view unit = text.substr(used);
  double scale = 0;
  if (unit.empty() || unit == "s") scale = 1e12;
  else if (unit == "ms") scale = 1e9;
  else if (unit == "us") scale = 1e6;
  else if (unit == "ns") scale = 1e3;
  else
    throw std::invalid_argument(
        fmt::format("unknown time unit '{}' in '{}' (use s, ms, us or ns)", unit, s));
  if (!(value >= 0) || value * scale > 1.8e19)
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
        const std::string hex(i + 2 < text.size() ? text.substr(i + 1, 2) : "");
        if (hex.size() != 2 || !std::isxdigit(static_cast<unsigned char>(hex[0])) ||
            !std::isxdigit(static_cast<unsigned char>(hex[1])))
          throw std::invalid_argument(fmt::format("\\x needs two hex digits in '{}'", text));
        out += static_cast<char>(std::stoi(hex, nullptr, 16));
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
        if (byte < 0x20 || byte >= 0x7F) out += fmt::format("\\x{:02x}", byte);
        else out += c;
      }
    }
  }
  return out;
}

std::string formatSimTime(SimTime t) {
  return fmt::format("{}.{:06} s", t / kSecond, (t % kSecond) / kMicrosecond);
}

std::string formatLogTime(SimTime t) {
  return fmt::format("{}.{:09}", t / kSecond, (t % kSecond) / kNanosecond);
}

}  // namespace vandrel::sim
