/*
 * Turns the block, pin, LED and button tables into a running chip. Construction makes and attaches
 * the peripheral models, connects their signals to the GPIO ports, then loads the firmware and the
 * ROM and resets the core. Pin names resolve through a shared lookup to a port and a number, and
 * outside levels and serial lines act on the port's pin. Running hands control to the machine
 * until it stops; when the stop carries a reset request, the models and the core are reset here
 * and the run goes on. A snapshot visits the scheduler, the core, the models and the serial lines
 * in one fixed order, for saving and loading alike.
 */
#include "sim/board/board.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "sim/models/gp_timer.h"


namespace vandrel::sim {

namespace {

// The core's clock out of reset is the system clock's: PIOSC.
static_assert(CycleClock::kResetHz == SYSCTL_PIOSC_FREQ);

}  // namespace

// The order matters: route() finds models by name, so build() must have filled blocks_ first, and
// the core is reset last, once both images are loaded. scheduler_ is declared before machine_ in
// the class, so it already exists when machine_ receives it.
Board::Board(const ElfImage& image, const ElfImage& rom) : machine_(scheduler_) {
  build();
  route();
  machine_.loadImage(image);
  machine_.loadRom(rom);
  machine_.reset();
}

std::vector<IrqLine> Board::irqLines(const BlockRow& row) {
  std::vector<IrqLine> lines;
  if (row.exception)
    for (unsigned n = 0; n < row.irqs; ++n) lines.push_back(machine_.irqLine(*row.exception + n - INT_FIRST_IRQ));
  return lines;
}

std::unique_ptr<Peripheral> Board::make(const BlockRow& row) {
  std::string name(row.name);
  auto irqs = irqLines(row);
  // Lets a UART row without an interrupt still build, with an empty line. The timer instead uses
  // at(), so a row with fewer than two interrupts throws.
  const auto firstIrq = [&irqs] { return irqs.empty() ? IrqLine{} : irqs.front(); };
  switch (row.model) {
    case BlockModel::SystemControl: {
      std::vector<SystemControl::GateGroup> groups;
      for (const GateGroup& g : kGateGroups) groups.push_back({g.offset, g.present});
      return std::make_unique<SystemControl>(scheduler_, kCrystalHz, std::move(groups));
    }
    case BlockModel::GpioPort: return std::make_unique<GpioPort>(std::move(name), scheduler_, std::move(irqs));
    case BlockModel::Uart: return std::make_unique<Uart>(std::move(name), scheduler_, *sysctl_, firstIrq());
    case BlockModel::Pwm: return std::make_unique<PwmModule>(std::move(name), scheduler_, *sysctl_);
    case BlockModel::Timer:
      // Timer A's interrupt and timer B's; a mode the model lacks ends the run.
      return std::make_unique<GpTimer>(std::move(name), scheduler_, *sysctl_, irqs.at(0), irqs.at(1),
                                       [this, &row](std::uint32_t offset, std::string what) {
                                         // The handler holds `row` by reference and runs long
                                         // after make() returns, so the row must be the table's
                                         // own element and not a temporary copy.
                                         machine_.stopUnsupported(std::string(row.name), row.base, row.base + offset,
                                                                  true, std::move(what));
                                       });
    case BlockModel::Watchdog: return makeWatchdog(row);
    case BlockModel::None: break;
  }
  // build() sets rows without a model aside before calling make(), so it can dereference the
  // result.
  return nullptr;
}

// Each call adds one source to the exception's shared line and returns that source's own input.
// With sources 0 and 1 both high, source 0 going low leaves {false, true}, so the line stays high
// until source 1 drops too.
IrqLine Board::sharedIrqLine(unsigned exception) {
  SharedIrq& shared = sharedIrqs_[exception];
  if (!shared.line) shared.line = machine_.irqLine(exception - INT_FIRST_IRQ);
  const std::size_t source = shared.levels.size();
  shared.levels.push_back(false);
  // Holding a reference is sound because std::map does not move its elements when others are
  // inserted. The source is kept as an index because `levels` may still grow.
  return [&shared, source](bool high) {
    shared.levels[source] = high;
    shared.line(std::find(shared.levels.begin(), shared.levels.end(), true) != shared.levels.end());
  };
}

std::unique_ptr<Peripheral> Board::makeWatchdog(const BlockRow& row) {
  // WDT0 counts the system clock and resets with cause WDT0; WDT1 counts
  // PIOSC and resets with cause WDT1.
  const bool first = row.base == WATCHDOG0_BASE;
  const std::uint32_t cause = first ? SYSCTL_RESC_WDT0 : SYSCTL_RESC_WDT1;
  return std::make_unique<Watchdog>(
      std::string(row.name), scheduler_, *sysctl_, first ? Watchdog::Clock::System : Watchdog::Clock::Piosc,
      sharedIrqLine(*row.exception), [this] { machine_.pendNmi(); },
      [this, cause, name = std::string(row.name)] {
        // The first request wins: once a reset is pending, a later time-out must not overwrite the
        // cause that resetChip() will record.
        if (machine_.resetRequested()) return;
        resetCause_ = cause;
        machine_.requestSystemReset(fmt::format("{} timed out a second time: the chip resets", name));
      });
}

void Board::build() {
  std::vector<UnmodelledBlock> unmodelled;
  for (const BlockRow& row : kBlocks) {
    if (row.model == BlockModel::None) {
      unmodelled.push_back({row.name, row.base, row.size});
      continue;
    }
    // The clock tree comes first: the other models run from it.
    if (row.model != BlockModel::SystemControl && sysctl_ == nullptr)
      throw std::logic_error("kBlocks: the system control block comes first");
    auto model = make(row);
    // A borrowed pointer: blocks_ takes ownership below, and moving the unique_ptr leaves the
    // model at the same address.
    if (row.model == BlockModel::SystemControl) sysctl_ = static_cast<SystemControl*>(model.get());
    std::function<bool()> clocked;
    // The gate is copied and its state is looked up at each call, so the check follows later
    // changes. A row without a gate passes an empty function.
    if (row.gate) clocked = [this, gate = *row.gate] { return sysctl_->clocked(gate.group, gate.bit); };
    machine_.attach(row.base, *model, std::move(clocked));
    blocks_.push_back({&row, std::move(model)});
  }
  machine_.reportUnmodelled(std::move(unmodelled));

  // The CPU runs from the system clock.
  machine_.setClockHz(sysctl_->systemClockHz());
  sysctl_->onSystemClockChange([this](std::uint32_t hz) { machine_.setClockHz(hz); });
  // Each gated model hears its gate.
  for (Block& b : blocks_)
    if (b.row->gate) b.model->setClocked(sysctl_->clocked(b.row->gate->group, b.row->gate->bit));
  sysctl_->onClockGateChange([this](std::uint32_t group, unsigned bit, bool on) {
    for (Block& b : blocks_)
      if (b.row->gate && b.row->gate->group == group && b.row->gate->bit == bit) b.model->setClocked(on);
  });
}

Peripheral& Board::block(std::string_view name) {
  for (Block& b : blocks_)
    if (b.row->name == name) return *b.model;
  throw std::out_of_range(fmt::format("no modelled block {}", name));
}

// The letter goes into the name as given and block names are compared exactly, so it must have the
// table's case: 'A' looks up "GPIOA".
GpioPort& Board::gpio(char port) { return block<GpioPort>(fmt::format("GPIO{}", port)); }

Uart& Board::uart(unsigned n) { return block<Uart>(fmt::format("UART{}", n)); }

Watchdog& Board::watchdog(unsigned n) { return block<Watchdog>(fmt::format("WDT{}", n)); }

void Board::route() {
  for (const PinRow& row : kPins) {
    Signal* peripheral = block(row.block).signal(row.signal);
    // A missing signal is a mistake in the tables, so construction fails here instead of leaving a
    // pin unconnected.
    if (peripheral == nullptr)
      throw std::logic_error(fmt::format("kPins: {} publishes no signal {}", row.block, row.signal));
    GpioPort& port = gpio(row.port);
    // An output drives the pin while routed; an input follows the pin while
    // routed and rests at the idle level otherwise.
    if (row.direction == PinDirection::Out)
      port.connectOutput(row.pin, row.function, *peripheral);
    else
      port.connectInput(row.pin, row.function, *peripheral, row.idle);
    port.setRestLevel(row.pin, row.idle);
  }
  // UART0's line is made during construction, so its transmit sink is in place before the firmware
  // runs its first instruction.
  serialLine(0);
}

// Table names are tried before the port-and-number form, and the first match wins. Case is ignored
// on both sides; the sizes are compared first because this form of std::equal takes the second
// range's length on trust.
std::optional<Board::PinRef> Board::findPin(std::string_view name) const {
  const auto lower = [](std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
  };
  for (const PinRow& row : kPins)
    if (lower(name, row.name)) return PinRef{row.port, row.pin};
  for (const LedRow& row : kLeds)
    if (lower(name, row.name)) return PinRef{row.port, row.pin};
  for (const ButtonRow& row : kButtons)
    if (lower(name, row.name)) return PinRef{row.port, row.pin};
  // "pn1": port letter and pin number 0..7.
  static_assert(GpioPort::kPins == 8);
  // For "pn1", the letter becomes 'N' and '1' - '0' gives pin 1. A letter that is not in kLetters
  // falls through to nullopt.
  if (name.size() == 3 && (name[0] == 'p' || name[0] == 'P') && name[2] >= '0' && name[2] <= '7') {
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(name[1])));
    if (GpioPort::kLetters.find(letter) != std::string_view::npos)
      return PinRef{letter, static_cast<unsigned>(name[2] - '0')};
  }
  return std::nullopt;
}

Board::PinRef Board::pinRef(std::string_view name) const {
  if (auto p = findPin(name)) return *p;
  std::string names;
  for (const PinRow& row : kPins) names += fmt::format(" {}", row.name);
  for (const LedRow& row : kLeds) names += fmt::format(" {}", row.name);
  for (const ButtonRow& row : kButtons) names += fmt::format(" {}", row.name);
  throw std::out_of_range(fmt::format("no pin '{}' (pins: pa0 .. pq7 by port and number, or{})", name, names));
}

Signal& Board::pin(std::string_view name) {
  const PinRef p = pinRef(name);
  return gpio(p.port).pin(p.pin);
}

void Board::drivePin(std::string_view name, std::optional<bool> level) {
  const PinRef p = pinRef(name);
  gpio(p.port).drive(p.pin, level);
}

void Board::setButton(std::string_view name, bool pressed) {
  for (const ButtonRow& row : kButtons) {
    // Only the caller's name is upper-cased, so the names in kButtons must be in upper case: "sw1"
    // then finds SW1.
    if (row.name.size() != name.size() ||
        !std::equal(name.begin(), name.end(), row.name.begin(),
                    [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; }))
      continue;
    gpio(row.port).drive(row.pin, pressed ? std::optional<bool>(row.pressedLevel) : std::nullopt);
    return;
  }
  std::string names;
  for (const ButtonRow& row : kButtons) names += fmt::format(" {}", row.name);
  throw std::out_of_range(fmt::format("no button '{}' (buttons:{})", name, names));
}

std::function<bool()> Board::routedTo(std::string_view pinName, std::string_view block, std::string_view signal) {
  for (const PinRow& row : kPins)
    if (row.name == pinName && row.block == block && row.signal == signal)
      return [&port = gpio(row.port), pin = row.pin, function = row.function] {
        return port.routedFunction(pin) == function;
      };
  // With no matching row the check is constantly false, so the caller sees a signal that is never
  // routed rather than an exception.
  return [] { return false; };
}

// `baud` counts only when the line is made; a later call returns the existing line at its own
// rate. A caller that needs a certain rate must compare baud(), as state() does.
SerialLine& Board::serialLine(unsigned n, std::uint32_t baud) {
  if (const auto l = lines_.find(n); l != lines_.end()) return *l->second;
  Uart& u = uart(n);
  const std::string rx = fmt::format("u{}rx", n);
  const std::string tx = fmt::format("u{}tx", n);
  const std::string block = fmt::format("UART{}", n);
  const PinRef rxPin = pinRef(rx);
  GpioPort& rxPort = gpio(rxPin.port);
  auto line = std::make_unique<SerialLine>(
      scheduler_, [&rxPort, pin = rxPin.pin](bool level) { rxPort.drive(pin, level); },
      [&u, routed = routedTo(rx, block, "RX")] { return u.enabled() && routed(); }, baud,
      [&rxPort, pin = rxPin.pin, &u](SimTime start, SimTime bit) {
        // The receiver may sample the frame at its edges: it knows when they can come.
        u.farEndFrame(bit);
        // The receiver takes none of the frame's edges for a start bit: it
        // checks the start bit while it is low (not a glitch to it) and
        // samples past the frame's last edge (the stop bit's, at most).
        const auto until = u.receivingUntil();
        // The stop bit begins after the start bit and eight data bits. With start 1000 and bit 10
        // the last edge is at 1090, so the receiver must be busy beyond 1090. Half its own bit
        // must also be shorter than the sender's: a receiver bit of 16 passes (8 < 10), one of 20
        // does not.
        const SimTime lastEdge = start + 9 * bit;
        return !rxPort.actsOn(pin) && until && lastEdge < *until && u.bitTime() / 2 < bit;
      });
  // The sink below may keep this reference: moving `line` into lines_ hands over the pointer, not
  // the object.
  SerialLine& made = *line;
  if (quietUntil_) made.quietUntil(*quietUntil_);
  // The UART's bytes reach the far end only through its transmit pin.
  u.setTxSink([&made, routed = routedTo(tx, block, "TX")](SimTime start, std::uint8_t byte, SimTime) {
    if (routed()) made.transmitted(start, byte);
  });
  lines_.emplace(n, std::move(line));
  return made;
}

// Takes the block's first input row in kPins without looking at its signal name, so the receive
// pin's row must come before any other input of that UART.
std::string Board::receivePinName(unsigned uart) const {
  const std::string block = fmt::format("UART{}", uart);
  for (const PinRow& row : kPins)
    if (row.block == block && row.direction == PinDirection::In) return fmt::format("P{}{}", row.port, row.pin);
  throw std::out_of_range(fmt::format("no receive pin for {} in kPins", block));
}

RunResult Board::run(SimTime until) {
  for (;;) {
    RunResult r = machine_.run(until);
    // A requested stop without a pending reset belongs to the caller, so it is returned like a
    // fault or the time limit.
    if (r.reason != StopReason::Requested || !machine_.resetRequested()) return r;
    resetChip();
    // The reset has used up the stop request, so a reset that lands at or past the limit is
    // reported as the time limit.
    if (now() >= until) return RunResult{StopReason::TimeLimit, {}, now(), std::nullopt};
  }
}

void Board::quietUntil(SimTime t) {
  quietUntil_ = t;
  for (auto& [n, line] : lines_) line->quietUntil(t);
}

// met() is asked only after a requested stop. A condition that already holds at the call does not
// prevent the run, and one that holds at the time limit still returns TimeLimit.
RunResult Board::runUntil(SimTime until, const std::function<bool()>& met) {
  for (;;) {
    RunResult r = run(until);
    if (r.reason != StopReason::Requested || met()) return r;
    if (now() >= until) return RunResult{StopReason::TimeLimit, {}, now(), std::nullopt};
  }
}

// Replaces any cause still waiting to be recorded. Going through resetChip(), this reset is also
// counted and reported to the observers.
void Board::reset() {
  resetCause_ = SYSCTL_RESC_POR;
  resetChip();
}

void Board::resetChip() {
  // Every model to its reset state. The system control block comes first:
  // its gates close, and each gated model hears so.
  for (Block& b : blocks_) b.model->reset();
  // The exchange empties resetCause_, so a watchdog's cause is not recorded again at the next
  // reset. With no cause set, the reset counts as the firmware's own request.
  sysctl_->recordReset(std::exchange(resetCause_, std::nullopt).value_or(SYSCTL_RESC_SW));
  machine_.reset();
  ++resets_;
  // Observers come last and find the models and the core already reset and the count raised.
  for (auto& o : resetObservers_) o(now());
}

void Board::state(StateIo& io) {
  StateIo::Group g(io, "board");
  scheduler_.state(io);
  machine_.state(io);
  for (Block& b : blocks_) b.model->state(io);
  for (auto& [exception, shared] : sharedIrqs_) {
    // std::vector<bool> packs its elements, so the levels travel as bytes. On loading, their
    // number must equal the sources registered by build().
    std::vector<std::uint8_t> levels(shared.levels.begin(), shared.levels.end());
    io.field(fmt::format("sharedIrq{}", exception), levels);
    if (io.loading()) {
      if (levels.size() != shared.levels.size()) throw StateError("the snapshot's shared interrupt lines differ");
      // The levels are put back without calling the shared line, so loading raises no interrupt by
      // itself.
      std::copy(levels.begin(), levels.end(), shared.levels.begin());
    }
  }
  std::vector<std::uint32_t> lines;
  for (auto& [n, line] : lines_) lines.push_back(n);
  io.field("lines", lines);
  for (std::uint32_t n : lines) {
    std::uint32_t baud = lines_.contains(n) ? lines_.at(n)->baud() : 0;
    StateIo::Group at(io, fmt::format("line{}", n));
    io.field("baud", baud);
    if (io.loading() && serialLine(n, baud).baud() != baud)
      throw StateError(fmt::format("the snapshot's UART{} line runs at {} baud, this run's at {}", n, baud,
                                   serialLine(n).baud()));
    serialLine(n).state(io);
  }
  io.field("resetCause", resetCause_);
  io.field("resets", resets_);
}

}  // namespace vandrel::sim
