#include "sim/board/serial_line.h"

#include <utility>

namespace vandrel::sim {
namespace {

// The line's frames: start bit, eight data bits, one stop bit.
constexpr unsigned kFrameBits = 10;
constexpr unsigned kDataBits = 8;

}  // namespace

SerialLine::SerialLine(Scheduler& scheduler, std::function<void(bool)> drive, std::function<bool()> receiverReady,
                       std::uint32_t baud)
    : scheduler_(scheduler), drive_(std::move(drive)), receiverReady_(std::move(receiverReady)), baud_(baud) {
  drive_(true);  // an idle line is high
}

void SerialLine::transmitted(SimTime start, std::uint8_t byte) {
  for (auto& o : txObservers_) o(start, byte);
}

void SerialLine::driveFrame(SimTime start, std::uint8_t byte, SimTime bitTime) {
  // Start bit, eight data bits LSB first, stop bit; the line idles high.
  bool level = false;
  drive_(level);
  for (unsigned bit = 0; bit + 1 < kFrameBits; ++bit) {
    const bool next = bit < kDataBits ? ((byte >> bit) & 1) != 0 : true;
    if (next == level) continue;
    level = next;
    scheduler_.at(start + (bit + 1) * bitTime, [this, next] { drive_(next); });
  }
}

void SerialLine::type(std::string_view bytes) {
  for (char c : bytes) queue_.push_back(static_cast<std::uint8_t>(c));
  if (!busy_) startNextFrame();
}

void SerialLine::typeWhenReceiverReady(std::string bytes) {
  if (receiverReady_()) {
    type(bytes);
    return;
  }
  waitingForReceiver_ += bytes.size();
  scheduler_.after(kMillisecond, [this, b = std::move(bytes)]() mutable {
    waitingForReceiver_ -= b.size();
    typeWhenReceiverReady(std::move(b));
  });
}

void SerialLine::startNextFrame() {
  if (queue_.empty()) {
    busy_ = false;
    return;
  }
  busy_ = true;
  const std::uint8_t byte = queue_.front();
  queue_.pop_front();
  const SimTime bitTime = kSecond / baud_;
  const SimTime start = scheduler_.now();
  driveFrame(start, byte, bitTime);
  for (auto& o : rxObservers_) o(start, byte);
  // The UART samples the line itself; a frame that found no receiver is
  // counted once its stop bit is complete.
  scheduler_.at(start + kFrameBits * bitTime, [this] {
    if (!receiverReady_()) ++lostAtReceiver_;
    startNextFrame();
  });
}

}  // namespace vandrel::sim
