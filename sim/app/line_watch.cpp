#include "sim/app/line_watch.h"

#include <fmt/format.h>

#include <stdexcept>

#include "sim/app/values.h"

namespace vandrel::sim {

bool ExpectMatcher::feed(std::uint8_t byte) {
  if (done()) return false;
  window_ += static_cast<char>(byte);
  const std::string& want = texts_[next_];
  if (window_.size() > want.size()) window_.erase(0, window_.size() - want.size());
  if (window_ != want) return false;
  window_.clear();
  ++next_;
  return done();
}

UartLog::UartLog(const std::string& path) : out_(path) {
  if (!out_) throw std::runtime_error(fmt::format("cannot write UART log '{}'", path));
  out_ << "# time_s dir byte char\n";
}

void UartLog::record(SimTime t, const char* direction, std::uint8_t byte) {
  std::string shown;
  switch (byte) {
    case '\r': shown = "CR"; break;
    case '\n': shown = "LF"; break;
    case '\b': shown = "BS"; break;
    case 0x1B: shown = "ESC"; break;
    case ' ': shown = "SP"; break;
    default:
      shown = (byte > 0x20 && byte < 0x7F) ? std::string(1, static_cast<char>(byte)) : "-";
  }
  out_ << fmt::format("{} {} 0x{:02x} {}\n", formatLogTime(t), direction,
                      byte, shown);
}

}  // namespace vandrel::sim
