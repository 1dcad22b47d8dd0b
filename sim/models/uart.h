// A UART (UART0..UART2 blocks): FIFOs, baud-rate divisor, frame timing on the
// line, and the interrupt logic with raw status (RIS) and mask (IM) apart.
//
// Line: one frame is a start bit, WLEN + 5 data bits, a parity bit if PEN, and
// one stop bit (two with STP2): 10 bit times for 8N1. The bit time is
// 16 × (IBRD + FBRD/64) periods of the UART clock (8 × with CTL.HSE), rounded
// down to the picosecond; a frame lasts frameBits() bit times. The divisor in
// use is the one latched by the last LCRH write; a UART whose divisor or
// clock is 0 does not transmit.
//
// Transmit: while UARTEN and TXE are 1 and the transmitter is idle, the
// oldest FIFO byte leaves the FIFO and goes on the line; the TxSink hears
// each frame as it starts. Clearing UARTEN or TXE lets the frame on the line
// finish and holds the rest.
// Receive: the receiver samples its input line (listenTo) with its own
// divisor and format, so a far end at another rate or format shows as
// framing and parity errors, as on the wire; the character, with DR's FE,
// PE and BE, goes into the FIFO in the middle of the (first) stop bit.
// receive() delivers a good frame without the line, for tests of the FIFOs.
//
// Overrun marks the newest entry in the receive FIFO with DR.OE (data was
// lost after it) and sets RSR.OE and RIS.OE. Clearing LCRH.FEN empties both
// FIFOs (they shrink to one entry). LBE is kept without looping back.
//
// Reads of offsets that are not modelled (ILPR, the DMA and 9-bit address
// registers, the identification registers) give 0 and writes to them are
// ignored; FR, RIS and MIS are read-only.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "driverlib/hw/hw_uart.h"
#include "sim/core/clock_tree.h"
#include "sim/core/peripheral.h"
#include "sim/core/scheduled_event.h"
#include "sim/core/scheduler.h"
#include "sim/core/signal.h"
#include "sim/core/time.h"
#include "sim/core/field.h"

namespace vandrel::sim {

class Uart : public Peripheral {
 public:
  using TxSink = std::function<void(SimTime start, std::uint8_t byte, SimTime bitTime)>;

  // The model's own names for the fields it decodes; offsets and bits are
  // the register header's (driverlib/hw/hw_uart.h).
  static constexpr Field kLcrhWlen = Field::of(UART_LCRH_WLEN_M);
  static constexpr Field kIflsTx = Field::of(UART_IFLS_TX_M);  // 0 = 1/8 .. 4 = 7/8 of the FIFO
  static constexpr Field kIflsRx = Field::of(UART_IFLS_RX_M);
  static constexpr Field kCcCs = Field::of(UART_CC_CS_M);
  static constexpr Field kIbrdDivInt = Field::of(UART_IBRD_DIVINT_M);
  static constexpr Field kFbrdDivFrac = Field::of(UART_FBRD_DIVFRAC_M);
  // The bits of each register that the chip implements.
  static constexpr std::uint32_t kLcrhBits = 0xFF;
  static constexpr std::uint32_t kCtlBits = 0xFFFF;
  static constexpr std::uint32_t kIntBits = UART_INT_BIT_RX | UART_INT_BIT_TX | UART_INT_BIT_RT |
                                            UART_INT_BIT_FE | UART_INT_BIT_PE | UART_INT_BIT_BE |
                                            UART_INT_BIT_OE;
  static constexpr std::uint32_t kCtlReset = UART_CTL_TXE | UART_CTL_RXE;
  static constexpr std::uint32_t kIflsReset = kIflsTx.put(2) | kIflsRx.put(2);  // 1/2 each way

  Uart(std::string name, Scheduler& scheduler, const ClockTree& clocks, IrqLine irq);
  Uart(const Uart&) = delete;
  Uart& operator=(const Uart&) = delete;

  std::string_view name() const override { return name_; }
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value) override;
  // DR without taking a byte from the receive FIFO.
  std::uint32_t peek(std::uint32_t offset) override;
  bool implements(std::uint32_t offset) const override;

  void setTxSink(TxSink sink) { txSink_ = std::move(sink); }

  // The transmit output (UnTx before any pin): idles high, and carries each
  // frame as LCRH sets it: start bit, WLEN + 5 data bits LSB first, the
  // parity bit if PEN, one or (STP2) two stop bits.
  Signal& txLine() { return txLine_; }
  // The receive input (UnRx after its pin), idle high: the receiver samples
  // it in the middle of each bit at its own rate and format, from the
  // falling edge of a start bit; a low stop bit is a framing error, a wrong
  // parity bit a parity error, and an all-low frame a break.
  Signal& rxInput() { return rxInput_; }
  // Samples `rxLine` instead of its own input from now on.
  void listenTo(Signal& rxLine);
  // A far end has just begun a frame on the receive line (now), and drives
  // the line's edges up to its end only at now + k × `lineBit` (k = 1..10).
  // Where none of those times is one of the receiver's samples, the frame
  // is sampled at the line's edges instead of at every bit: each sample
  // takes the level the line held at its time, as the edges that follow it
  // and the sample before the last show; the core sees the same.
  void farEndFrame(SimTime lineBit);

  // "TX" (txLine) and "RX" (rxInput).
  Signal* signal(std::string_view name) override;

  // A whole, good frame carrying `byte` has just arrived on the receive line.
  void receive(std::uint8_t byte);

  // The chip's reset: every register to its reset value, both FIFOs empty,
  // the line idle; whatever was on the line is cut off.
  void reset() override;
  // Registers, FIFOs, the frames on both lines with their events, the
  // lines' levels and the overrun count.
  void state(StateIo& io) override;

  // One bit on the line with the latched divisor and the current UART clock;
  // 0 while the divisor is 0.
  SimTime bitTime() const;
  // Bits in a frame with the current LCRH: 10 for 8N1.
  unsigned frameBits() const;
  bool enabled() const { return (ctl_ & UART_CTL_UARTEN) != 0; }
  // While a received frame is being sampled, the time of its last sample.
  std::optional<SimTime> receivingUntil() const { return rxDone_.when(); }
  // Frames that arrived at a full receive FIFO and were lost.
  std::uint64_t overrunBytes() const { return overrunBytes_; }

 private:
  std::uint8_t dataMask() const;  // the WLEN data bits of a frame
  unsigned dataBits() const;
  bool parityBit(std::uint32_t data) const;  // with PEN, EPS and SPS
  std::size_t depth() const;
  std::size_t txTrigger() const;  // TX is raised on falling to this level
  std::size_t rxTrigger() const;  // RX is raised at this level or above
  std::uint32_t uartClockHz() const;
  std::uint32_t flags() const;

  void writeData(std::uint32_t value);
  std::uint32_t readData();
  void writeLcrh(std::uint32_t value);
  void startFrameIfReady();
  void frameDone();
  void driveTxEdge(SimTime start, SimTime bitTime, unsigned from, std::uint32_t bits, unsigned count);
  void rxEdge(bool level);
  void sampleRx(unsigned index);
  // Sample `index` (before the last) of the frame being received, at
  // `level`; false if it ended the frame (no start bit after all).
  bool takeSample(unsigned index, bool level);
  // A frame sampled at the line's edges: its samples before `t` (and at
  // `t` if `atT`), all at `level` (the line's level since the edge before).
  void catchUpSamples(SimTime t, bool level, bool atT = false);
  // The same up to the sample before the last, which it takes at its time.
  void lastLineSample();
  SimTime sampleTime(unsigned index) const { return rxFrame_->start + rxFrame_->bit / 2 + index * rxFrame_->bit; }
  void store(std::uint16_t entry);
  void restartTimeout();
  void timedOut();
  void armTxEdge();
  void updateIrq();

  std::string name_;
  Scheduler& scheduler_;
  const ClockTree& clocks_;
  IrqLine irq_;
  TxSink txSink_;

  std::uint64_t overrunBytes_ = 0;
  std::uint32_t ibrd_ = 0;  // as written
  std::uint32_t fbrd_ = 0;
  std::uint32_t latchedIbrd_ = 0;  // in use since the last LCRH write
  std::uint32_t latchedFbrd_ = 0;
  std::uint32_t lcrh_ = 0;
  std::uint32_t ctl_ = kCtlReset;
  std::uint32_t ifls_ = kIflsReset;
  std::uint32_t im_ = 0;
  std::uint32_t ris_ = 0;
  std::uint32_t rsr_ = 0;
  std::uint32_t cc_ = 0;

  std::deque<std::uint8_t> txFifo_;
  std::deque<std::uint16_t> rxFifo_;            // data and DR error bits
  ScheduledEvent frameEnd_;  // pending while a frame is on the line
  ScheduledEvent timeout_;
  bool irqLevel_ = false;

  Signal txLine_;
  ScheduledEvent txBit_;  // the next edge of the frame on txLine_
  struct TxEdge {
    SimTime start = 0;
    SimTime bitTime = 0;
    std::uint32_t index = 0;  // the bit that begins at the edge
    std::uint32_t bits = 0;
    std::uint32_t count = 0;
  } txEdge_;  // what txBit_ drives
  void txEdgeDue(const TxEdge& e);
  Signal rxInput_;
  Signal* rxLine_ = nullptr;
  Signal::ListenerId rxListener_ = 0;
  struct RxFrame {
    SimTime start;
    SimTime bit;
    unsigned lcrh;          // the format the frame is sampled with
    std::uint32_t bits = 0; // sampled bits after the start bit, LSB first
    bool atEdges = false;   // sampled at the line's edges (farEndFrame)
  };
  std::optional<RxFrame> rxFrame_;
  ScheduledEvent rxSample_;          // quiet: every sample but the last (at edges: the one before it)
  ScheduledEvent rxDone_;            // the last sample, where the frame is done
  std::uint32_t rxSampleIndex_ = 0;  // the bit rxSample_ samples
  // farEndFrame's last answer, for a far end's bit time, a bit time and a
  // last sample (not state: worked out again when asked).
  struct AtEdgesFor {
    SimTime lineBit = 0, bit = 0;
    unsigned last = 0;
    bool apart = false;
  } atEdgesFor_;
  // The index of the frame's last sample (the first stop bit) in format `lcrh`.
  static unsigned lastSample(std::uint32_t lcrh);
};

}  // namespace vandrel::sim
