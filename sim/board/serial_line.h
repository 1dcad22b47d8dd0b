// The far end of a UART's line: a terminal attached to the board's pins for
// one UART, at a fixed rate and 8N1 whatever the firmware sets (a mismatch
// shows as framing errors, as on the wire).
//
// Its transmit side types bytes: each goes onto the receive pin as a frame,
// back to back at the line's rate, and the UART samples the pin itself. Its
// receive side hears each frame the UART sends while the transmit pin
// carries it. Bytes typed while no receiver listens (the UART off, or its
// receive pin not routed to it) are counted as lost once their stop bit is
// complete.
#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <optional>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/core/scheduled_event.h"
#include "sim/core/scheduler.h"
#include "sim/core/state.h"
#include "sim/core/signal.h"
#include "sim/core/time.h"

namespace vandrel::sim {

class SerialLine {
 public:
  static constexpr std::uint32_t kDefaultBaud = 115'200;
  using ByteObserver = std::function<void(SimTime, std::uint8_t)>;

  // `drive` sets the level on the pin the line drives (the UART's receive
  // pin); `receiverReady`: whether a receiver listens on it now. `quiet`,
  // asked at each frame's start bit (which always stops the core) with the
  // frame's start and bit time: whether the frame's other edges can be events the core
  // does not stop for (nothing acts on them at once: a receiver sampling the
  // frame, recorders; Scheduler::quietlyAt); never, if not given. A change of
  // that in the middle of a frame (an interrupt unmasked on the pin) applies
  // from the next frame.
  using QuietEdge = std::function<bool(SimTime start, SimTime bitTime)>;
  SerialLine(Scheduler& scheduler, std::function<void(bool)> drive, std::function<bool()> receiverReady,
             std::uint32_t baud = kDefaultBaud, QuietEdge quiet = {});
  ~SerialLine();
  SerialLine(const SerialLine&) = delete;
  SerialLine& operator=(const SerialLine&) = delete;

  std::uint32_t baud() const { return baud_; }

  // Bytes the UART sent on the transmit pin, each at its frame's start
  // (fed by the board), and bytes the line typed, at theirs.
  void onTransmit(ByteObserver o) { txObservers_.push_back(std::move(o)); }
  void onReceive(ByteObserver o) { rxObservers_.push_back(std::move(o)); }
  void transmitted(SimTime start, std::uint8_t byte);
  // Bytes whose frames start at or before `t` reach no observer: a stretch
  // of the run executed again (reverse execution) shows nothing it showed
  // before. Not part of the line's state.
  void quietUntil(SimTime t) { quietUntil_ = t; }

  // Types bytes: they go onto the pin back to back, from now (or when the
  // line is free).
  void type(std::string_view bytes);
  // The same, once the receiver listens, as a user waits for the port to
  // open; the line looks again every millisecond.
  void typeWhenReceiverReady(std::string bytes);

  // Bytes that reached the pin but no receiver.
  std::uint64_t bytesLostAtReceiver() const { return lostAtReceiver_; }
  // Bytes typed and not yet begun on the pin.
  std::uint64_t bytesQueued() const { return queue_.size(); }
  // Bytes given to typeWhenReceiverReady still waiting for the receiver.
  std::uint64_t bytesWaitingForReceiver() const { return waitingForReceiver_; }

  // The bytes queued and waiting, the frame on the pin with its events and
  // the counts, for a snapshot (the pin's level is the board's).
  void state(StateIo& io);

 private:
  void startNextFrame();
  void driveFrame(SimTime start, std::uint8_t byte, SimTime bitTime);
  // Drives the frame's next edge after bit `from`, if any.
  void nextEdge(unsigned from);
  void edgeDue();
  // The bit after `from` whose edge comes next, and its time; false if none.
  bool nextEdgeAfter(unsigned from, SimTime& when);
  void frameDone();

  Scheduler& scheduler_;
  std::function<void(bool)> drive_;
  std::function<bool()> receiverReady_;
  std::uint32_t baud_;
  QuietEdge quietEdge_;
  // Whether the edges of the frame on the pin are quiet. Not state: it says
  // how they are scheduled, not what they do (a restored frame's edges stop
  // the core, which is always right).
  bool quietFrame_ = false;
  std::vector<ByteObserver> txObservers_;
  std::vector<ByteObserver> rxObservers_;
  std::deque<std::uint8_t> queue_;
  bool busy_ = false;
  // The frame on the pin.
  struct Frame {
    SimTime start = 0;
    SimTime bitTime = 0;
    std::uint32_t byte = 0;
    std::uint32_t next = 0;  // the bit whose edge `edge` drives
  } frame_;
  ScheduledEvent edge_;
  // A quiet frame's edges, outside the scheduler's heap (each due as an
  // event armed at the edge before would be, and run in turn while nothing
  // else comes between).
  class QuietEdges : public Scheduler::Stream {
   public:
    explicit QuietEdges(SerialLine& line) : line_(line) {}
    void step() override;

   private:
    SerialLine& line_;
  } quietEdges_{*this};
  ScheduledEvent frameEnd_;
  // Bytes waiting for the receiver, each looking again at its own time.
  struct Waiting {
    explicit Waiting(Scheduler& s, std::string b) : retry(s), bytes(std::move(b)) {}
    ScheduledEvent retry;
    std::string bytes;
  };
  std::list<Waiting> waiting_;
  void retry(std::list<Waiting>::iterator it);
  std::uint64_t lostAtReceiver_ = 0;
  std::optional<SimTime> quietUntil_;
  std::uint64_t waitingForReceiver_ = 0;
};

}  // namespace vandrel::sim
