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
// Receive: the board calls receive() at the end of each frame's stop bit.
//
// Overrun marks the newest entry in the receive FIFO with DR.OE (data was
// lost after it) and sets RSR.OE and RIS.OE. RSR's FE, PE and BE stay 0: the
// line delivers whole, good frames. Clearing LCRH.FEN empties both FIFOs
// (they shrink to one entry). LBE is kept without looping back.
//
// Reads of offsets that are not modelled give 0 and writes to them are
// ignored; FR, RIS and MIS are read-only.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "sim/core/clock_tree.h"
#include "sim/core/peripheral.h"
#include "sim/core/scheduler.h"
#include "sim/core/time.h"
#include "sim/models/field.h"

namespace vandrel::sim {

class Uart : public Peripheral {
 public:
  using TxSink = std::function<void(SimTime start, std::uint8_t byte, SimTime bitTime)>;

  enum class Reg : std::uint32_t {
    Dr = 0x000,
    RsrEcr = 0x004,
    Fr = 0x018,
    Ibrd = 0x024,
    Fbrd = 0x028,
    Lcrh = 0x02C,
    Ctl = 0x030,
    Ifls = 0x034,
    Im = 0x038,
    Ris = 0x03C,
    Mis = 0x040,
    Icr = 0x044,
    Cc = 0xFC8,
  };

  static constexpr std::size_t kFifoDepth = 16;  // with LCRH.FEN; 1 without
  static constexpr unsigned kTimeoutBits = 32;   // receive time-out, in bit times

  // DR (read) error bits above the data byte
  static constexpr std::uint32_t kDrFe = 1u << 8;
  static constexpr std::uint32_t kDrPe = 1u << 9;
  static constexpr std::uint32_t kDrBe = 1u << 10;
  static constexpr std::uint32_t kDrOe = 1u << 11;
  // RSR
  static constexpr std::uint32_t kRsrFe = 1u << 0;
  static constexpr std::uint32_t kRsrPe = 1u << 1;
  static constexpr std::uint32_t kRsrBe = 1u << 2;
  static constexpr std::uint32_t kRsrOe = 1u << 3;
  // FR
  static constexpr std::uint32_t kFrBusy = 1u << 3;
  static constexpr std::uint32_t kFrRxfe = 1u << 4;
  static constexpr std::uint32_t kFrTxff = 1u << 5;
  static constexpr std::uint32_t kFrRxff = 1u << 6;
  static constexpr std::uint32_t kFrTxfe = 1u << 7;
  // LCRH
  static constexpr std::uint32_t kLcrhBrk = 1u << 0;
  static constexpr std::uint32_t kLcrhPen = 1u << 1;
  static constexpr std::uint32_t kLcrhEps = 1u << 2;
  static constexpr std::uint32_t kLcrhStp2 = 1u << 3;
  static constexpr std::uint32_t kLcrhFen = 1u << 4;
  static constexpr Field kLcrhWlen{5, 2};  // data bits - 5
  static constexpr std::uint32_t kLcrhSps = 1u << 7;
  // CTL
  static constexpr std::uint32_t kCtlUarten = 1u << 0;
  static constexpr std::uint32_t kCtlEot = 1u << 4;
  static constexpr std::uint32_t kCtlHse = 1u << 5;
  static constexpr std::uint32_t kCtlLbe = 1u << 7;
  static constexpr std::uint32_t kCtlTxe = 1u << 8;
  static constexpr std::uint32_t kCtlRxe = 1u << 9;
  static constexpr std::uint32_t kCtlReset = kCtlTxe | kCtlRxe;
  // IFLS: 0 = 1/8, 1 = 1/4, 2 = 1/2, 3 = 3/4, 4 = 7/8 of the FIFO
  static constexpr Field kIflsTx{0, 3};
  static constexpr Field kIflsRx{3, 3};
  static constexpr std::uint32_t kIflsReset = 0x12;
  // IM, RIS, MIS, ICR
  static constexpr std::uint32_t kIntRx = 1u << 4;
  static constexpr std::uint32_t kIntTx = 1u << 5;
  static constexpr std::uint32_t kIntRt = 1u << 6;
  static constexpr std::uint32_t kIntFe = 1u << 7;
  static constexpr std::uint32_t kIntPe = 1u << 8;
  static constexpr std::uint32_t kIntBe = 1u << 9;
  static constexpr std::uint32_t kIntOe = 1u << 10;
  // CC
  static constexpr Field kCcCs{0, 4};
  static constexpr std::uint32_t kCcSystemClock = 0;
  static constexpr std::uint32_t kCcPiosc = 5;

  Uart(std::string name, Scheduler& scheduler, const ClockTree& clocks, IrqLine irq);
  ~Uart() override;
  Uart(const Uart&) = delete;
  Uart& operator=(const Uart&) = delete;

  std::string_view name() const override { return name_; }
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value) override;
  // DR without taking a byte from the receive FIFO.
  std::uint32_t peek(std::uint32_t offset) override;

  void setTxSink(TxSink sink) { txSink_ = std::move(sink); }

  // A whole frame carrying `byte` has just arrived on the receive line.
  void receive(std::uint8_t byte);

  // One bit on the line with the latched divisor and the current UART clock;
  // 0 while the divisor is 0.
  SimTime bitTime() const;
  // Bits in a frame with the current LCRH: 10 for 8N1.
  unsigned frameBits() const;
  bool enabled() const { return (ctl_ & kCtlUarten) != 0; }
  // Frames that arrived at a full receive FIFO and were lost.
  std::uint64_t overrunBytes() const { return overrunBytes_; }

 private:
  std::uint8_t dataMask() const;  // the WLEN data bits of a frame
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
  void restartTimeout();
  void cancelTimeout();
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
  std::optional<Scheduler::EventId> frameEnd_;  // set while a frame is on the line
  std::optional<Scheduler::EventId> timeout_;
  bool irqLevel_ = false;
};

}  // namespace vandrel::sim
