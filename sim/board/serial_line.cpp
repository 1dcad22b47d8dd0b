#include "sim/board/serial_line.h"

#include <fmt/format.h>

#include <utility>

namespace vandrel::sim {
namespace {

// The line's frames: start bit, eight data bits, one stop bit.
constexpr unsigned kFrameBits = 10;
constexpr unsigned kDataBits = 8;

bool bitLevel(std::uint32_t byte, unsigned bit) { return bit < kDataBits ? ((byte >> bit) & 1) != 0 : true; }

}  // namespace

SerialLine::SerialLine(Scheduler& scheduler, std::function<void(bool)> drive, std::function<bool()> receiverReady,
                       std::uint32_t baud, QuietEdge quiet)
    : scheduler_(scheduler),
      drive_(std::move(drive)),
      receiverReady_(std::move(receiverReady)),
      baud_(baud),
      quietEdge_(std::move(quiet)),
      edge_(scheduler),
      frameEnd_(scheduler) {
  drive_(true);  // an idle line is high
}

SerialLine::~SerialLine() { scheduler_.streamIdle(quietEdges_); }

void SerialLine::transmitted(SimTime start, std::uint8_t byte) {
  if (quietUntil_ && start <= *quietUntil_) return;
  for (auto& o : txObservers_) o(start, byte);
}

void SerialLine::driveFrame(SimTime start, std::uint8_t byte, SimTime bitTime) {
  // Start bit, eight data bits LSB first, stop bit; the line idles high.
  frame_ = {start, bitTime, byte, 0};
  drive_(false);
  // Asked once the receiver took the start bit.
  quietFrame_ = quietEdge_ && quietEdge_(start, bitTime);
  nextEdge(0);
}

bool SerialLine::nextEdgeAfter(unsigned from, SimTime& when) {
  // Bit `bit` (after the start bit) begins (bit + 1) bit times after the
  // frame's start; the next edge is the next bit whose level differs.
  bool level = from == 0 ? false : bitLevel(frame_.byte, from - 1);
  unsigned bit = from;
  while (bit + 1 < kFrameBits && bitLevel(frame_.byte, bit) == level) ++bit;
  if (bit + 1 >= kFrameBits) return false;
  frame_.next = bit;
  when = frame_.start + (bit + 1) * frame_.bitTime;
  return true;
}

void SerialLine::nextEdge(unsigned from) {
  SimTime when = 0;
  if (!nextEdgeAfter(from, when)) return;
  if (quietFrame_) {
    scheduler_.streamDue(quietEdges_, when);
  } else {
    edge_.at(when, [this] { edgeDue(); });
  }
}

void SerialLine::edgeDue() {
  drive_(bitLevel(frame_.byte, frame_.next));
  nextEdge(frame_.next + 1);
}

void SerialLine::QuietEdges::step() {
  SerialLine& l = line_;
  SimTime when = 0;
  do {
    l.drive_(bitLevel(l.frame_.byte, l.frame_.next));
    if (!l.nextEdgeAfter(l.frame_.next + 1, when)) return;
  } while (l.scheduler_.streamGoesOnTo(when));
  l.scheduler_.streamDue(*this, when);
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
  waiting_.emplace_back(scheduler_, std::move(bytes));
  const auto it = std::prev(waiting_.end());
  it->retry.after(kMillisecond, [this, it] { retry(it); });
}

void SerialLine::retry(std::list<Waiting>::iterator it) {
  std::string bytes = std::move(it->bytes);
  waiting_.erase(it);
  waitingForReceiver_ -= bytes.size();
  typeWhenReceiverReady(std::move(bytes));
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
  if (!quietUntil_ || start > *quietUntil_)
    for (auto& o : rxObservers_) o(start, byte);
  // The UART samples the line itself; a frame that found no receiver is
  // counted once its stop bit is complete.
  frameEnd_.at(start + kFrameBits * bitTime, [this] { frameDone(); });
}

void SerialLine::frameDone() {
  if (!receiverReady_()) ++lostAtReceiver_;
  startNextFrame();
}

void SerialLine::state(StateIo& io) {
  io.field("queue", queue_);
  io.field("busy", busy_);
  io.field("frame.start", frame_.start);
  io.field("frame.bitTime", frame_.bitTime);
  io.field("frame.byte", frame_.byte);
  io.field("frame.next", frame_.next);
  // A quiet edge is saved as the event it stands for.
  ScheduledEvent::Saved edge = quietEdges_.due()
                                   ? ScheduledEvent::Saved{true, quietEdges_.dueAt(), quietEdges_.order()}
                                   : edge_.saved();
  io.event("edge", edge);
  if (io.loading()) {
    scheduler_.streamIdle(quietEdges_);
    edge_.restore(edge, [this] { edgeDue(); });
  }
  io.event("frameEnd", frameEnd_, [this] { frameDone(); });
  io.field("lostAtReceiver", lostAtReceiver_);
  io.field("waitingForReceiver", waitingForReceiver_);
  auto count = static_cast<std::uint32_t>(waiting_.size());
  io.field("waiting", count);
  if (io.loading()) {
    waiting_.clear();
    for (std::uint32_t i = 0; i < count; ++i) waiting_.emplace_back(scheduler_, std::string());
  }
  std::uint32_t i = 0;
  for (auto it = waiting_.begin(); it != waiting_.end(); ++it, ++i) {
    StateIo::Group g(io, fmt::format("waiting{}", i));
    io.field("bytes", it->bytes);
    io.event("retry", it->retry, [this, it] { retry(it); });
  }
}

}  // namespace vandrel::sim
