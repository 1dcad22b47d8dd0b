#include "sim/models/gpio_port.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

namespace vandrel::sim {
namespace {

// Offsets as the register reference gives them.
constexpr std::uint32_t DIR = 0x400, AFSEL = 0x420, DR2R = 0x500, DEN = 0x51C, AMSEL = 0x528,
                        PCTL = 0x52C, PC = 0xFC4;

// DATA at the offset whose bits 9:2 are `mask`.
constexpr std::uint32_t dataAt(std::uint32_t mask) { return mask << 2; }

TEST(GpioPort, NamesAndIndicesSkipIAndO) {
  EXPECT_EQ(GpioPort('A').name(), "GPIOA");
  EXPECT_EQ(GpioPort('F').index(), 5u);  // 0x4005D000
  EXPECT_EQ(GpioPort('J').index(), 8u);  // follows H
  EXPECT_EQ(GpioPort('Q').index(), 14u);
  EXPECT_THROW(GpioPort('I'), std::invalid_argument);
  EXPECT_THROW(GpioPort('O'), std::invalid_argument);
  EXPECT_THROW(GpioPort('R'), std::invalid_argument);
}

TEST(GpioPort, RoutedOnlyWithAfselAndDenAndWithoutAmsel) {
  struct Row {
    std::uint32_t afsel, den, amsel, pctl;
    unsigned pin;
    std::optional<unsigned> want;
  };
  const Row rows[] = {
      {0x02, 0x02, 0x00, 0x00000010, 1, 1},             // PA1 = U0TX
      {0x03, 0x03, 0x00, 0x00000011, 0, 1},             // PA0 = U0RX
      {0x0C, 0x0C, 0x00, 0x00006600, 3, 6},             // PF3 = M0PWM3
      {0x00, 0x02, 0x00, 0x00000010, 1, std::nullopt},  // a GPIO pin, not the peripheral's
      {0x02, 0x00, 0x00, 0x00000010, 1, std::nullopt},  // digital function off
      {0x02, 0x02, 0x02, 0x00000010, 1, std::nullopt},  // analog function on
      {0x80, 0x80, 0x00, 0xF0000000, 7, 15},            // the top pin's field
      {0x02, 0x02, 0x00, 0x00000000, 1, 0},             // routed, to function 0
  };
  for (const auto& r : rows) {
    GpioPort port('A');
    port.setClocked(true);
    port.write(AFSEL, r.afsel);
    port.write(DEN, r.den);
    port.write(AMSEL, r.amsel);
    port.write(PCTL, r.pctl);
    EXPECT_EQ(port.routedFunction(r.pin), r.want)
        << "AFSEL " << r.afsel << " DEN " << r.den << " AMSEL " << r.amsel << " pin " << r.pin;
  }
  EXPECT_EQ(GpioPort('A').routedFunction(8), std::nullopt);  // a port has pins 0..7
}

TEST(GpioPort, RoutingListenerHearsRealChangesOnly) {
  GpioPort port('A');
  port.setClocked(true);
  int calls = 0;
  port.onRoutingChange([&] { ++calls; });
  port.write(PCTL, 0x11);  // PCTL alone routes nothing yet
  port.write(AFSEL, 0x03);
  port.write(DR2R, 0x03);  // pad settings don't route
  EXPECT_EQ(calls, 0);
  port.write(DEN, 0x03);  // PA0 and PA1 now reach U0RX and U0TX
  EXPECT_EQ(calls, 1);
  port.write(DEN, 0x03);  // the same again: no change
  EXPECT_EQ(calls, 1);
  port.write(AMSEL, 0x01);  // PA0 becomes analog
  EXPECT_EQ(calls, 2);
}

TEST(GpioPort, PinsCarryNoSignalWhileThePortIsNotClocked) {
  GpioPort port('F');
  int calls = 0;
  port.onRoutingChange([&] { ++calls; });
  port.write(AFSEL, 0x04);
  port.write(DEN, 0x04);
  port.write(PCTL, 0x600);  // PF2 = M0PWM2, but the port has no clock yet
  EXPECT_EQ(port.routedFunction(2), std::nullopt);
  EXPECT_EQ(calls, 0);
  port.setClocked(true);
  EXPECT_EQ(port.routedFunction(2), 6u);
  EXPECT_EQ(calls, 1);
  port.setClocked(false);  // the registers keep their values; the pin lets go
  EXPECT_EQ(port.routedFunction(2), std::nullopt);
  EXPECT_EQ(port.read(PCTL), 0x600u);
  EXPECT_EQ(calls, 2);
}

TEST(GpioPort, ResetClearsRegistersAndClockAndTellsTheListener) {
  GpioPort port('A');
  port.setClocked(true);
  port.write(AFSEL, 0x02);
  port.write(DEN, 0x02);
  port.write(PCTL, 0x10);
  port.write(dataAt(0xFF), 0x5A);
  int calls = 0;
  port.onRoutingChange([&] { ++calls; });
  port.reset();
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(port.clocked());
  for (const std::uint32_t r : {AFSEL, DEN, PCTL, dataAt(0xFF)}) EXPECT_EQ(port.read(r), 0u) << r;
}

TEST(GpioPort, DataAddressBitsMaskTheAccess) {
  GpioPort port('F');
  port.write(dataAt(0xFF), 0xFF);
  port.write(dataAt(0x04), 0x00);  // clears PF2 only
  port.write(dataAt(0x01), 0xFE);  // bit 0 of the value is 0, and only bit 0 is touched
  struct Row {
    std::uint32_t mask, want;
  };
  for (const Row r : {Row{0xFF, 0xFA}, Row{0x0C, 0x08}, Row{0x05, 0x00}, Row{0x00, 0x00}})
    EXPECT_EQ(port.read(dataAt(r.mask)), r.want) << "mask " << r.mask;
}

TEST(GpioPort, RegistersKeepTheirImplementedBits) {
  GpioPort port('A');
  port.write(DIR, 0xFFFFFFFF);
  port.write(PCTL, 0xFFFFFFFF);
  port.write(PC, 0xFFFFFFFF);
  port.write(0x600, 0xFFFFFFFF);            // not a register of the port
  EXPECT_EQ(port.read(DIR), 0xFFu);         // one bit per pin
  EXPECT_EQ(port.read(PCTL), 0xFFFFFFFFu);  // four bits per pin
  EXPECT_EQ(port.read(PC), 0xFFFFu);        // two bits per pin
  EXPECT_EQ(port.read(0x600), 0u);
}

}  // namespace
}  // namespace vandrel::sim
