#include "sim/models/gpio_port.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace vandrel::sim {
namespace {

// Offsets as the register reference gives them.
constexpr std::uint32_t DIR = 0x400, AFSEL = 0x420, DR2R = 0x500, DEN = 0x51C, AMSEL = 0x528,
                        PCTL = 0x52C, PC = 0xFC4;

constexpr std::uint32_t IS = 0x404, IBE = 0x408, IEV = 0x40C, IM = 0x410, RIS = 0x414, MIS = 0x418, ICR = 0x41C,
                        PUR = 0x510, PDR = 0x514, SI = 0x538;

// DATA at the offset whose bits 9:2 are `mask`.
constexpr std::uint32_t dataAt(std::uint32_t mask) { return mask << 2; }

// The ports of the routing tests need no time of their own.
Scheduler& sched() {
  static Scheduler s;
  return s;
}

TEST(GpioPort, NamesAndIndicesSkipIAndO) {
  EXPECT_EQ(GpioPort('A', sched()).name(), "GPIOA");
  EXPECT_EQ(GpioPort('F', sched()).index(), 5u);  // 0x4005D000
  EXPECT_EQ(GpioPort('J', sched()).index(), 8u);  // follows H
  EXPECT_EQ(GpioPort('Q', sched()).index(), 14u);
  EXPECT_THROW(GpioPort('I', sched()), std::invalid_argument);
  EXPECT_THROW(GpioPort('O', sched()), std::invalid_argument);
  EXPECT_THROW(GpioPort('R', sched()), std::invalid_argument);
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
    GpioPort port('A', sched());
    port.setClocked(true);
    port.write(AFSEL, r.afsel);
    port.write(DEN, r.den);
    port.write(AMSEL, r.amsel);
    port.write(PCTL, r.pctl);
    EXPECT_EQ(port.routedFunction(r.pin), r.want)
        << "AFSEL " << r.afsel << " DEN " << r.den << " AMSEL " << r.amsel << " pin " << r.pin;
  }
  EXPECT_EQ(GpioPort('A', sched()).routedFunction(8), std::nullopt);  // a port has pins 0..7
}

TEST(GpioPort, RoutingListenerHearsRealChangesOnly) {
  GpioPort port('A', sched());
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
  GpioPort port('F', sched());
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
  GpioPort port('A', sched());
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
  GpioPort port('F', sched());
  port.write(DIR, 0xFF);  // outputs read back their DATA bits
  port.write(DEN, 0xFF);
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
  GpioPort port('A', sched());
  port.write(DIR, 0xFFFFFFFF);
  port.write(PCTL, 0xFFFFFFFF);
  port.write(PC, 0xFFFFFFFF);
  port.write(0x600, 0xFFFFFFFF);            // not a register of the port
  EXPECT_EQ(port.read(DIR), 0xFFu);         // one bit per pin
  EXPECT_EQ(port.read(PCTL), 0xFFFFFFFFu);  // four bits per pin
  EXPECT_EQ(port.read(PC), 0xFFFFu);        // two bits per pin
  EXPECT_EQ(port.read(0x600), 0u);
}

// A pin routed to a peripheral output whose level is pulled (as a PWM
// output's is), watched before the source is connected.
TEST(GpioPort, ARoutedPinFollowsItsSourceOnlyWhileWatchedAndRouted) {
  Scheduler scheduler;
  GpioPort port('F', scheduler);
  port.setClocked(true);  // a port passes peripheral signals only while clocked
  Signal source("m0pwm2");
  bool sourceLevel = false;  // what the source's driver would work out now
  source.setDriver({.refresh = [&] { source.set(scheduler.now(), sourceLevel); }, .watchChanged = {}});
  Signal& pin = port.pin(2);
  EXPECT_EQ(pin.name(), "pf2");
  std::vector<std::pair<SimTime, bool>> heard;
  const auto listener = pin.subscribe([&](SimTime t, bool l) { heard.emplace_back(t, l); });
  auto routeIt = [&](bool on) {
    port.write(AFSEL, on ? 0x04 : 0);
    port.write(DEN, 0x04);
    port.write(PCTL, 6u << 8);  // pin 2: bits 11:8
  };
  routeIt(true);
  port.connectOutput(2, 6, source);
  EXPECT_TRUE(source.watched());

  source.set(10, true);
  scheduler.advanceTo(20);
  routeIt(false);  // back to the rest level
  EXPECT_FALSE(source.watched());
  source.set(25, false);

  scheduler.advanceTo(30);
  sourceLevel = true;
  routeIt(true);  // the pin takes the source's level at once
  source.set(35, false);
  EXPECT_EQ(heard, (std::vector<std::pair<SimTime, bool>>{{10, true}, {20, false}, {30, true}, {35, false}}));

  // Routed but no longer watched: nothing follows, and a read pulls.
  pin.unsubscribe(listener);
  EXPECT_FALSE(source.watched());
  sourceLevel = true;
  EXPECT_TRUE(pin.level());
}

TEST(GpioPort, ARoutedPinActsOnItsSourceOnlyForAnActingListenerOrAnUnmaskedInterrupt) {
  // A recorder on the pin lets the source work its edges out as time reaches
  // them; an unmasked interrupt, or a listener that acts, needs each at its
  // time.
  Scheduler scheduler;
  GpioPort port('F', scheduler);
  port.setClocked(true);
  Signal source("m0pwm2");
  source.setDriver({.refresh = {}, .watchChanged = {}});
  port.write(AFSEL, 0x04);
  port.write(DEN, 0x04);
  port.write(PCTL, 6u << 8);
  port.connectOutput(2, 6, source);
  Signal& pin = port.pin(2);
  const auto recorder = pin.record([](SimTime, bool) {});
  EXPECT_TRUE(source.watched());
  EXPECT_FALSE(source.acted());
  port.write(IM, 0x04);
  EXPECT_TRUE(source.acted());
  port.write(IM, 0x00);
  EXPECT_FALSE(source.acted());
  const auto actor = pin.subscribe([](SimTime, bool) {});
  EXPECT_TRUE(source.acted());
  pin.unsubscribe(actor);
  EXPECT_FALSE(source.acted());
  EXPECT_TRUE(source.watched());
  // Recorded, its edges still latch RIS for a read.
  port.write(IBE, 0x04);
  source.set(10, true);
  EXPECT_EQ(port.read(RIS), 0x04u);
  pin.unsubscribe(recorder);
  EXPECT_FALSE(source.watched());
}

TEST(GpioPort, RoutedPinsTakeABatchOfTheirSourcesChangesAsOneByOne) {
  // Two sources on pins 2 and 3, a recorder of both pins that takes batches
  // and one that hears each change: the same changes as a batch and one by
  // one give both recorders, the pins' levels and RIS the same. Pin 2
  // latches rising edges only, pin 3 falling ones; the batch ends pin 2 low
  // and pin 3 high.
  using Heard = std::vector<std::tuple<std::string, SimTime, bool>>;
  struct Both : Signal::BatchRecorder {
    Heard heard;
    void take(const Signal::Batch& b) override {
      for (std::size_t k = 0; k < b.count; ++k) {
        const Signal::Change& c = b.changes[k];
        if (b.lines[c.line] != nullptr) heard.emplace_back(b.lines[c.line]->name(), c.when, c.level);
      }
    }
  };
  struct Rig {
    Scheduler scheduler;
    GpioPort port{'F', scheduler};
    Signal a{"a"}, b{"b"};
    Both both;
    std::vector<std::pair<SimTime, bool>> pin2;
    Rig() {
      port.setClocked(true);
      for (Signal* s : {&a, &b}) s->setDriver({.refresh = {}, .watchChanged = {}});
      port.write(AFSEL, 0x0C);
      port.write(DEN, 0x0C);
      port.write(PCTL, 6u << 8 | 6u << 12);
      port.write(IEV, 0x04);
      port.connectOutput(2, 6, a);
      port.connectOutput(3, 6, b);
      port.pin(2).record([this](SimTime t, bool l) { pin2.emplace_back(t, l); });
      for (unsigned n : {2u, 3u}) {
        port.pin(n).record(
            [this, n](SimTime t, bool l) { both.heard.emplace_back(port.pin(n).name(), t, l); }, both);
      }
    }
  };
  const std::vector<Signal::Change> changes{{10, 0, true}, {10, 1, true}, {20, 0, false}, {30, 1, false},
                                            {40, 0, true}, {40, 1, true}, {50, 0, false}};
  Rig batched, single;
  Signal::Batch batch{.changes = changes.data(), .count = changes.size(), .lines = {&batched.a, &batched.b},
                      .lineCount = 2};
  ASSERT_TRUE(Signal::deliverable(batch));
  Signal::deliver(batch);
  for (const Signal::Change& c : changes) (c.line == 0 ? single.a : single.b).set(c.when, c.level);

  EXPECT_EQ(batched.pin2, single.pin2);
  EXPECT_EQ(batched.pin2.size(), 4u);
  EXPECT_EQ(batched.both.heard, single.both.heard);
  EXPECT_EQ(batched.both.heard.size(), changes.size());
  for (Rig* r : {&batched, &single}) {
    EXPECT_EQ(r->port.read(RIS), 0x0Cu);
    EXPECT_EQ(r->port.read(dataAt(0x0C)), 0x08u);
    EXPECT_FALSE(r->port.pin(2).level());
    EXPECT_TRUE(r->port.pin(3).level());
  }
  // Where the pin acts on its source (an unmasked interrupt), a batch cannot
  // stand for the changes.
  batched.port.write(IM, 0x04);
  EXPECT_FALSE(Signal::deliverable(batch));
}

TEST(GpioPort, APinIsDrivenByItsOutputElseFromOutsideElseByItsPull) {
  // Pin 1 of port N, D1's pin, in each set-up; `drive` from outside the chip.
  struct Row {
    const char* what;
    std::uint32_t dir, den, afsel, pur, pdr, data;
    std::optional<bool> drive;
    bool pad;            // the pin's level
    std::uint32_t read;  // DATA's bit 1
  };
  const Row rows[] = {
      {"output, DATA 1", 0x02, 0x02, 0, 0, 0, 0x02, std::nullopt, true, 0x02},
      {"output, DATA 0", 0x02, 0x02, 0, 0, 0, 0x00, std::nullopt, false, 0x00},
      {"output beats a drive from outside", 0x02, 0x02, 0, 0, 0, 0x02, false, true, 0x02},
      {"output without DEN drives nothing", 0x02, 0x00, 0, 0, 0, 0x02, std::nullopt, false, 0x00},
      {"output handed to a peripheral drives nothing", 0x02, 0x02, 0x02, 0, 0, 0x02, std::nullopt, false, 0x00},
      {"input, driven 1", 0x00, 0x02, 0, 0, 0, 0x00, true, true, 0x02},
      {"input, driven 0 against the pull-up", 0x00, 0x02, 0, 0x02, 0, 0x00, false, false, 0x00},
      {"input, pull-up", 0x00, 0x02, 0, 0x02, 0, 0x00, std::nullopt, true, 0x02},
      {"input, pull-down", 0x00, 0x02, 0, 0, 0x02, 0x02, std::nullopt, false, 0x00},
      {"input without DEN reads 0", 0x00, 0x00, 0, 0x02, 0, 0x00, std::nullopt, true, 0x00},
  };
  for (const Row& r : rows) {
    Scheduler s;
    GpioPort port('N', s);
    port.setClocked(true);
    port.drive(1, r.drive);
    for (const auto& [offset, value] : {std::pair{DIR, r.dir}, {DEN, r.den}, {AFSEL, r.afsel}, {PUR, r.pur},
                                        {PDR, r.pdr}, {dataAt(0x02), r.data}})
      port.write(offset, value);
    EXPECT_EQ(port.pin(1).level(), r.pad) << r.what;
    EXPECT_EQ(port.read(dataAt(0x02)), r.read) << r.what;
    EXPECT_EQ(port.read(dataAt(0xFD)), 0u) << r.what;  // the other pins rest low and read 0
  }
}

TEST(GpioPort, InterruptsSenseEdgesOrLevelsAsIsIbeAndIevSay) {
  // Pin 0 of port J (SW1's) as an input with its pull-up, the pin driven
  // through `levels` in turn; RIS bit 0 after each.
  struct Row {
    const char* what;
    std::uint32_t is, ibe, iev;
    std::vector<int> levels;  // 1, 0, or -1 for released (the pull-up)
    std::vector<std::uint32_t> ris;
  };
  const Row rows[] = {
      {"falling edge", 0, 0, 0, {0, -1, 0}, {1, 1, 1}},
      {"rising edge", 0, 0, 1, {0, -1}, {0, 1}},
      {"both edges", 0, 1, 0, {0, -1}, {1, 1}},
      {"low level follows the pin", 1, 0, 0, {0, -1, 0}, {1, 0, 1}},
      {"high level", 1, 0, 1, {-1, 0}, {1, 0}},
  };
  for (const Row& r : rows) {
    Scheduler s;
    std::vector<bool> line;
    GpioPort port("GPIOJ", s, {[&](bool high) { line.push_back(high); }});
    port.setClocked(true);
    port.write(PUR, 0x01);
    port.write(DEN, 0x01);
    port.write(IS, r.is);
    port.write(IBE, r.ibe);
    port.write(IEV, r.iev);
    for (std::size_t i = 0; i < r.levels.size(); ++i) {
      port.drive(0, r.levels[i] < 0 ? std::nullopt : std::optional<bool>(r.levels[i] == 1));
      EXPECT_EQ(port.read(RIS), r.ris[i]) << r.what << ", step " << i;
    }
    EXPECT_EQ(port.read(MIS), 0u) << r.what;  // masked
    EXPECT_TRUE(line.empty()) << r.what;
  }
}

TEST(GpioPort, IcrClearsLatchedEdgesAndTheLineIsMisNotZero) {
  Scheduler s;
  std::vector<bool> line;
  GpioPort port("GPIOJ", s, {[&](bool high) { line.push_back(high); }});
  port.setClocked(true);
  port.write(PUR, 0x03);
  port.write(DEN, 0x03);
  port.write(IM, 0x01);
  port.drive(1, false);  // SW2: latched, not enabled
  EXPECT_EQ(port.read(RIS), 0x02u);
  EXPECT_TRUE(line.empty());
  port.drive(0, false);  // SW1: enabled
  EXPECT_EQ(port.read(MIS), 0x01u);
  EXPECT_EQ(line, (std::vector<bool>{true}));
  port.write(ICR, 0x01);
  EXPECT_EQ(port.read(RIS), 0x02u);
  EXPECT_EQ(line, (std::vector<bool>{true, false}));
  port.write(IM, 0x02);  // the latched SW2 edge now reaches the line
  EXPECT_EQ(line, (std::vector<bool>{true, false, true}));
  // A level-sensed pin ignores ICR while its level lasts.
  port.write(IS, 0x02);
  port.write(ICR, 0x02);
  EXPECT_EQ(port.read(MIS), 0x02u);
  port.drive(1, std::nullopt);
  EXPECT_EQ(port.read(MIS), 0u);
  EXPECT_EQ(line.back(), false);
}

TEST(GpioPort, PortsWithSiGiveEachPinItsOwnLineWhileSiIsSet) {
  Scheduler s;
  std::array<std::vector<bool>, 8> lines;
  std::vector<IrqLine> irqs;
  for (unsigned n = 0; n < 8; ++n) irqs.push_back([&lines, n](bool high) { lines[n].push_back(high); });
  GpioPort port("GPIOP", s, irqs);
  port.setClocked(true);
  port.write(DEN, 0xFF);
  port.write(IBE, 0xFF);
  port.write(IM, 0xFF);
  port.drive(3, true);  // SI 0: the port's line, the first
  EXPECT_EQ(lines[0], (std::vector<bool>{true}));
  EXPECT_TRUE(lines[3].empty());
  port.write(SI, 0x01);  // now pin 3 on its own line
  EXPECT_EQ(port.read(SI), 0x01u);
  EXPECT_EQ(lines[0], (std::vector<bool>{true, false}));
  EXPECT_EQ(lines[3], (std::vector<bool>{true}));
  port.write(ICR, 0x08);
  EXPECT_EQ(lines[3], (std::vector<bool>{true, false}));
  // A port without SI does not implement it.
  GpioPort plain("GPIOA", s, {[](bool) {}});
  EXPECT_FALSE(plain.implements(SI));
  EXPECT_TRUE(port.implements(SI));
}

}  // namespace
}  // namespace vandrel::sim
