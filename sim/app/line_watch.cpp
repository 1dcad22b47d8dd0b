/*
 * Matches texts against a UART's bytes as they arrive, one feed() a byte, keeping only as many
 * recent bytes as a match can need, and formats the log line of a byte.
 */
#include "sim/app/line_watch.h"

#include <fmt/format.h>

#include <algorithm>

#include "sim/app/values.h"

namespace vandrel::sim {

namespace {

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

const ScriptStep* LineScript::feed(std::uint8_t byte) {
  if (done()) return nullptr;
  window_ += static_cast<char>(byte);
  const ScriptStep& step = steps_[next_];
  // Cut to the text's length, the window equals the text just when the line ends with it, so "aab"
  // is found in "aaab".
  if (window_.size() > step.text.size()) window_.erase(0, window_.size() - step.text.size());
  if (window_ != step.text) return nullptr;
  // The next step starts from nothing: after "ok", a step "k>" needs a new k.
  window_.clear();
  ++next_;
  return &step;
}

TextSpotter::TextSpotter(std::vector<std::string> texts) : texts_(std::move(texts)) {
  for (const auto& t : texts_) longest_ = std::max(longest_, t.size());
}

const std::string* TextSpotter::feed(std::uint8_t byte) {
  if (texts_.empty()) return nullptr;
  window_ += static_cast<char>(byte);
  if (window_.size() > longest_) window_.erase(0, window_.size() - longest_);
  // If two texts end on the same byte, the one earlier in the list is returned.
  for (const auto& t : texts_)
    if (endsWith(window_, t)) return &t;
  return nullptr;
}

std::string uartLogLine(SimTime t, const char* direction, std::uint8_t byte) {
  // The control bytes by their ASCII names, so that each reads apart.
  static constexpr const char* kControl[0x20] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL",
                                                 "BS",  "HT",  "LF",  "VT",  "FF",  "CR",  "SO",  "SI",
                                                 "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB",
                                                 "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};
  std::string shown;
  // This test also keeps the index inside the 32 names.
  if (byte < 0x20) shown = kControl[byte];
  else if (byte == ' ') shown = "SP";
  else if (byte == 0x7F) shown = "DEL";
  else if (byte > 0x7F) shown = fmt::format("\\x{:02x}", byte);
  else shown = std::string(1, static_cast<char>(byte));
  return fmt::format("{} {} 0x{:02x} {}\n", formatLogTime(t), direction, byte, shown);
}

}  // namespace vandrel::sim
