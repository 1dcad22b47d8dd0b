// The board: the chip's CPU and peripheral models, built and wired from the
// tables in chip_map.h, with UART0's line brought out to a terminal (a
// SerialLine on its pins).
//
// Everything the board reports is measured at the pins (each GPIO port's pin
// signals): bytes leave UART0 only while PA1 is routed to U0TX, arrive only
// while PA0 is routed to U0RX, PF2/PF3 carry M0PWM2/M0PWM3 only while routed
// to them, and a GPIO output drives its DATA bit. A pin is routed only while
// its port is clocked.
//
// A reset request from the firmware (AIRCR.SYSRESETREQ) resets the core and
// every model and boots the image again; simulated time runs on.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/board/chip_map.h"
#include "sim/board/serial_line.h"
#include "sim/core/scheduler.h"
#include "sim/core/signal.h"
#include "sim/cpu/elf_image.h"
#include "sim/cpu/machine.h"
#include "sim/models/gpio_port.h"
#include "sim/models/system_control.h"
#include "sim/models/uart.h"
#include "sim/models/watchdog.h"
#include "sim/models/pwm_module.h"

namespace vandrel::sim {

class Board {
 public:
  // The far end of UART0 (a terminal) runs at exactly this rate, 8N1, whatever
  // the firmware sets: a mismatch shows as framing errors, as on the wire.
  static constexpr std::uint32_t kTerminalBaud = SerialLine::kDefaultBaud;

  Board(const ElfImage& image, const ElfImage& rom);
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  Scheduler& scheduler() { return scheduler_; }
  Machine& machine() { return machine_; }
  SimTime now() const { return scheduler_.now(); }

  // A modelled block by its name in kBlocks ("UART0"); throws
  // std::out_of_range for a name with no model.
  Peripheral& block(std::string_view name);
  // The same as its model's class; throws std::bad_cast for another class.
  template <class Model>
  Model& block(std::string_view name) {
    return dynamic_cast<Model&>(block(name));
  }
  SystemControl& systemControl() { return *sysctl_; }
  GpioPort& gpio(char port);
  Uart& uart(unsigned n);
  PwmModule& pwm() { return block<PwmModule>("PWM0"); }
  Watchdog& watchdog(unsigned n);

  // A pin of the chip by its port and number ("pn1", "PN1"), or by a name
  // the board's tables give it ("u0tx" is PA1, "d1" PN1, "sw1" PJ0); throws
  // std::out_of_range, listing the names, for any other.
  Signal& pin(std::string_view name);
  // What drives the named pin from outside the chip: a level, or nothing.
  void drivePin(std::string_view name, std::optional<bool> level);
  // A push-button of kButtons ("SW1", in any case): pressed, it pulls its pin
  // to its pressed level; released, it leaves the pin floating. Throws
  // std::out_of_range for another name.
  void setButton(std::string_view name, bool pressed);

  // The far end of UARTn's line, on its pins "unrx" and "untx" (kPins),
  // made at the first call; UART0's exists from the start.
  SerialLine& serialLine(unsigned uart, std::uint32_t baud = SerialLine::kDefaultBaud);
  // UARTn's receive pin as the chip's manual names it ("PA0").
  std::string receivePinName(unsigned uart) const;

  // UART0's line (the terminal): the bytes on it, each at the time its
  // frame started, and the bytes typed at it.
  using ByteObserver = SerialLine::ByteObserver;
  void onTransmit(ByteObserver o) { serialLine(0).onTransmit(std::move(o)); }
  void onReceive(ByteObserver o) { serialLine(0).onReceive(std::move(o)); }
  void type(std::string_view bytes) { serialLine(0).type(bytes); }
  void typeWhenReceiverReady(std::string bytes) { serialLine(0).typeWhenReceiverReady(std::move(bytes)); }
  std::uint64_t bytesLostAtReceiver() { return serialLine(0).bytesLostAtReceiver(); }
  std::uint64_t bytesWaitingForReceiver() { return serialLine(0).bytesWaitingForReceiver(); }

  // Bytes on every UART's line up to `t` reach no observer (see
  // SerialLine::quietUntil), lines made later included.
  void quietUntil(SimTime t);

  // Each reset of the chip that the firmware requested (AIRCR.SYSRESETREQ,
  // or a watchdog's second time-out), at its time.
  void onReset(std::function<void(SimTime)> o) { resetObservers_.push_back(std::move(o)); }
  std::uint64_t resets() const { return resets_; }

  // Runs to `until`, rebooting the chip on every reset request on the way.
  RunResult run(SimTime until);
  // The same, returning as soon as `met()` holds: whatever sees the condition
  // happen (a UART byte, a pin's edge, a scheduled event) calls
  // machine().requestStop(), and the run stops at the next block boundary
  // with StopReason::Requested. A stop that leaves `met()` false (one left
  // over from an earlier run, asked for in its last block) runs on. A fault,
  // an error or a debug stop returns as from run().
  RunResult runUntil(SimTime until, const std::function<bool()>& met);
  // The reset a debugger asks for (`monitor reset`): the core and every model
  // as at power-on, the pins following, RESC gaining POR; simulated time
  // runs on.
  void reset();

  // The whole board between runs, for a snapshot: time and the scheduler's
  // order, the core, every block's model, the pins' levels, the far ends
  // of the UART lines, the reset count. A load rebuilds every pending event
  // from its owner's state; nothing that listens hears of it, so watchers
  // attached afterwards start from the levels at the snapshot's time.
  void state(StateIo& io);

 private:
  struct Block {
    const BlockRow* row;
    std::unique_ptr<Peripheral> model;
  };
  // One factory per BlockModel: the model for its row, its interrupts
  // connected.
  std::unique_ptr<Peripheral> make(const BlockRow& row);
  std::vector<IrqLine> irqLines(const BlockRow& row);
  // An interrupt input that several blocks drive (both watchdogs): high
  // while any of them is.
  IrqLine sharedIrqLine(unsigned exception);
  std::unique_ptr<Peripheral> makeWatchdog(const BlockRow& row);
  void build();
  void route();
  struct PinRef {
    char port;
    unsigned pin;
  };
  std::optional<PinRef> findPin(std::string_view name) const;
  PinRef pinRef(std::string_view name) const;
  // Whether kPins' pin `pinName` is routed to `block`'s `signal` now, as a
  // check looked up once (a serial line asks at every frame).
  std::function<bool()> routedTo(std::string_view pinName, std::string_view block, std::string_view signal);
  void resetChip();

  Scheduler scheduler_;
  Machine machine_;
  std::vector<Block> blocks_;  // in kBlocks order, modelled rows only
  SystemControl* sysctl_ = nullptr;
  struct SharedIrq {
    IrqLine line;
    std::vector<bool> levels;
  };
  std::map<unsigned, SharedIrq> sharedIrqs_;
  // The RESC cause of the reset a model requested; none: the firmware's
  // AIRCR.SYSRESETREQ.
  std::optional<std::uint32_t> resetCause_;


  std::map<unsigned, std::unique_ptr<SerialLine>> lines_;
  std::vector<std::function<void(SimTime)>> resetObservers_;
  std::uint64_t resets_ = 0;
  std::optional<SimTime> quietUntil_;
};

}  // namespace vandrel::sim
