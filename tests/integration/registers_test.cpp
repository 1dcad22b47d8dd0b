// What the application left in the peripherals, read back through the models
// after the set-up has run.
#include "tests/integration/firmware_fixture.h"

namespace vandrel::sim::testing {
namespace {

// Boots the firmware, lets its set-up finish and compares peripheral registers with a table of
// expected settings. Each row names a block, and one loop turns that name into the board's model
// and reads the register there. At the end the clock worked out by the system control model is
// compared with the value the firmware keeps in memory.
struct RegisterCase {
  const char* block;
  std::uint32_t offset;
  // Bits outside the mask are ignored, so value must not set any of them or the row can't match.
  std::uint32_t mask;
  std::uint32_t value;
  const char* why;
};

using FirmwareRegisters = FirmwareTest;

TEST_F(FirmwareRegisters, TheApplicationsSettingsReadBack) {
  // The UART comes on only after the three-second pause, so an earlier stop would miss its
  // settings.
  runUntil(3 * kSecond + 100 * kMillisecond);
  const RegisterCase cases[] = {
      {"sysctl", 0x608, 0x21, 0x21, "RCGCGPIO: ports A and F clocked"},
      {"sysctl", 0x618, 0x01, 0x01, "RCGCUART: UART0 clocked"},
      {"sysctl", 0x640, 0x01, 0x01, "RCGCPWM: PWM0 clocked"},
      {"gpioA", 0x52C, 0xFF, 0x11, "PCTL: PA0 = U0RX, PA1 = U0TX (function 1)"},
      {"gpioA", 0x420, 0x03, 0x03, "AFSEL: PA0 and PA1 to their peripheral"},
      {"gpioA", 0x51C, 0x03, 0x03, "DEN: PA0 and PA1 digital"},
      {"gpioF", 0x52C, 0xFF00, 0x6600, "PCTL: PF2 = M0PWM2, PF3 = M0PWM3 (function 6)"},
      {"gpioF", 0x420, 0x0C, 0x0C, "AFSEL: PF2 and PF3 to the PWM"},
      {"uart0", 0x024, 0xFFFF, 65, "IBRD: 120 MHz / (16 x 115200) = 65.10"},
      {"uart0", 0x028, 0x3F, 7, "FBRD: 0.10 x 64 rounded = 7"},
      {"uart0", 0x02C, 0xFF, 0x70, "LCRH: 8 data bits, FIFOs on, one stop bit, no parity"},
      {"uart0", 0x038, 0x50, 0x50, "IM: receive and receive time-out on"},
      {"uart0", 0x030, 0x301, 0x301, "CTL: UART, transmitter and receiver on"},
      {"pwm", 0xFC8, 0x107, 0x100, "CC: divided clock, /2"},
      {"pwm", 0x080, 0x03, 0x03, "generator 1 CTL: enabled, count up/down"},
      {"pwm", 0x090, 0xFFFF, 32000, "LOAD: period 64,000 in up/down mode"},
      {"pwm", 0x098, 0xFFFF, 24000, "CMPA: 32,000 - 16,000 / 2"},
      {"pwm", 0x0A0, 0xFFF, 0xB0, "GENA: high on CMPA up, low on CMPA down"},
      {"pwm", 0x0A8, 0x01, 0x01, "DBCTL: dead band on"},
      {"pwm", 0x0AC, 0xFFF, 160, "DBRISE"},
      {"pwm", 0x0B0, 0xFFF, 160, "DBFALL"},
      {"pwm", 0x008, 0xFF, 0x0C, "ENABLE: M0PWM2 and M0PWM3"},
  };
  for (const auto& c : cases) {
    Peripheral* p = nullptr;
    const std::string block = c.block;
    // A name not listed here falls through to the PWM block, so a new block needs its own branch.
    if (block == "sysctl") p = &board_->systemControl();
    else if (block == "gpioA") p = &board_->gpio('A');
    else if (block == "gpioF") p = &board_->gpio('F');
    else if (block == "uart0") p = &board_->uart(0);
    else p = &board_->pwm();
    // PCTL has four bits a pin: mask 0xFF00 picks PF2 and PF3, and 0x6600 means function 6 on
    // both.
    EXPECT_EQ(p->read(c.offset) & c.mask, c.value) << c.block << "+" << std::hex << c.offset << ": " << c.why;
  }
  // The clock the firmware asked for, and the value it stored.
  EXPECT_EQ(board_->systemControl().systemClockHz(), 120'000'000u);
  EXPECT_EQ(word("g_ui32SysClock"), 120'000'000u);
}

}  // namespace
}  // namespace vandrel::sim::testing
