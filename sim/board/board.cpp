#include "sim/board/board.h"

#include <fmt/format.h>

#include <stdexcept>

namespace vandrel::sim {

namespace {

// Where the chip's blocks sit (see the memory map of the part).
constexpr std::uint32_t kSysCtlBase = 0x400FE000;
constexpr std::uint32_t kGpioBase = 0x40058000;  // port A on the high-performance bus
constexpr std::uint32_t kGpioStride = 0x1000;
constexpr std::uint32_t kUartBase = 0x4000C000;
constexpr std::uint32_t kUartStride = 0x1000;
constexpr std::uint32_t kPwm0Base = 0x40028000;

constexpr std::array<unsigned, 3> kUartIrq{5, 6, 33};

// Pin functions (PCTL values) used on this board.
constexpr unsigned kFnUart = 1;  // PA0 = U0RX, PA1 = U0TX
constexpr unsigned kFnPwm = 6;   // PF2 = M0PWM2, PF3 = M0PWM3

}  // namespace

Board::Board(const ElfImage& image, const ElfImage& rom)
    : machine_(scheduler_), sysctl_(scheduler_), pwm_(scheduler_, sysctl_) {
  for (char letter : GpioPort::kLetters) gpio_.push_back(std::make_unique<GpioPort>(letter));
  for (unsigned n = 0; n < uarts_.size(); ++n)
    uarts_[n] = std::make_unique<Uart>(fmt::format("UART{}", n), scheduler_, sysctl_,
                                       machine_.irqLine(kUartIrq[n]));
  wire();
  machine_.loadImage(image);
  machine_.loadRom(rom);
  machine_.reset();
}

GpioPort& Board::gpio(char port) {
  const auto i = GpioPort::kLetters.find(port);
  if (i == std::string_view::npos) throw std::out_of_range(fmt::format("no GPIO port {}", port));
  return *gpio_[i];
}

Signal& Board::pin(std::string_view name) {
  if (name == "u0rx") return u0rx_;
  if (name == "u0tx") return u0tx_;
  if (name == "pf2") return pf2_;
  if (name == "pf3") return pf3_;
  throw std::out_of_range(fmt::format("no pin '{}' (pins: u0rx u0tx pf2 pf3)", name));
}

void Board::wire() {
  machine_.attach(kSysCtlBase, sysctl_);
  for (unsigned n = 0; n < gpio_.size(); ++n)
    machine_.attach(kGpioBase + n * kGpioStride, *gpio_[n],
                    [this, n] { return sysctl_.clocked(SystemControl::kGroupGpio, n); });
  for (unsigned n = 0; n < uarts_.size(); ++n)
    machine_.attach(kUartBase + n * kUartStride, *uarts_[n],
                    [this, n] { return sysctl_.clocked(SystemControl::kGroupUart, n); });
  machine_.attach(kPwm0Base, pwm_, [this] { return sysctl_.clocked(SystemControl::kGroupPwm, 0); });
  // The PWM counters run only while the module is clocked.
  pwm_.setClocked(sysctl_.clocked(SystemControl::kGroupPwm, 0));
  sysctl_.onClockGateChange([this](std::uint32_t group, unsigned bit, bool clocked) {
    if (group == SystemControl::kGroupPwm && bit == 0) pwm_.setClocked(clocked);
  });

  // The CPU runs from the system clock.
  machine_.setClockHz(sysctl_.systemClockHz());
  sysctl_.onSystemClockChange([this](std::uint32_t hz) { machine_.setClockHz(hz); });

  // PF2/PF3 carry the PWM outputs while routed; a PWM pin rests low.
  GpioPort& portF = gpio('F');
  routes_.push_back(
      std::make_unique<PinRoute>(scheduler_, portF, 2, kFnPwm, pwm_.output(2), pf2_, false));
  routes_.push_back(
      std::make_unique<PinRoute>(scheduler_, portF, 3, kFnPwm, pwm_.output(3), pf3_, false));
  portF.onRoutingChange([this] {
    for (auto& r : routes_) r->update();
  });

  // UART0's transmitter reaches the line only through PA1.
  uarts_[0]->setTxSink([this](SimTime start, std::uint8_t byte, SimTime bitTime) {
    if (gpio('A').routedFunction(1) != kFnUart) return;
    driveFrame(u0tx_, start, byte, bitTime);
    for (auto& o : txObservers_) o(start, byte);
  });
}

void Board::driveFrame(Signal& line, SimTime start, std::uint8_t byte, SimTime bitTime) {
  // Start bit, eight data bits LSB first, stop bit; the line idles high.
  bool level = false;
  line.set(start, level);
  for (unsigned bit = 0; bit <= 8; ++bit) {
    const bool next = bit < 8 ? ((byte >> bit) & 1) != 0 : true;
    if (next == level) continue;
    level = next;
    scheduler_.at(start + (bit + 1) * bitTime, [this, &line, next] {
      line.set(scheduler_.now(), next);
    });
  }
}

bool Board::receiverReady() {
  return uarts_[0]->enabled() && gpio('A').routedFunction(0) == kFnUart;
}

void Board::type(std::string_view bytes) {
  for (char c : bytes) rxQueue_.push_back(static_cast<std::uint8_t>(c));
  if (!rxBusy_) startNextRxFrame();
}

void Board::typeWhenReceiverReady(std::string bytes) {
  if (receiverReady()) {
    type(bytes);
    return;
  }
  waitingForReceiver_ += bytes.size();
  // Look again every millisecond of board time.
  scheduler_.after(kMillisecond, [this, b = std::move(bytes)]() mutable {
    waitingForReceiver_ -= b.size();
    typeWhenReceiverReady(std::move(b));
  });
}

void Board::startNextRxFrame() {
  if (rxQueue_.empty()) {
    rxBusy_ = false;
    return;
  }
  rxBusy_ = true;
  const std::uint8_t byte = rxQueue_.front();
  rxQueue_.pop_front();
  const SimTime bitTime = kSecond / kTerminalBaud;
  const SimTime start = scheduler_.now();
  driveFrame(u0rx_, start, byte, bitTime);
  for (auto& o : rxObservers_) o(start, byte);
  // The receiver has the byte once its stop bit is complete.
  scheduler_.at(start + 10 * bitTime, [this, byte] {
    if (receiverReady())
      uarts_[0]->receive(byte);
    else
      ++lostAtReceiver_;
    startNextRxFrame();
  });
}

}  // namespace vandrel::sim
