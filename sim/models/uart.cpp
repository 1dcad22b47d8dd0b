#include "sim/models/uart.h"

#include <algorithm>
#include <array>
#include <bit>

namespace vandrel::sim {

namespace {

// FIFO trigger levels in entries of a 16-entry FIFO, by IFLS field value;
// the reserved values 5..7 act as 7/8.
constexpr std::array<std::size_t, 5> kTriggerEntries{2, 4, 8, 12, 14};
static_assert(kTriggerEntries.back() == UART_FIFO_DEPTH * 7 / 8);

std::size_t triggerEntries(std::uint32_t select) {
  return kTriggerEntries[std::min<std::size_t>(select, kTriggerEntries.size() - 1)];
}

}  // namespace

Uart::Uart(std::string name, Scheduler& scheduler, const ClockTree& clocks, IrqLine irq)
    : name_(std::move(name)),
      scheduler_(scheduler),
      clocks_(clocks),
      irq_(std::move(irq)),
      frameEnd_(scheduler),
      timeout_(scheduler),
      txLine_(name_ + ".tx", true),
      txBit_(scheduler),
      rxInput_(name_ + ".rx", true),
      rxSample_(scheduler),
      rxDone_(scheduler) {
  listenTo(rxInput_);
}

Signal* Uart::signal(std::string_view name) {
  if (name == "TX") return &txLine_;
  if (name == "RX") return &rxInput_;
  return nullptr;
}

void Uart::reset() {
  for (auto* e : {&frameEnd_, &txBit_, &rxSample_, &rxDone_, &timeout_}) e->cancel();
  ibrd_ = fbrd_ = latchedIbrd_ = latchedFbrd_ = 0;
  lcrh_ = 0;
  ctl_ = kCtlReset;
  ifls_ = kIflsReset;
  im_ = ris_ = rsr_ = cc_ = 0;
  txFifo_.clear();
  rxFifo_.clear();
  rxFrame_.reset();
  txLine_.set(scheduler_.now(), true);
  updateIrq();
}

std::uint32_t Uart::uartClockHz() const {
  return kCcCs.get(cc_) == UART_CC_CS_PIOSC ? clocks_.pioscHz() : clocks_.systemClockHz();
}

SimTime Uart::bitTime() const {
  // 16 × (IBRD + FBRD/64) / f = (64 IBRD + FBRD) / (4 f); 8 × ... with HSE.
  const std::uint64_t sixtyFourths = (std::uint64_t{latchedIbrd_} << UART_FBRD_BITS) + latchedFbrd_;
  const std::uint64_t hz = uartClockHz();
  if (sixtyFourths == 0 || hz == 0) return 0;
  const std::uint64_t oversample = (ctl_ & UART_CTL_HSE) ? UART_OVERSAMPLE_HSE : UART_OVERSAMPLE;
  const std::uint64_t per = (1u << UART_FBRD_BITS) / oversample;
  return sixtyFourths * kSecond / (per * hz);  // < 2^22 × 10^12: no overflow
}

unsigned Uart::dataBits() const { return UART_WLEN_MIN_BITS + kLcrhWlen.get(lcrh_); }

unsigned Uart::frameBits() const {
  const unsigned parity = (lcrh_ & UART_LCRH_PEN) ? 1 : 0;
  const unsigned stop = (lcrh_ & UART_LCRH_STP2) ? 2 : 1;
  return 1 + dataBits() + parity + stop;
}

bool Uart::parityBit(std::uint32_t data) const {
  const bool even = (lcrh_ & UART_LCRH_EPS) != 0;
  // Stick parity: the bit is the inverse of EPS, whatever the data.
  if (lcrh_ & UART_LCRH_SPS) return !even;
  const bool odd = (std::popcount(data & dataMask()) & 1) != 0;
  return even ? odd : !odd;  // the bit makes the count of ones even (or odd)
}

std::uint8_t Uart::dataMask() const { return static_cast<std::uint8_t>((1u << dataBits()) - 1); }

std::size_t Uart::depth() const { return (lcrh_ & UART_LCRH_FEN) ? UART_FIFO_DEPTH : 1; }

std::size_t Uart::txTrigger() const { return (lcrh_ & UART_LCRH_FEN) ? triggerEntries(kIflsTx.get(ifls_)) : 0; }

std::size_t Uart::rxTrigger() const { return (lcrh_ & UART_LCRH_FEN) ? triggerEntries(kIflsRx.get(ifls_)) : 1; }

std::uint32_t Uart::flags() const {
  std::uint32_t fr = 0;
  if (frameEnd_.pending() || !txFifo_.empty()) fr |= UART_FR_BUSY;
  if (rxFifo_.empty()) fr |= UART_FR_RXFE;
  if (txFifo_.size() >= depth()) fr |= UART_FR_TXFF;
  if (rxFifo_.size() >= depth()) fr |= UART_FR_RXFF;
  if (txFifo_.empty()) fr |= UART_FR_TXFE;
  return fr;
}

bool Uart::implements(std::uint32_t offset) const {
  switch (offset) {
    case UART_O_DR: case UART_O_ECR: case UART_O_FR: case UART_O_IBRD: case UART_O_FBRD: case UART_O_LCRH:
    case UART_O_CTL: case UART_O_IFLS: case UART_O_IM: case UART_O_RIS: case UART_O_MIS: case UART_O_ICR:
    case UART_O_CC:
      return true;
    default: return false;
  }
}

std::uint32_t Uart::read(std::uint32_t offset) {
  switch (offset) {
    case UART_O_DR: return readData();
    case UART_O_ECR: return rsr_;
    case UART_O_FR: return flags();
    case UART_O_IBRD: return ibrd_;
    case UART_O_FBRD: return fbrd_;
    case UART_O_LCRH: return lcrh_;
    case UART_O_CTL: return ctl_;
    case UART_O_IFLS: return ifls_;
    case UART_O_IM: return im_;
    case UART_O_RIS: return ris_;
    case UART_O_MIS: return ris_ & im_;
    case UART_O_CC: return cc_;
    default: return 0;
  }
}

void Uart::write(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case UART_O_DR: writeData(value); break;
    case UART_O_ECR:
      rsr_ = 0;  // any write clears the error status
      break;
    case UART_O_IBRD: ibrd_ = value & kIbrdDivInt.mask(); break;
    case UART_O_FBRD: fbrd_ = value & kFbrdDivFrac.mask(); break;
    case UART_O_LCRH: writeLcrh(value); break;
    case UART_O_CTL:
      ctl_ = value & kCtlBits;
      startFrameIfReady();
      break;
    case UART_O_IFLS: ifls_ = value & (kIflsTx.mask() | kIflsRx.mask()); break;
    case UART_O_IM:
      im_ = value & kIntBits;  // an edge that has not happened stays unset
      updateIrq();
      break;
    case UART_O_ICR:
      ris_ &= ~(value & kIntBits);
      updateIrq();
      break;
    case UART_O_CC: cc_ = value & kCcCs.mask(); break;
    default: break;
  }
}

void Uart::writeData(std::uint32_t value) {
  if (txFifo_.size() >= depth()) return;  // full: the byte is lost
  txFifo_.push_back(static_cast<std::uint8_t>(value));
  // Filling above the trigger ends the TX condition; in EOT mode, so does
  // any new data, since the transmitter is no longer done.
  if ((ctl_ & UART_CTL_EOT) || txFifo_.size() > txTrigger()) ris_ &= ~UART_INT_BIT_TX;
  startFrameIfReady();
  updateIrq();
}

std::uint32_t Uart::peek(std::uint32_t offset) {
  // DR shows the oldest received entry (as a debugger reads it) and leaves it there.
  if (offset == UART_O_DR) return rxFifo_.empty() ? 0 : rxFifo_.front();
  return read(offset);
}

std::uint32_t Uart::readData() {
  if (rxFifo_.empty()) return 0;
  const std::uint32_t entry = rxFifo_.front();
  rxFifo_.pop_front();
  if (rxFifo_.size() < rxTrigger()) ris_ &= ~UART_INT_BIT_RX;
  if (rxFifo_.empty()) {
    ris_ &= ~UART_INT_BIT_RT;
    timeout_.cancel();
  }
  updateIrq();
  return entry;
}

void Uart::writeLcrh(std::uint32_t value) {
  const bool fifosOff = (lcrh_ & UART_LCRH_FEN) && !(value & UART_LCRH_FEN);
  lcrh_ = value & kLcrhBits;
  // The divisor takes effect with an LCRH write.
  latchedIbrd_ = ibrd_;
  latchedFbrd_ = fbrd_;
  if (fifosOff) {
    txFifo_.clear();
    rxFifo_.clear();
    ris_ &= ~(UART_INT_BIT_RX | UART_INT_BIT_RT);
    timeout_.cancel();
  }
  startFrameIfReady();
  updateIrq();
}

void Uart::startFrameIfReady() {
  if (frameEnd_.pending() || txFifo_.empty()) return;
  if (!(ctl_ & UART_CTL_UARTEN) || !(ctl_ & UART_CTL_TXE)) return;
  const SimTime bit = bitTime();
  if (bit == 0) return;

  const std::size_t before = txFifo_.size();
  const std::uint8_t byte = txFifo_.front() & dataMask();
  txFifo_.pop_front();
  // The TX edge: the level falls from above the trigger to at or below it.
  if (!(ctl_ & UART_CTL_EOT) && before > txTrigger() && txFifo_.size() <= txTrigger()) ris_ |= UART_INT_BIT_TX;

  // The frame's bits after the start bit, LSB first: data, parity, stop.
  unsigned count = dataBits();
  std::uint32_t bits = byte;
  if (lcrh_ & UART_LCRH_PEN) bits |= std::uint32_t{parityBit(byte)} << count++;
  const unsigned stop = (lcrh_ & UART_LCRH_STP2) ? 2 : 1;
  bits |= ((1u << stop) - 1) << count;
  count += stop;

  const SimTime start = scheduler_.now();
  frameEnd_.at(start + frameBits() * bit, [this] { frameDone(); });
  txLine_.set(start, false);  // the start bit
  driveTxEdge(start, bit, 0, bits, count);
  if (txSink_) txSink_(start, byte, bit);
  updateIrq();
}

void Uart::driveTxEdge(SimTime start, SimTime bitTime, unsigned from, std::uint32_t bits, unsigned count) {
  // The next bit after `from` whose level differs from the line's; bit i
  // begins (i + 1) bit times after the frame's start. The stop bits are
  // high, so the last edge leaves the line idle.
  const bool level = txLine_.level();
  unsigned i = from;
  while (i < count && (((bits >> i) & 1u) != 0) == level) ++i;
  if (i == count) return;
  txEdge_ = {start, bitTime, i, bits, count};
  armTxEdge();
}

void Uart::armTxEdge() {
  const TxEdge e = txEdge_;
  // The line's edges change only the line: quiet unless something acts on them.
  txBit_.at(e.start + (e.index + 1) * e.bitTime, !txLine_.acted() || scheduler_.runningQuietly(),
            [this, e] { txEdgeDue(e); });
}

void Uart::txEdgeDue(const TxEdge& e) {
  txLine_.set(scheduler_.now(), ((e.bits >> e.index) & 1u) != 0);
  driveTxEdge(e.start, e.bitTime, e.index + 1, e.bits, e.count);
}

void Uart::frameDone() {
  startFrameIfReady();
  // EOT: the last bit has left and nothing follows it.
  if ((ctl_ & UART_CTL_EOT) && !frameEnd_.pending() && txFifo_.empty()) ris_ |= UART_INT_BIT_TX;
  updateIrq();
}

void Uart::listenTo(Signal& rxLine) {
  if (rxLine_ != nullptr) {
    // The old line's level held up to now.
    if (rxFrame_ && rxFrame_->atEdges) catchUpSamples(scheduler_.now(), rxLine_->level(), !scheduler_.runningEvent());
    rxLine_->unsubscribe(rxListener_);
  }
  rxLine_ = &rxLine;
  // The receiver only starts its sampling at an edge: the sampling, quiet
  // up to the frame's last sample, is what the core sees.
  rxListener_ = rxLine.record([this](SimTime, bool level) { rxEdge(level); });
}

void Uart::rxEdge(bool level) {
  // The samples before this edge saw the level it ends. One at the edge's
  // time comes after an event's edge (a far end's, armed before it), before
  // an access's (the events due then run first).
  if (rxFrame_ && rxFrame_->atEdges) catchUpSamples(scheduler_.now(), !level, !scheduler_.runningEvent());
  if (level || rxFrame_) return;  // only a falling edge on an idle receiver starts a frame
  if (!(ctl_ & UART_CTL_UARTEN) || !(ctl_ & UART_CTL_RXE)) return;
  const SimTime bit = bitTime();
  if (bit == 0) return;
  rxFrame_ = RxFrame{scheduler_.now(), bit, lcrh_};
  // The start bit is checked in its middle: a shorter low pulse is a glitch.
  // Every sample but the last changes nothing the core can see, and the core
  // does not stop for it; the last fills the FIFO and raises interrupts, and
  // is armed now (a quiet sample may not arm it) and settled in its turn.
  rxSampleIndex_ = 0;
  const unsigned last = lastSample(lcrh_);
  const SimTime done = rxFrame_->start + bit / 2 + last * bit;
  if (scheduler_.runningQuietly()) {
    // A line's quiet edge is taken for a start bit only when the receiver
    // came on (a reset, an enable) in the middle of the line's frame: its
    // end can then come no earlier than the core next stops.
    rxDone_.quietlyAt(done, [this, last] { sampleRx(last); });
  } else {
    rxDone_.atUnsettled(done, [this, last] { sampleRx(last); });
  }
  rxSample_.quietlyAt(rxFrame_->start + bit / 2, [this] { sampleRx(0); });
}

unsigned Uart::lastSample(std::uint32_t lcrh) {
  // Start bit, data, parity, then the first stop bit, where the frame is done.
  return UART_WLEN_MIN_BITS + kLcrhWlen.get(lcrh) + ((lcrh & UART_LCRH_PEN) ? 1 : 0) + 1;
}

void Uart::farEndFrame(SimTime lineBit) {
  // Only a frame begun at this edge and not sampled yet.
  if (!rxFrame_ || rxFrame_->start != scheduler_.now() || rxFrame_->atEdges || rxSampleIndex_ != 0 ||
      !rxSample_.pending())
    return;
  const RxFrame& f = *rxFrame_;
  const unsigned last = lastSample(f.lcrh);
  // Its samples before the last within the far end's frame (10 bits), none
  // at the time of an edge of it: where a sample and an edge fall at the
  // same time, which one comes first depends on when each was armed. The
  // answer holds while the rates and the format do.
  if (atEdgesFor_.lineBit != lineBit || atEdgesFor_.bit != f.bit || atEdgesFor_.last != last) {
    bool apart = f.bit / 2 + (last - 1) * f.bit < 10 * lineBit;
    for (SimTime k = 1; apart && k <= 10; ++k) {
      const SimTime edge = k * lineBit;
      apart = edge < f.bit / 2 || (edge - f.bit / 2) % f.bit != 0 || (edge - f.bit / 2) / f.bit >= last;
    }
    atEdgesFor_ = {lineBit, f.bit, last, apart};
  }
  if (!atEdgesFor_.apart) return;
  rxFrame_->atEdges = true;
  rxSample_.quietlyAt(sampleTime(last - 1), [this] { lastLineSample(); });
}

bool Uart::takeSample(unsigned index, bool level) {
  if (index == 0 && level) {
    rxFrame_.reset();  // not a start bit after all
    rxDone_.cancel();
    rxSample_.cancel();
    return false;
  }
  if (index > 0) rxFrame_->bits |= std::uint32_t{level} << (index - 1);
  rxSampleIndex_ = index + 1;
  return true;
}

void Uart::catchUpSamples(SimTime t, bool level, bool atT) {
  const unsigned last = lastSample(rxFrame_->lcrh);
  while (rxSampleIndex_ + 1 < last && (sampleTime(rxSampleIndex_) < t || (atT && sampleTime(rxSampleIndex_) == t)))
    if (!takeSample(rxSampleIndex_, level)) return;
}

void Uart::lastLineSample() {
  const bool level = rxLine_->level();
  catchUpSamples(scheduler_.now(), level);
  if (rxFrame_) sampleRx(rxSampleIndex_);
}

void Uart::sampleRx(unsigned index) {
  RxFrame& f = *rxFrame_;
  const unsigned data = UART_WLEN_MIN_BITS + kLcrhWlen.get(f.lcrh);
  const unsigned parity = (f.lcrh & UART_LCRH_PEN) ? 1 : 0;
  const bool level = rxLine_->level();
  // The receiver checks the first stop bit only; the frame is done there.
  if (index < data + parity + 1) {
    if (!takeSample(index, level)) return;
    if (index + 1 == lastSample(f.lcrh)) {
      rxDone_.settle();  // where the next sample's event would be armed
    } else {
      rxSample_.quietlyAt(f.start + f.bit / 2 + (index + 1) * f.bit, [this, index] { sampleRx(index + 1); });
    }
    return;
  }
  f.bits |= std::uint32_t{level} << (index - 1);
  const std::uint32_t byte = f.bits & ((1u << data) - 1);
  const bool stopBit = ((f.bits >> (data + parity)) & 1u) != 0;
  std::uint16_t entry = static_cast<std::uint16_t>(byte);
  if (!stopBit) entry |= UART_DR_FE;
  if (parity && (((f.bits >> data) & 1u) != 0) != parityBit(byte)) entry |= UART_DR_PE;
  // A break: the line held low for the whole frame.
  if ((f.bits & ((1u << (data + parity + 1)) - 1)) == 0) entry = UART_DR_BE | UART_DR_FE;
  rxFrame_.reset();
  if (!(ctl_ & UART_CTL_UARTEN) || !(ctl_ & UART_CTL_RXE)) return;
  store(entry);
  // A line still low after the frame starts the next one at its next fall.
}

void Uart::receive(std::uint8_t byte) {
  if (!(ctl_ & UART_CTL_UARTEN) || !(ctl_ & UART_CTL_RXE)) return;
  store(byte & dataMask());
}

void Uart::store(std::uint16_t entry) {
  restartTimeout();
  if (rxFifo_.size() >= depth()) {
    rxFifo_.back() |= UART_DR_OE;  // the frames after this entry were lost
    ++overrunBytes_;
    rsr_ |= UART_RSR_OE;
    ris_ |= UART_INT_BIT_OE;
  } else {
    rxFifo_.push_back(entry);
    if (rxFifo_.size() >= rxTrigger()) ris_ |= UART_INT_BIT_RX;
  }
  // RSR reports the errors of the character received; each error raises its
  // interrupt.
  if (entry & UART_DR_FE) {
    rsr_ |= UART_RSR_FE;
    ris_ |= UART_INT_BIT_FE;
  }
  if (entry & UART_DR_PE) {
    rsr_ |= UART_RSR_PE;
    ris_ |= UART_INT_BIT_PE;
  }
  if (entry & UART_DR_BE) {
    rsr_ |= UART_RSR_BE;
    ris_ |= UART_INT_BIT_BE;
  }
  updateIrq();
}

void Uart::restartTimeout() {
  timeout_.cancel();
  const SimTime bit = bitTime();
  if (bit == 0) return;
  timeout_.after(UART_RX_TIMEOUT_BITS * bit, [this] { timedOut(); });
}

void Uart::timedOut() {
  if (!rxFifo_.empty()) ris_ |= UART_INT_BIT_RT;
  updateIrq();
}

void Uart::updateIrq() {
  const bool level = (ris_ & im_) != 0;
  if (level == irqLevel_) return;
  irqLevel_ = level;
  if (irq_) irq_(level);
}

void Uart::state(StateIo& io) {
  StateIo::Group g(io, name_);
  io.field("overrunBytes", overrunBytes_);
  io.field("ibrd", ibrd_);
  io.field("fbrd", fbrd_);
  io.field("latchedIbrd", latchedIbrd_);
  io.field("latchedFbrd", latchedFbrd_);
  io.field("lcrh", lcrh_);
  io.field("ctl", ctl_);
  io.field("ifls", ifls_);
  io.field("im", im_);
  io.field("ris", ris_);
  io.field("rsr", rsr_);
  io.field("cc", cc_);
  io.field("txFifo", txFifo_);
  io.field("rxFifo", rxFifo_);
  io.event("frameEnd", frameEnd_, [this] { frameDone(); });
  io.event("timeout", timeout_, [this] { timedOut(); });
  // The interrupt line's level as the NVIC last heard it (the NVIC keeps its own).
  io.field("irqLevel", irqLevel_);

  bool tx = txLine_.savedLevel();
  io.field("txLine", tx);
  io.field("txEdge.start", txEdge_.start);
  io.field("txEdge.bitTime", txEdge_.bitTime);
  io.field("txEdge.index", txEdge_.index);
  io.field("txEdge.bits", txEdge_.bits);
  io.field("txEdge.count", txEdge_.count);
  const auto txBit = io.event("txBit", txBit_);
  bool rx = rxInput_.savedLevel();
  io.field("rxInput", rx);

  bool receiving = rxFrame_.has_value();
  RxFrame f = rxFrame_.value_or(RxFrame{});
  io.field("rxFrame", receiving);
  io.field("rxFrame.start", f.start);
  io.field("rxFrame.bit", f.bit);
  io.field("rxFrame.lcrh", f.lcrh);
  io.field("rxFrame.bits", f.bits);
  io.field("rxFrame.atEdges", f.atEdges);
  io.field("rxSampleIndex", rxSampleIndex_);
  const auto sample = io.event("rxSample", rxSample_);
  const auto done = io.event("rxDone", rxDone_);
  if (io.saving()) return;

  txLine_.restoreLevel(tx);
  rxInput_.restoreLevel(rx);
  if (receiving) rxFrame_ = f;
  else rxFrame_.reset();
  const TxEdge e = txEdge_;
  txBit_.restore(txBit, [this, e] { txEdgeDue(e); });
  if (receiving && f.atEdges) {
    rxSample_.restore(sample, [this] { lastLineSample(); });
  } else {
    rxSample_.restore(sample, [this, index = rxSampleIndex_] { sampleRx(index); });
  }
  rxDone_.restore(done, [this, last = lastSample(f.lcrh)] { sampleRx(last); });
}

}  // namespace vandrel::sim
