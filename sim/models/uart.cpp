#include "sim/models/uart.h"

#include <algorithm>
#include <array>

namespace vandrel::sim {

namespace {

constexpr std::uint32_t kIntBits = Uart::kIntRx | Uart::kIntTx | Uart::kIntRt | Uart::kIntFe |
                                   Uart::kIntPe | Uart::kIntBe | Uart::kIntOe;

// FIFO trigger levels in entries of a 16-entry FIFO, by IFLS field value;
// the reserved values 5..7 act as 7/8.
constexpr std::array<std::size_t, 5> kTriggerEntries{2, 4, 8, 12, 14};

std::size_t triggerEntries(std::uint32_t select) {
  return kTriggerEntries[std::min<std::size_t>(select, kTriggerEntries.size() - 1)];
}

}  // namespace

Uart::Uart(std::string name, Scheduler& scheduler, const ClockTree& clocks, IrqLine irq)
    : name_(std::move(name)), scheduler_(scheduler), clocks_(clocks), irq_(std::move(irq)) {}

Uart::~Uart() {
  if (frameEnd_) scheduler_.cancel(*frameEnd_);
  cancelTimeout();
}

std::uint32_t Uart::uartClockHz() const {
  return kCcCs.get(cc_) == kCcPiosc ? clocks_.pioscHz() : clocks_.systemClockHz();
}

SimTime Uart::bitTime() const {
  // 16 × (IBRD + FBRD/64) / f = (64 IBRD + FBRD) / (4 f); 8 × ... with HSE.
  const std::uint64_t sixtyFourths = 64ull * latchedIbrd_ + latchedFbrd_;
  const std::uint64_t hz = uartClockHz();
  if (sixtyFourths == 0 || hz == 0) return 0;
  const std::uint64_t per = (ctl_ & kCtlHse) ? 8 : 4;
  return sixtyFourths * kSecond / (per * hz);  // < 2^22 × 10^12: no overflow
}

unsigned Uart::frameBits() const {
  const unsigned data = 5 + kLcrhWlen.get(lcrh_);
  const unsigned parity = (lcrh_ & kLcrhPen) ? 1 : 0;
  const unsigned stop = (lcrh_ & kLcrhStp2) ? 2 : 1;
  return 1 + data + parity + stop;
}

std::uint8_t Uart::dataMask() const {
  return static_cast<std::uint8_t>(0xFF >> (3 - kLcrhWlen.get(lcrh_)));  // WLEN 3: 8 bits
}

std::size_t Uart::depth() const { return (lcrh_ & kLcrhFen) ? kFifoDepth : 1; }

std::size_t Uart::txTrigger() const {
  return (lcrh_ & kLcrhFen) ? triggerEntries(kIflsTx.get(ifls_)) : 0;
}

std::size_t Uart::rxTrigger() const {
  return (lcrh_ & kLcrhFen) ? triggerEntries(kIflsRx.get(ifls_)) : 1;
}

std::uint32_t Uart::flags() const {
  std::uint32_t fr = 0;
  if (frameEnd_ || !txFifo_.empty()) fr |= kFrBusy;
  if (rxFifo_.empty()) fr |= kFrRxfe;
  if (txFifo_.size() >= depth()) fr |= kFrTxff;
  if (rxFifo_.size() >= depth()) fr |= kFrRxff;
  if (txFifo_.empty()) fr |= kFrTxfe;
  return fr;
}

std::uint32_t Uart::read(std::uint32_t offset) {
  switch (static_cast<Reg>(offset)) {
    case Reg::Dr:
      return readData();
    case Reg::RsrEcr:
      return rsr_;
    case Reg::Fr:
      return flags();
    case Reg::Ibrd:
      return ibrd_;
    case Reg::Fbrd:
      return fbrd_;
    case Reg::Lcrh:
      return lcrh_;
    case Reg::Ctl:
      return ctl_;
    case Reg::Ifls:
      return ifls_;
    case Reg::Im:
      return im_;
    case Reg::Ris:
      return ris_;
    case Reg::Mis:
      return ris_ & im_;
    case Reg::Cc:
      return cc_;
    default:
      return 0;
  }
}

void Uart::write(std::uint32_t offset, std::uint32_t value) {
  switch (static_cast<Reg>(offset)) {
    case Reg::Dr:
      writeData(value);
      break;
    case Reg::RsrEcr:
      rsr_ = 0;  // any write clears the error status
      break;
    case Reg::Ibrd:
      ibrd_ = value & 0xFFFF;
      break;
    case Reg::Fbrd:
      fbrd_ = value & 0x3F;
      break;
    case Reg::Lcrh:
      writeLcrh(value);
      break;
    case Reg::Ctl:
      ctl_ = value & 0xFFFF;
      startFrameIfReady();
      break;
    case Reg::Ifls:
      ifls_ = value & (kIflsTx.mask() | kIflsRx.mask());
      break;
    case Reg::Im:
      im_ = value & kIntBits;  // an edge that has not happened stays unset
      updateIrq();
      break;
    case Reg::Icr:
      ris_ &= ~(value & kIntBits);
      updateIrq();
      break;
    case Reg::Cc:
      cc_ = value & kCcCs.mask();
      break;
    default:
      break;
  }
}

void Uart::writeData(std::uint32_t value) {
  if (txFifo_.size() >= depth()) return;  // full: the byte is lost
  txFifo_.push_back(static_cast<std::uint8_t>(value));
  // Filling above the trigger ends the TX condition; in EOT mode, so does
  // any new data, since the transmitter is no longer done.
  if ((ctl_ & kCtlEot) || txFifo_.size() > txTrigger()) ris_ &= ~kIntTx;
  startFrameIfReady();
  updateIrq();
}

std::uint32_t Uart::peek(std::uint32_t offset) {
  return static_cast<Reg>(offset) == Reg::Dr ? 0 : read(offset);
}

std::uint32_t Uart::readData() {
  if (rxFifo_.empty()) return 0;
  const std::uint32_t entry = rxFifo_.front();
  rxFifo_.pop_front();
  if (rxFifo_.size() < rxTrigger()) ris_ &= ~kIntRx;
  if (rxFifo_.empty()) {
    ris_ &= ~kIntRt;
    cancelTimeout();
  }
  updateIrq();
  return entry;
}

void Uart::writeLcrh(std::uint32_t value) {
  const bool fifosOff = (lcrh_ & kLcrhFen) && !(value & kLcrhFen);
  lcrh_ = value & 0xFF;
  // The divisor takes effect with an LCRH write.
  latchedIbrd_ = ibrd_;
  latchedFbrd_ = fbrd_;
  if (fifosOff) {
    txFifo_.clear();
    rxFifo_.clear();
    ris_ &= ~(kIntRx | kIntRt);
    cancelTimeout();
  }
  startFrameIfReady();
  updateIrq();
}

void Uart::startFrameIfReady() {
  if (frameEnd_ || txFifo_.empty()) return;
  if (!(ctl_ & kCtlUarten) || !(ctl_ & kCtlTxe)) return;
  const SimTime bit = bitTime();
  if (bit == 0) return;

  const std::size_t before = txFifo_.size();
  const std::uint8_t byte = txFifo_.front() & dataMask();
  txFifo_.pop_front();
  // The TX edge: the level falls from above the trigger to at or below it.
  if (!(ctl_ & kCtlEot) && before > txTrigger() && txFifo_.size() <= txTrigger()) ris_ |= kIntTx;

  const SimTime start = scheduler_.now();
  frameEnd_ = scheduler_.at(start + frameBits() * bit, [this] { frameDone(); });
  if (txSink_) txSink_(start, byte, bit);
  updateIrq();
}

void Uart::frameDone() {
  frameEnd_.reset();
  startFrameIfReady();
  // EOT: the last bit has left and nothing follows it.
  if ((ctl_ & kCtlEot) && !frameEnd_ && txFifo_.empty()) ris_ |= kIntTx;
  updateIrq();
}

void Uart::receive(std::uint8_t byte) {
  if (!(ctl_ & kCtlUarten) || !(ctl_ & kCtlRxe)) return;
  restartTimeout();
  if (rxFifo_.size() >= depth()) {
    rxFifo_.back() |= kDrOe;  // the frames after this entry were lost
    ++overrunBytes_;
    rsr_ |= kRsrOe;
    ris_ |= kIntOe;
  } else {
    rxFifo_.push_back(byte & dataMask());
    if (rxFifo_.size() >= rxTrigger()) ris_ |= kIntRx;
  }
  updateIrq();
}

void Uart::restartTimeout() {
  cancelTimeout();
  const SimTime bit = bitTime();
  if (bit == 0) return;
  timeout_ = scheduler_.after(kTimeoutBits * bit, [this] {
    timeout_.reset();
    if (!rxFifo_.empty()) ris_ |= kIntRt;
    updateIrq();
  });
}

void Uart::cancelTimeout() {
  if (!timeout_) return;
  scheduler_.cancel(*timeout_);
  timeout_.reset();
}

void Uart::updateIrq() {
  const bool level = (ris_ & im_) != 0;
  if (level == irqLevel_) return;
  irqLevel_ = level;
  if (irq_) irq_(level);
}

}  // namespace vandrel::sim
