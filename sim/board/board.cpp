#include "sim/board/board.h"

#include <stdexcept>

#include <fmt/format.h>

#include "driverlib/hw/hw_pwm.h"

namespace vandrel::sim {

namespace {

// The terminal's frames: start bit, eight data bits, one stop bit.
constexpr unsigned kTerminalFrameBits = 10;

// The core's clock out of reset is the system clock's: PIOSC.
static_assert(CycleClock::kResetHz == SYSCTL_PIOSC_FREQ);

}  // namespace

Board::Board(const ElfImage& image, const ElfImage& rom)
    : machine_(scheduler_), sysctl_(scheduler_, kCrystalHz), pwm_(scheduler_, sysctl_) {
  build();
  route();
  machine_.loadImage(image);
  machine_.loadRom(rom);
  machine_.reset();
}

void Board::build() {
  std::vector<UnmodelledBlock> unmodelled;
  for (const BlockRow& row : kBlocks) {
    Peripheral* model = nullptr;
    switch (row.model) {
      case BlockModel::SystemControl: model = &sysctl_; break;
      case BlockModel::GpioPort:
        gpio_.push_back(std::make_unique<GpioPort>(row.name.back()));
        model = gpio_.back().get();
        break;
      case BlockModel::Uart: {
        const IrqLine irq = row.exception ? machine_.irqLine(*row.exception - INT_FIRST_IRQ) : IrqLine{};
        uarts_.push_back(std::make_unique<Uart>(std::string(row.name), scheduler_, sysctl_, irq));
        uartRx_.push_back(std::make_unique<Signal>(fmt::format("U{}RX", uarts_.size() - 1), true));
        uarts_.back()->listenTo(*uartRx_.back());
        model = uarts_.back().get();
        break;
      }
      case BlockModel::Pwm: model = &pwm_; break;
      case BlockModel::None: unmodelled.push_back({row.name, row.base, row.size}); continue;
    }
    std::function<bool()> clocked;
    if (row.gate) clocked = [this, gate = *row.gate] { return sysctl_.clocked(gate.group, gate.bit); };
    machine_.attach(row.base, *model, std::move(clocked));
  }
  machine_.reportUnmodelled(std::move(unmodelled));

  // The CPU runs from the system clock.
  machine_.setClockHz(sysctl_.systemClockHz());
  sysctl_.onSystemClockChange([this](std::uint32_t hz) { machine_.setClockHz(hz); });
  // A GPIO port passes peripheral signals only while clocked; the PWM
  // counters run only while the module is.
  pwm_.setClocked(sysctl_.clocked(SYSCTL_PERIPH_R_PWM, 0));
  sysctl_.onClockGateChange([this](std::uint32_t group, unsigned bit, bool on) {
    if (group == SYSCTL_PERIPH_R_GPIO && bit < gpio_.size()) gpio_[bit]->setClocked(on);
    if (group == SYSCTL_PERIPH_R_PWM && bit == 0) pwm_.setClocked(on);
  });
}

Signal& Board::peripheralSignal(std::string_view name) {
  unsigned n = 0;
  if (name.size() == 4 && name[0] == 'U' && name.substr(2) == "TX" && (n = name[1] - '0') < uarts_.size())
    return uarts_[n]->txLine();
  if (name.size() == 4 && name[0] == 'U' && name.substr(2) == "RX" && (n = name[1] - '0') < uarts_.size())
    return *uartRx_[n];
  if (name.size() == 6 && name.substr(0, 5) == "M0PWM" && (n = name[5] - '0') < PwmModule::kOutputs)
    return pwm_.output(n);
  throw std::logic_error(fmt::format("the board has no peripheral signal {}", name));
}

void Board::route() {
  for (const PinRow& row : kPins) {
    auto pin = std::make_unique<Signal>(std::string(row.name), row.idle);
    Signal& peripheral = peripheralSignal(row.signal);
    // An output drives the pin from the peripheral; an input drives the
    // peripheral's input from the pin.
    Signal& from = row.direction == PinDirection::Out ? peripheral : *pin;
    Signal& to = row.direction == PinDirection::Out ? *pin : peripheral;
    routes_.emplace(row.name,
                    std::make_unique<PinRoute>(scheduler_, gpio(row.port), row.pin, row.function, from, to, row.idle));
    pins_.emplace(row.name, std::move(pin));
  }
  for (auto& port : gpio_)
    port->onRoutingChange([this, letter = port->letter()] {
      for (const PinRow& row : kPins)
        if (row.port == letter) routes_.find(row.name)->second->update();
    });

  // UART0's bytes reach the terminal only through PA1.
  uarts_[0]->setTxSink([this](SimTime start, std::uint8_t byte, SimTime) {
    if (!routeOf("u0tx").routed()) return;
    for (auto& o : txObservers_) o(start, byte);
  });
}

GpioPort& Board::gpio(char port) {
  const auto i = GpioPort::kLetters.find(port);
  if (i == std::string_view::npos || i >= gpio_.size()) throw std::out_of_range(fmt::format("no GPIO port {}", port));
  return *gpio_[i];
}

Signal& Board::pin(std::string_view name) {
  if (const auto p = pins_.find(name); p != pins_.end()) return *p->second;
  std::string names;
  for (const PinRow& row : kPins) names += fmt::format("{}{}", names.empty() ? "" : " ", row.name);
  throw std::out_of_range(fmt::format("no pin '{}' (pins: {})", name, names));
}

PinRoute& Board::routeOf(std::string_view pinName) { return *routes_.find(pinName)->second; }

RunResult Board::run(SimTime until) {
  for (;;) {
    RunResult r = machine_.run(until);
    if (r.reason != StopReason::Requested || !machine_.resetRequested()) return r;
    resetChip();
    if (now() >= until) return RunResult{StopReason::TimeLimit, {}, now(), std::nullopt};
  }
}

void Board::resetChip() {
  // Every model to its reset state; the clock gates close, so the ports let
  // their pins go and the lines idle.
  sysctl_.reset();
  for (auto& port : gpio_) port->reset();
  for (auto& uart : uarts_) uart->reset();
  // Every PWM register is 0 at reset: outputs off, generators stopped.
  pwm_.write(PWM_O_ENABLE, 0);
  for (std::uint32_t g = 0; g < PWM_NUM_GENS; ++g) {
    const std::uint32_t block = PWM_O_GEN_BLOCK0 + g * PWM_GEN_BLOCK_SIZE;
    for (const std::uint32_t r : {PWM_O_X_CTL, PWM_O_X_LOAD, PWM_O_X_CMPA, PWM_O_X_CMPB, PWM_O_X_GENA, PWM_O_X_GENB,
                                  PWM_O_X_DBCTL, PWM_O_X_DBRISE, PWM_O_X_DBFALL})
      pwm_.write(block + r, 0);
  }
  for (const std::uint32_t r : {PWM_O_CTL, PWM_O_INVERT, PWM_O_INTEN, PWM_O_CC}) pwm_.write(r, 0);
  for (auto& route : routes_) route.second->update();
  machine_.reset();
  ++resets_;
  for (auto& o : resetObservers_) o(now());
}

void Board::driveTerminalFrame(SimTime start, std::uint8_t byte, SimTime bitTime) {
  // Start bit, eight data bits LSB first, stop bit; the line idles high.
  Signal& line = pin("u0rx");
  bool level = false;
  line.set(start, level);
  for (unsigned bit = 0; bit + 1 < kTerminalFrameBits; ++bit) {
    const bool next = bit < 8 ? ((byte >> bit) & 1) != 0 : true;
    if (next == level) continue;
    level = next;
    scheduler_.at(start + (bit + 1) * bitTime, [this, &line, next] { line.set(scheduler_.now(), next); });
  }
}

bool Board::receiverReady() { return uarts_[0]->enabled() && routeOf("u0rx").routed(); }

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
  driveTerminalFrame(start, byte, bitTime);
  for (auto& o : rxObservers_) o(start, byte);
  // The UART samples the line itself; a frame that found no receiver is
  // counted once its stop bit is complete.
  scheduler_.at(start + kTerminalFrameBits * bitTime, [this] {
    if (!receiverReady()) ++lostAtReceiver_;
    startNextRxFrame();
  });
}

}  // namespace vandrel::sim
