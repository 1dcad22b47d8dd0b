// The board as data: the chip's register blocks and the pins the board
// brings out. Adding a peripheral is a model and a row here (sim/README.md).
//
// Addresses, interrupt numbers and clock-gate groups come from the register
// headers that the firmware uses (driverlib/hw/), so the two worlds cannot
// disagree on them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "driverlib/hw/hw_gpio.h"
#include "driverlib/hw/hw_ints.h"
#include "driverlib/hw/hw_memmap.h"
#include "driverlib/hw/hw_sysctl.h"

namespace vandrel::sim {

// The crystal on the main oscillator's pins.
inline constexpr std::uint32_t kCrystalHz = 25'000'000;

enum class BlockModel {
  SystemControl,
  GpioPort,
  Uart,
  Pwm,
  Timer,     // a general-purpose timer pair: interrupts `exception` (A) and the next (B)
  Watchdog,  // a watchdog: WDT0 counts the system clock, WDT1 PIOSC
  None,  // on the chip, not in the simulator: an access ends the run (exit 6)
};

// A bit of the run-mode clock-gating registers: group offset and bit.
struct ClockGate {
  std::uint32_t group;
  unsigned bit;
};

// A register block of the chip: the one place it is named and wired. The
// model takes its name from the row; its interrupts are `irqs` consecutive
// exception numbers from `exception` (GPIO ports P and Q have one per pin).
struct BlockRow {
  std::string_view name;
  std::uint32_t base;
  BlockModel model;
  std::optional<ClockGate> gate;      // none: always clocked
  std::optional<unsigned> exception;  // its (first) interrupt's exception number (16 + IRQ)
  unsigned irqs = 1;
  std::uint32_t size = 0x1000;
};

// Ports P and Q: an interrupt per pin (SI), consecutive from the port's.
inline constexpr unsigned kGpioPinIrqs = GPIO_PINS_PER_PORT;
static_assert(INT_GPIOP7 == INT_GPIOP0 + kGpioPinIrqs - 1 && INT_GPIOQ7 == INT_GPIOQ0 + kGpioPinIrqs - 1);

inline constexpr std::uint32_t gpioBase(unsigned n) { return GPIO_PORTA_AHB_BASE + n * GPIO_PORT_STRIDE; }
inline constexpr std::uint32_t uartBase(unsigned n) { return UART0_BASE + n * UART_STRIDE; }
inline constexpr ClockGate gpioGate(unsigned n) { return {SYSCTL_PERIPH_R_GPIO, n}; }
inline constexpr ClockGate uartGate(unsigned n) { return {SYSCTL_PERIPH_R_UART, n}; }
inline constexpr ClockGate timerGate(unsigned n) { return {SYSCTL_PERIPH_R_TIMER, n}; }
inline constexpr ClockGate watchdogGate(unsigned n) { return {SYSCTL_PERIPH_R_WDT, n}; }

// Each timer pair's timer B interrupt follows its timer A interrupt: a
// timer's row has two, A's and B's.
static_assert(INT_TIMER0B == INT_TIMER0A + 1 && INT_TIMER1B == INT_TIMER1A + 1 && INT_TIMER2B == INT_TIMER2A + 1 &&
              INT_TIMER3B == INT_TIMER3A + 1 && INT_TIMER4B == INT_TIMER4A + 1 && INT_TIMER5B == INT_TIMER5A + 1 &&
              INT_TIMER6B == INT_TIMER6A + 1 && INT_TIMER7B == INT_TIMER7A + 1);

inline constexpr std::array kBlocks{
    BlockRow{"SYSCTL", SYSCTL_BASE, BlockModel::SystemControl, std::nullopt, std::nullopt},
    // Both watchdogs drive the one watchdog interrupt.
    BlockRow{"WDT0", WATCHDOG0_BASE, BlockModel::Watchdog, watchdogGate(0), INT_WATCHDOG},
    BlockRow{"WDT1", WATCHDOG1_BASE, BlockModel::Watchdog, watchdogGate(1), INT_WATCHDOG},
    BlockRow{"GPIOA", gpioBase(0), BlockModel::GpioPort, gpioGate(0), INT_GPIOA},
    BlockRow{"GPIOB", gpioBase(1), BlockModel::GpioPort, gpioGate(1), INT_GPIOB},
    BlockRow{"GPIOC", gpioBase(2), BlockModel::GpioPort, gpioGate(2), INT_GPIOC},
    BlockRow{"GPIOD", gpioBase(3), BlockModel::GpioPort, gpioGate(3), INT_GPIOD},
    BlockRow{"GPIOE", gpioBase(4), BlockModel::GpioPort, gpioGate(4), INT_GPIOE},
    BlockRow{"GPIOF", gpioBase(5), BlockModel::GpioPort, gpioGate(5), INT_GPIOF},
    BlockRow{"GPIOG", gpioBase(6), BlockModel::GpioPort, gpioGate(6), INT_GPIOG},
    BlockRow{"GPIOH", gpioBase(7), BlockModel::GpioPort, gpioGate(7), INT_GPIOH},
    BlockRow{"GPIOJ", gpioBase(8), BlockModel::GpioPort, gpioGate(8), INT_GPIOJ},
    BlockRow{"GPIOK", gpioBase(9), BlockModel::GpioPort, gpioGate(9), INT_GPIOK},
    BlockRow{"GPIOL", gpioBase(10), BlockModel::GpioPort, gpioGate(10), INT_GPIOL},
    BlockRow{"GPIOM", gpioBase(11), BlockModel::GpioPort, gpioGate(11), INT_GPIOM},
    BlockRow{"GPION", gpioBase(12), BlockModel::GpioPort, gpioGate(12), INT_GPION},
    BlockRow{"GPIOP", gpioBase(13), BlockModel::GpioPort, gpioGate(13), INT_GPIOP0, kGpioPinIrqs},
    BlockRow{"GPIOQ", gpioBase(14), BlockModel::GpioPort, gpioGate(14), INT_GPIOQ0, kGpioPinIrqs},
    BlockRow{"UART0", UART0_BASE, BlockModel::Uart, uartGate(0), INT_UART0},
    BlockRow{"UART1", UART1_BASE, BlockModel::Uart, uartGate(1), INT_UART1},
    BlockRow{"UART2", UART2_BASE, BlockModel::Uart, uartGate(2), INT_UART2},
    BlockRow{"UART3", UART3_BASE, BlockModel::Uart, uartGate(3), INT_UART3},
    BlockRow{"UART4", UART4_BASE, BlockModel::Uart, uartGate(4), INT_UART4},
    BlockRow{"UART5", UART5_BASE, BlockModel::Uart, uartGate(5), INT_UART5},
    BlockRow{"UART6", UART6_BASE, BlockModel::Uart, uartGate(6), INT_UART6},
    BlockRow{"UART7", UART7_BASE, BlockModel::Uart, uartGate(7), INT_UART7},
    BlockRow{"PWM0", PWM0_BASE, BlockModel::Pwm, ClockGate{SYSCTL_PERIPH_R_PWM, 0}, std::nullopt},
    BlockRow{"TIMER0", TIMER0_BASE, BlockModel::Timer, timerGate(0), INT_TIMER0A, 2},
    BlockRow{"TIMER1", TIMER1_BASE, BlockModel::Timer, timerGate(1), INT_TIMER1A, 2},
    BlockRow{"TIMER2", TIMER2_BASE, BlockModel::Timer, timerGate(2), INT_TIMER2A, 2},
    BlockRow{"TIMER3", TIMER3_BASE, BlockModel::Timer, timerGate(3), INT_TIMER3A, 2},
    BlockRow{"TIMER4", TIMER4_BASE, BlockModel::Timer, timerGate(4), INT_TIMER4A, 2},
    BlockRow{"TIMER5", TIMER5_BASE, BlockModel::Timer, timerGate(5), INT_TIMER5A, 2},
    BlockRow{"TIMER6", TIMER6_BASE, BlockModel::Timer, timerGate(6), INT_TIMER6A, 2},
    BlockRow{"TIMER7", TIMER7_BASE, BlockModel::Timer, timerGate(7), INT_TIMER7A, 2},
    // The core's own debug and trace blocks beside the system control space
    // (the ITM, DWT and TPIU models are the core's: sim/cpu attaches them,
    // as the SCS; the FPB is not modelled).
    BlockRow{"ITM", ITM_BASE, BlockModel::None, std::nullopt, std::nullopt},
    BlockRow{"DWT", DWT_BASE, BlockModel::None, std::nullopt, std::nullopt},
    BlockRow{"FPB", FPB_BASE, BlockModel::None, std::nullopt, std::nullopt},
    BlockRow{"TPIU", TPIU_BASE, BlockModel::None, std::nullopt, std::nullopt},
};

// A pin of the board that carries a peripheral signal: PORT PIN as function
// FUNCTION (its PCTL value) is the signal SIGNAL that block BLOCK publishes
// (Peripheral::signal). `name` is the pin as the tools know it (--vcd,
// pin()); `idle` is the level it rests at while not routed (and, for an
// input, what the peripheral sees then).
enum class PinDirection { Out, In };

struct PinRow {
  std::string_view name;
  char port;
  unsigned pin;
  unsigned function;
  std::string_view block;
  std::string_view signal;
  PinDirection direction;
  bool idle;
};

inline constexpr std::array kPins{
    PinRow{"u0rx", 'A', 0, 1, "UART0", "RX", PinDirection::In, true},
    PinRow{"u0tx", 'A', 1, 1, "UART0", "TX", PinDirection::Out, true},
    PinRow{"u1rx", 'B', 0, 1, "UART1", "RX", PinDirection::In, true},
    PinRow{"u1tx", 'B', 1, 1, "UART1", "TX", PinDirection::Out, true},
    PinRow{"u2rx", 'A', 6, 1, "UART2", "RX", PinDirection::In, true},
    PinRow{"u2tx", 'A', 7, 1, "UART2", "TX", PinDirection::Out, true},
    PinRow{"u3rx", 'A', 4, 1, "UART3", "RX", PinDirection::In, true},
    PinRow{"u3tx", 'A', 5, 1, "UART3", "TX", PinDirection::Out, true},
    PinRow{"u4rx", 'A', 2, 1, "UART4", "RX", PinDirection::In, true},
    PinRow{"u4tx", 'A', 3, 1, "UART4", "TX", PinDirection::Out, true},
    PinRow{"u5rx", 'C', 6, 1, "UART5", "RX", PinDirection::In, true},
    PinRow{"u5tx", 'C', 7, 1, "UART5", "TX", PinDirection::Out, true},
    PinRow{"u6rx", 'P', 0, 1, "UART6", "RX", PinDirection::In, true},
    PinRow{"u6tx", 'P', 1, 1, "UART6", "TX", PinDirection::Out, true},
    PinRow{"u7rx", 'C', 4, 1, "UART7", "RX", PinDirection::In, true},
    PinRow{"u7tx", 'C', 5, 1, "UART7", "TX", PinDirection::Out, true},
    PinRow{"pf2", 'F', 2, 6, "PWM0", "M0PWM2", PinDirection::Out, false},
    PinRow{"pf3", 'F', 3, 6, "PWM0", "M0PWM3", PinDirection::Out, false},
};

// The board's user LEDs, each lit while its pin drives 1 (--led-report), and
// its push-buttons, each pulling its pin to 0 while pressed and leaving it
// floating otherwise (--press). The tools know them by name ("d1", "sw1") as
// well as by their pins.
struct LedRow {
  std::string_view name;
  char port;
  unsigned pin;
};

inline constexpr std::array kLeds{
    LedRow{"D1", 'N', 1},
    LedRow{"D2", 'N', 0},
    LedRow{"D3", 'F', 4},
    LedRow{"D4", 'F', 0},
};

struct ButtonRow {
  std::string_view name;
  char port;
  unsigned pin;
  bool pressedLevel;
};

inline constexpr std::array kButtons{
    ButtonRow{"SW1", 'J', 0, false},
    ButtonRow{"SW2", 'J', 1, false},
};

// A clock-gating group of the system control block (offset r within PP, SR,
// RCGC and PR) and the blocks present in it: every row of kBlocks with a
// gate, modelled or not, is a block the chip has.
struct GateGroup {
  std::uint32_t offset;
  std::uint32_t present;
};

inline constexpr std::size_t kGateGroupCount = [] {
  std::array<std::uint32_t, kBlocks.size()> seen{};
  std::size_t n = 0;
  for (const BlockRow& row : kBlocks) {
    if (!row.gate) continue;
    bool known = false;
    for (std::size_t i = 0; i < n; ++i) known = known || seen[i] == row.gate->group;
    if (!known) seen[n++] = row.gate->group;
  }
  return n;
}();

inline constexpr std::array<GateGroup, kGateGroupCount> kGateGroups = [] {
  std::array<GateGroup, kGateGroupCount> groups{};
  std::size_t n = 0;
  for (const BlockRow& row : kBlocks) {
    if (!row.gate) continue;
    std::size_t i = 0;
    while (i < n && groups[i].offset != row.gate->group) ++i;
    if (i == n) groups[n++] = {row.gate->group, 0};
    groups[i].present |= 1u << row.gate->bit;
  }
  return groups;
}();

// The present bits that the firmware's header gives agree with the rows.
static_assert([] {
  for (const GateGroup& g : kGateGroups) {
    if (g.offset == SYSCTL_PERIPH_R_GPIO && g.present != SYSCTL_PRESENT_GPIO) return false;
    if (g.offset == SYSCTL_PERIPH_R_UART && g.present != SYSCTL_PRESENT_UART) return false;
    if (g.offset == SYSCTL_PERIPH_R_PWM && g.present != SYSCTL_PRESENT_PWM) return false;
    if (g.offset == SYSCTL_PERIPH_R_TIMER && g.present != SYSCTL_PRESENT_TIMER) return false;
    if (g.offset == SYSCTL_PERIPH_R_WDT && g.present != SYSCTL_PRESENT_WDT) return false;
  }
  return true;
}());

}  // namespace vandrel::sim
